#ifndef QBX_TESTS_DRIVERS_DPM_DPM_TEST_SUPPORT_H
#define QBX_TESTS_DRIVERS_DPM_DPM_TEST_SUPPORT_H

// Shared pieces of the DPM driver tests: unique board names, an emulated DPM
// board on its own bus, a recording driver that opens the protected conversion
// operations, and log readers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/mavix_device.h>

#include "core/atomic_fields.h"
#include "dpm_board.h"
#include "formats/dpm_message.h"
#include "support/recording_driver.h"
#include "virtual_bus.h"

namespace qbx::test {

using Bytes = std::vector<uint8_t>;
using Message = dpm::MessageBytes;
using Record = dpm::RecordBytes;
constexpr std::chrono::milliseconds kWait{5000};
constexpr uint16_t kMacro125k = 0x1C03;
constexpr uint16_t kMacro250k = 0x1C01;
constexpr uint16_t kMacro500k = 0x1C00;

template <class T>
T Load(const T& field) {
    return qbx::LoadField(field);
}

// Names outside the enumeration's pattern (prefix, board digit, channel digit).
inline std::string UniqueDpmName(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string("dpm_") + stem + "_" + std::to_string(counter.fetch_add(1));
}

// Waits with a deadline for a condition that a driver thread makes true.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(m);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        never.wait_for(lock, std::chrono::milliseconds(2));   // polling with a deadline
    }
    return true;
}

// The driver with its conversions open to the tests and its own hooks
// recording what arrives when it has no facade.
class TestMavixDevice final : public RecordingDriver<CMavixDevice> {
public:
    explicit TestMavixDevice(const std::string& name, CCANDevice* parent = nullptr)
        : RecordingDriver(const_cast<char*>(name.c_str()), 0, parent) {}
    TestMavixDevice(const std::string& name, const char* text, int number)
        : RecordingDriver(const_cast<char*>(name.c_str()), const_cast<char*>(text), number, nullptr) {}
    ~TestMavixDevice() override { Destroy(); }   // see RecordingDriver

    using CMavixDevice::ConvertRequest;
    using CMavixDevice::CreateRequest;
    using CMavixDevice::ReceiveRequest;
    using CMavixDevice::TransmitRequest;
};

// One emulated DPM board registered under a fresh name, on a bus of its own
// unless one is given.
struct DpmBoardOnBus {
    explicit DpmBoardOnBus(const char* stem, std::shared_ptr<emu::VirtualBus> sharedBus = nullptr,
                           emu::DpmBoardConfig config = {})
        : name(UniqueDpmName(stem)),
          bus(sharedBus ? sharedBus : emu::VirtualBus::Get(name + "_bus")),
          board(std::make_unique<emu::DpmBoard>(name, bus, config)) {
        EXPECT_EQ(board->Register(), 0);
    }

    std::string name;
    std::shared_ptr<emu::VirtualBus> bus;
    std::unique_ptr<emu::DpmBoard> board;
};

// The control codes of the logged requests, in order.
inline std::vector<uint32_t> CodesLogged(emu::DpmBoard& board) {
    std::vector<uint32_t> out;
    for (const emu::RequestLogEntry& e : board.Faults().Log()) out.push_back(e.code);
    return out;
}

// The writes of normal messages of this type.
inline emu::RequestMatch WriteOf(uint8_t type) {
    return emu::RequestMatch{dpm::kIoctlWriteMessage, [type](uint32_t, const uint8_t* bytes, uint32_t length) {
                                 return bytes && length > dpm::kOffBlockMessage &&
                                        bytes[dpm::kOffBlockMessage] == type;
                             }};
}

// No message and no record reached the board's firmware (the service thread's
// reads may still come and go).
inline bool NothingWritten(const emu::DpmBoard& board) {
    return board.MessagesFromHost().empty() && board.RecordsFromHost().empty();
}

// The bytes the request log kept of a request.
inline Bytes Stored(const emu::RequestLogEntry& e) { return Bytes(e.bytes.begin(), e.bytes.begin() + e.stored); }

inline Bytes HeadOf(const Message& m, size_t n) { return Bytes(m.begin(), m.begin() + n); }

// The message types the host wrote, in order.
inline Bytes TypesSent(const emu::DpmBoard& board) {
    Bytes out;
    for (const Message& m : board.MessagesFromHost()) out.push_back(m[dpm::kOffType]);
    return out;
}

}  // namespace qbx::test

#endif
