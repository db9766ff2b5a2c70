#ifndef QBX_TESTS_DRIVERS_PCAN_PCAN_TEST_SUPPORT_H
#define QBX_TESTS_DRIVERS_PCAN_PCAN_TEST_SUPPORT_H

// Shared pieces of the PeliCAN driver tests: unique board names, an emulated
// board on its own bus, a recording driver that opens the record channel, and
// record comparisons.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/pcan_device.h>

#include "core/atomic_fields.h"
#include "pcan_board.h"
#include "support/recording_driver.h"
#include "virtual_bus.h"

namespace qbx::test {

using Bytes = std::vector<uint8_t>;

// Fields a driver thread writes are read atomically, as the library does.
template <class T>
T Load(const T& field) {
    return qbx::LoadField(field);
}

// Names outside the enumeration's pattern (prefix, board digit, channel digit).
inline std::string UniqueName(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string("mpcan_") + stem + "_" + std::to_string(counter.fetch_add(1));
}

// The driver with its record channel open to the tests and its own hooks
// recording what arrives when it has no facade.
class TestPCANDevice final : public RecordingDriver<CPCANDevice> {
public:
    explicit TestPCANDevice(const std::string& name, CCANDevice* parent = nullptr)
        : RecordingDriver(const_cast<char*>(name.c_str()), parent) {}
    ~TestPCANDevice() override { Destroy(); }   // see RecordingDriver

    using CPCANDevice::IOCtl;
};

// One emulated board registered under a fresh name, on a bus of its own
// unless one is given.
struct BoardOnBus {
    explicit BoardOnBus(const char* stem, std::shared_ptr<emu::VirtualBus> sharedBus = nullptr,
                        emu::PcanBoardConfig config = {})
        : name(UniqueName(stem)),
          bus(sharedBus ? sharedBus : emu::VirtualBus::Get(name + "_bus")),
          board(std::make_unique<emu::PcanBoard>(name, bus, config)) {
        EXPECT_EQ(board->Register(), 0);
    }

    std::string name;
    std::shared_ptr<emu::VirtualBus> bus;
    std::unique_ptr<emu::PcanBoard> board;
};

// Records of the send-record requests logged, in order.
inline std::vector<emu::PcanRecord> CommandsSent(const emu::PcanBoard& board) {
    return board.RecordsSent();
}

// Log entries with the given control code.
inline std::vector<emu::PcanLogEntry> EntriesWithCode(const emu::PcanBoard& board, uint32_t code) {
    std::vector<emu::PcanLogEntry> out;
    for (const emu::PcanLogEntry& e : board.Log())
        if (e.code == code) out.push_back(e);
    return out;
}

// The record starts with `head` and every later byte is 0.
inline ::testing::AssertionResult RecordIs(const emu::PcanRecord& record, const Bytes& head) {
    for (size_t i = 0; i < record.size(); ++i) {
        const uint8_t want = i < head.size() ? head[i] : 0;
        if (record[i] != want) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is 0x" << std::hex << int(record[i]) << ", want 0x"
                   << int(want);
        }
    }
    return ::testing::AssertionSuccess();
}

inline Bytes HeadOf(const emu::PcanRecord& record, size_t n) {
    return Bytes(record.begin(), record.begin() + n);
}

}  // namespace qbx::test

#endif
