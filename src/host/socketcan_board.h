#ifndef QBX_HOST_SOCKETCAN_BOARD_H
#define QBX_HOST_SOCKETCAN_BOARD_H

// A board's kernel-driver side (PeliCAN, DPM, FullCAN) on a SocketCAN
// controller: the socket lives from the open to the close. A driver kind's row
// names ServeOnSocketCan<its board> as the board that serves its names on a
// CAN interface (host_devices.h).

#include <memory>
#include <string>
#include <utility>

#include <qbxl2/device_namespace.h>

#include "host/socketcan_controller.h"
#include "platform/platform.h"

namespace qbx::host {

// The stand-in's line about itself ("SocketCAN vcan0") or its last problem
// (QBXDescribeDevice).
bool DescribeSocketCanDevice(const SocketCanController& controller, int what, char* text, uint32_t size);

template <class Board>
class SocketCanBoard final : public Board {
public:
    SocketCanBoard(std::string name, std::unique_ptr<SocketCanController> controller)
        : Board(std::move(name), std::move(controller)),
          controller_(static_cast<SocketCanController*>(&this->Controller())) {}

    void OnClose() override {
        Board::OnClose();
        controller_->Close();
    }

    bool DescribeDevice(int what, char* text, uint32_t size) override {
        return DescribeSocketCanDevice(*controller_, what, text, size);
    }

private:
    bool AdmitOpen() override { return controller_->Open(); }

    SocketCanController* const controller_;   // owned by the base
};

template <class Board>
std::unique_ptr<QBXDeviceStandIn> ServeOnSocketCan(std::string name, std::unique_ptr<SocketCanController> controller) {
    return std::make_unique<SocketCanBoard<Board>>(std::move(name), std::move(controller));
}

}  // namespace qbx::host

#endif
