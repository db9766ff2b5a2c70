// qbxl2_emulation (tests only): emulated PeliCAN boards on one virtual bus,
// registered in the library's device namespace, so that two python-can buses
// of one process exchange frames.

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "pcan_board.h"
#include "virtual_bus.h"

namespace py = pybind11;

namespace {

class EmulatedBoards {
public:
    explicit EmulatedBoards(const std::vector<std::string>& names)
        : bus_(std::make_shared<qbx::emu::VirtualBus>("python-" + (names.empty() ? "" : names[0]))) {
        for (const std::string& name : names) {
            auto board = std::make_unique<qbx::emu::PcanBoard>(name, bus_);
            const long result = board->Register();
            if (result != 0)
                throw std::runtime_error("cannot register " + name + ": " + std::to_string(result));
            boards_.push_back(std::move(board));
        }
    }

    // One bus error seen by every board on the bus.
    void InjectBusError(uint8_t ecc) {
        py::gil_scoped_release release;
        bus_->InjectBusError(ecc);
    }

    void Close() {
        py::gil_scoped_release release;
        boards_.clear();
    }

private:
    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::vector<std::unique_ptr<qbx::emu::PcanBoard>> boards_;
};

}  // namespace

PYBIND11_MODULE(qbxl2_emulation, m) {
    py::class_<EmulatedBoards>(m, "EmulatedBoards")
        .def(py::init<const std::vector<std::string>&>())
        .def("inject_bus_error", &EmulatedBoards::InjectBusError)
        .def("close", &EmulatedBoards::Close);
}
