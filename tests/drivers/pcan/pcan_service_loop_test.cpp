// The service loop against kernel-driver stand-ins that misbehave: one that
// reports records waiting but delivers none, one that never runs dry, and a
// board that refused the driver's requests while its queue filled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/device_namespace.h>
#include <qbxl2/pcan_device.h>

#include "formats/pcan_record_layout.h"
#include "pcan_test_support.h"

namespace qbx::test {
namespace {

using namespace qbx::pcan;

// Answers every send-record request with the record unchanged, registers the
// event (and signals it once), and answers pending and read requests as the
// test chooses.
class ScriptedKernelDriver : public QBXDeviceStandIn {
public:
    ScriptedKernelDriver(uint32_t pendingBytes, uint32_t recordsPerRead)
        : pendingBytes_(pendingBytes), recordsPerRead_(recordsPerRead) {}

    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override {
        auto* bytes = static_cast<uint8_t*>(buffer);
        std::unique_lock<std::mutex> lock(mutex_);
        switch (code) {
        case kIoctlSendRecord: *returned = length; return true;
        case kIoctlRegisterEvent:
            event_ = LoadLE32(bytes + kOffIoctlPayload);
            *returned = length;
            lock.unlock();
            return QBXSignalWaitObject(event_);
        case kIoctlPending:
            ++pendingCalls_;
            StoreLE32(bytes + kOffIoctlCount, pendingBytes_);
            *returned = kIoctlHeaderSize;
            break;
        case kIoctlReadRecords: Read(bytes, returned); break;
        default: return false;
        }
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    bool WaitForPendingCalls(unsigned count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return pendingCalls_ >= count; });
    }
    bool WaitForReads(unsigned count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return readCounts_.size() >= count; });
    }
    std::vector<uint32_t> ReadCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return readCounts_;
    }
    QBXHandle Event() {
        std::lock_guard<std::mutex> lock(mutex_);
        return event_;
    }

private:
    // Delivers `recordsPerRead_` message records with identifiers 0, 1, ...
    void Read(uint8_t* bytes, uint32_t* returned) {
        readCounts_.push_back(LoadLE32(bytes + kOffIoctlCount));
        for (uint32_t i = 0; i < recordsPerRead_; ++i) {
            uint8_t* record = bytes + kOffIoctlPayload + i * kRecordSize;
            std::memset(record, 0, kRecordSize);
            record[kOffKind] = kKindMessage;
            StoreLE32(record + kOffId, nextId_++ & 0x7FF);
        }
        StoreLE32(bytes + kOffIoctlCount, recordsPerRead_);
        *returned = uint32_t(kIoctlHeaderSize + recordsPerRead_ * kRecordSize);
    }

    const uint32_t pendingBytes_;
    const uint32_t recordsPerRead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QBXHandle event_ = QBX_NO_HANDLE;
    unsigned pendingCalls_ = 0;
    std::vector<uint32_t> readCounts_;
    uint32_t nextId_ = 0;
};

struct Registered {
    Registered(const std::string& name, QBXDeviceStandIn* standIn) : name(name) {
        EXPECT_EQ(QBXRegisterDevice(name.c_str(), standIn), 0);
    }
    ~Registered() { QBXUnregisterDevice(name.c_str()); }
    std::string name;
};

TEST(PcanServiceLoop, AReadThatDeliversNothingEndsTheLoop) {
    ScriptedKernelDriver kernel(64, 0);   // two records "waiting", none delivered
    Registered registered(UniqueName("empty_read"), &kernel);
    TestPCANDevice device(registered.name);
    ASSERT_EQ(device.Setup(0), 0);
    // First wake-up: pending, read 2 (nothing), pending, then back to the wait.
    ASSERT_TRUE(kernel.WaitForPendingCalls(2));
    // Signal again: the next wake-up reads again, asking for 2 once more.
    ASSERT_TRUE(QBXSignalWaitObject(kernel.Event()));
    ASSERT_TRUE(kernel.WaitForPendingCalls(4));
    ASSERT_TRUE(kernel.WaitForReads(2));
    device.Destroy();
    EXPECT_EQ(kernel.ReadCounts(), (std::vector<uint32_t>{2, 2}));
    EXPECT_TRUE(device.Frames().empty());
}

