// qbxl2_emulation (tests only): emulated boards on one virtual bus,
// registered in the library's device namespace, so that python-can buses of
// one process exchange frames: a FullCAN board for a name that begins with
// "fcan", a DPM board for "dpm", a PeliCAN board for any other.

#include <memory>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "dpm_board.h"
#include "fcan_board.h"
#include "pcan_board.h"
#include "virtual_bus.h"

namespace py = pybind11;

namespace {

class EmulatedBoards {
public:
    EmulatedBoards(const std::vector<std::string>& names, size_t queueCapacity)
        : bus_(std::make_shared<qbx::emu::VirtualBus>("python-" + (names.empty() ? "" : names[0]))) {
        qbx::emu::PcanBoardConfig config;
        config.queueCapacity = queueCapacity;
        config.logCapacity = 0;
        for (const std::string& name : names) {
            if (name.rfind("fcan", 0) == 0) {
                auto board = std::make_unique<qbx::emu::FcanBoard>(name, bus_);
                Check(name, board->Register());
                boards_.push_back(std::move(board));
            } else if (name.rfind("dpm", 0) == 0) {
                auto board = std::make_unique<qbx::emu::DpmBoard>(name, bus_);
                Check(name, board->Register());
                boards_.push_back(std::move(board));
            } else {
                auto board = std::make_unique<qbx::emu::PcanBoard>(name, bus_, config);
                Check(name, board->Register());
                pcanBoards_.emplace_back(name, board.get());
                boards_.push_back(std::move(board));
            }
        }
    }

    // One bus error seen by every board on the bus.
    void InjectBusError(uint8_t ecc) {
        py::gil_scoped_release release;
        bus_->InjectBusError(ecc);
    }

    // Sends `count` standard frames (identifier 0x100 + i % 0x400, 8 bytes
    // holding i) from the board `name` through a device of the library, at
    // 500 kbit/s; returns how many the device took (benchmarks: a sender
    // that costs no Python time).
    size_t SendFrames(const std::string& name, size_t count) {
        py::gil_scoped_release release;
        CCANDevice device(name.c_str());
        if (device.Setup(0) != QBX_OK || device.BusOn(500, 0) != QBX_OK) return 0;
        size_t sent = 0;
        for (size_t i = 0; i < count; ++i) {
            unsigned char data[8];
            for (int b = 0; b < 8; ++b) data[b] = static_cast<unsigned char>(i >> (8 * b));
            auto* request = new CCANRequest(0, 0x100 + (i % 0x400), 0, 8, data, 0);
            if (device.Send(request) != QBX_OK) {
                delete request;
                continue;
            }
            ++sent;
        }
        device.StopDevice();
        return sent;
    }

    // A PeliCAN board that fails every request from now on, or answers again.
    void SetAnswering(const std::string& name, bool answering) {
        for (auto& [boardName, board] : pcanBoards_) {
            if (boardName != name) continue;
            py::gil_scoped_release release;
            if (answering) board->ResumeAnswering(); else board->StopAnswering();
            return;
        }
        throw std::invalid_argument("no PeliCAN board " + name);
    }

    void Close() {
        py::gil_scoped_release release;
        pcanBoards_.clear();
        boards_.clear();
    }

private:
    static void Check(const std::string& name, long result) {
        if (result != 0)
            throw std::runtime_error("cannot register " + name + ": " + std::to_string(result));
    }

    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::vector<std::unique_ptr<QBXDeviceStandIn>> boards_;
    std::vector<std::pair<std::string, qbx::emu::PcanBoard*>> pcanBoards_;   // owned above
};

}  // namespace

PYBIND11_MODULE(qbxl2_emulation, m) {
    py::class_<EmulatedBoards>(m, "EmulatedBoards")
        .def(py::init<const std::vector<std::string>&, size_t>(), py::arg("names"),
             py::arg("queue_capacity") = 4096)
        .def("send_frames", &EmulatedBoards::SendFrames)
        .def("set_answering", &EmulatedBoards::SetAnswering)
        .def("inject_bus_error", &EmulatedBoards::InjectBusError)
        .def("close", &EmulatedBoards::Close);
}
