#ifndef QBX_BOARDS_FCAN_BOARD_H
#define QBX_BOARDS_FCAN_BOARD_H

// A FullCAN (Intel 82527) board with its kernel driver, as the device
// namespace sees it. The board only sends: it answers one device-control code,
// the send block (formats/fcan_send_block_layout.h), by putting the frame on
// its bus through its controller.
//
// Behaviour:
//   open        loads the configured bit timing and starts the controller:
//               the board's own configuration decides its bit rate, as the
//               driver has no bus control
//   close       stops the controller
//   send block  code 0x22A430 with exactly 16 bytes: the frame goes out at the
//               configured timing. The block carries no ext or rtr flag: an
//               identifier above 0x7FF goes out as an extended frame, any other
//               as a standard one, always as a data frame of `len` bytes.
//               Nothing is written back; *returned is 0.
//   refused     (false, buffer unchanged) every other code, any other length,
//               a length byte above 8, a controller that is not on the bus
//               (bus-off) or that refused the frame, and what a derived
//               board does not admit (AdmitOpen, AdmitRequest: the emulated
//               board's fault injection)
//
// Threads: every member is thread-safe. The lock is never held while the board
// calls its controller.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <qbxl2/device_namespace.h>

#include "can_controller.h"
#include "formats/fcan_send_block.h"

namespace qbx::board {

struct FcanBoardConfig {
    // 500 kbit/s in the 82527 table (0x1C00).
    BitTiming timing = BitTiming{0x00, 0x1C};
    size_t logCapacity = 4096;     // request log entries an emulated board keeps; 0 none
};

class FcanBoard : public QBXDeviceStandIn {
public:
    // A board on `controller` (the board shuts it down when destroyed).
    FcanBoard(std::string name, std::unique_ptr<CanController> controller,
              FcanBoardConfig config = {});
    ~FcanBoard() override;   // unregisters, then detaches the controller

    const std::string& Name() const { return name_; }
    // Registers in the device namespace under Name(): 0 or the namespace's code.
    long Register();
    long Unregister();

    // The frame a send block puts on the bus.
    static CanFrame FrameOf(const CanFrame& block);

    // QBXDeviceStandIn.
    bool OnOpen() override;
    void OnClose() override;
    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override;

    bool IsOpen() const;
    uint64_t OpenCount() const;
    CanController& Controller() { return *controller_; }

protected:
    // What a derived board may refuse (false: the open or request fails), and
    // what it may watch: each frame the board put on the bus.
    virtual bool AdmitOpen() { return true; }
    virtual bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) { return true; }
    virtual void OnFrameSent(const CanFrame& frame) {}

private:
    bool SendBlock(const uint8_t* in, uint32_t length);

    const std::string name_;
    const FcanBoardConfig config_;
    std::unique_ptr<CanController> controller_;

    mutable std::mutex mutex_;
    bool open_ = false;
    bool registered_ = false;
    uint64_t opens_ = 0;
};

}  // namespace qbx::board

#endif