TEST(PcanServiceLoop, ADeviceThatNeverRunsDryCanStillBeDestroyed) {
    // One record per read and always one more waiting: each service call ends
    // after a bounded number of reads, so the stop event is seen.
    ScriptedKernelDriver kernel(32, 1);
    Registered registered(UniqueName("flood"), &kernel);
    auto device = std::make_unique<TestPCANDevice>(registered.name);
    ASSERT_EQ(device->Setup(0), 0);
    ASSERT_TRUE(device->WaitForFrames(200));   // several service calls in a row
    device.reset();                            // joins the service thread
    const auto reads = kernel.ReadCounts();
    ASSERT_GE(reads.size(), 200u);
    for (uint32_t count : reads) EXPECT_EQ(count, 1u);
}

// Counts the pending requests a board receives (a fault that never fires).
class PendingWatch {
public:
    emu::RequestMatch Match() {
        return emu::RequestMatch::Where([this](uint32_t code, const uint8_t*, uint32_t) {
            if (code == kIoctlPending) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++seen_;
                changed_.notify_all();
            }
            return false;
        });
    }
    bool WaitFor(unsigned count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return seen_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned seen_ = 0;
};

// The board refused the driver's look, so the driver waits for a signal,
// and its queue is full: once the board answers again, the driver reads
// what waits, though no frame comes after.
TEST(PcanServiceLoop, ADriverCatchesUpWhenItsBoardAnswersAgain) {
    emu::PcanBoardConfig config;
    config.queueCapacity = 16;
    config.reportBusOnOff = false;   // nothing queued but the frames below
    BoardOnBus rig("resume", nullptr, config);
    TestPCANDevice device(rig.name);
    ASSERT_EQ(device.Setup(0), 0);
    ASSERT_EQ(device.BusOn(500, 0), 0);
    PendingWatch watch;
    rig.board->StopAnswering();
    rig.board->Faults().RefuseRequest(~0u, watch.Match());   // disarmed when answering resumes
    std::vector<emu::CanFrame> frames(40);
    for (uint32_t i = 0; i < frames.size(); ++i) frames[i].id = 0x100 + i;
    rig.board->InjectFrames(frames);   // under one lock: one signal
    ASSERT_EQ(rig.board->RecordsWaiting(), 16u) << "15 frames and the overrun record";
    ASSERT_TRUE(watch.WaitFor(1)) << "the driver looked and was refused";
    rig.board->ResumeAnswering();
    ASSERT_TRUE(device.WaitForFrames(15));
    const std::vector<FrameSeen> received = device.Frames();
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(received[i].id, 0x100 + i);
}

// With a latency budget the driver takes its frames in batches: each frame
// still arrives once, whole and in order, with the bytes past its length 0.
TEST(PcanServiceLoop, WithALatencyBudgetEveryFrameArrivesWholeAndInOrder) {
    constexpr uint32_t kFrames = 400;
    emu::PcanBoardConfig config;
    config.queueCapacity = 2 * kFrames;   // no overrun, however late the driver looks
    config.reportBusOnOff = false;
    BoardOnBus rig("budget", nullptr, config);
    TestPCANDevice device(rig.name);
    ASSERT_EQ(device.SetLatencyBudget(1000), 0);
    ASSERT_EQ(device.Setup(0), 0);
    ASSERT_EQ(device.BusOn(500, 0), 0);
    for (uint32_t i = 0; i < kFrames; ++i) {
        emu::CanFrame frame;
        frame.id = 0x100 + i;
        frame.dlc = uint8_t(1 + i % 8);
        for (uint8_t b = 0; b < frame.dlc; ++b) frame.data[b] = uint8_t(i + b);
        rig.board->InjectFrames({frame});   // one signal per frame
    }
    ASSERT_TRUE(device.WaitForFrames(kFrames));
    const std::vector<FrameSeen> received = device.Frames();
    ASSERT_EQ(received.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(received[i].id, 0x100 + i);
        ASSERT_EQ(received[i].len, 1 + i % 8);
        for (uint8_t b = 0; b < received[i].len; ++b) EXPECT_EQ(received[i].data[b], uint8_t(i + b));
        EXPECT_EQ(received[i].afterData, 0);
    }
}

}  // namespace
}  // namespace qbx::test
