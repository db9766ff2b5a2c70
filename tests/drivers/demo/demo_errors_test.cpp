// Bus-error simulation of the demo device: quota, transmit error counter and
// the error state report that takes the device off the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <qbxl2/report_layout.h>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

// Error report data bytes.
constexpr int kCode = QBX_ERROR_BYTE_CODE, kControllerType = QBX_ERROR_BYTE_CONTROLLER_TYPE,
              kSr = QBX_ERROR_BYTE_SR, kRxErr = QBX_ERROR_BYTE_RXERR, kTxErr = QBX_ERROR_BYTE_TXERR,
              kEcc = QBX_ERROR_BYTE_ECC, kQuota = QBX_ERROR_BYTE_QUOTA;

class DemoErrorsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConfig(); }

    // A cyclic list of `count` frames without delays, played every millisecond.
    static void SetFastCyclicList(int count) {
        SetList("demo0", "cyclic", 1);
        for (int i = 0; i < count; ++i) SetFrame("demo0", "cyclic", i, 0x600 + i);
    }

    static uint8_t Read(uint8_t& field) { return std::atomic_ref<uint8_t>(field).load(); }

    // Waits until no event arrives for a quiet period; false if that never happens.
    static bool Settle(EventLog& log) {
        for (int i = 0; i < 50; ++i) {
            if (log.StaysAt(log.Size())) return true;
        }
        return false;
    }
};

TEST_F(DemoErrorsTest, NoQuotaNoErrors) {
    SetFastCyclicList(1);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(300, false));   // 300 cycles, 300 draws
    EXPECT_TRUE(Errors(device.Log().Snapshot()).empty());
}

TEST_F(DemoErrorsTest, CounterFallsByOnePerCyclicFrame) {
    SetFastCyclicList(1);
    RecordingDevice device("demo0");
    device.Demo()->txErrorCount = 50;
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(60, false));
    auto frames = Frames(device.Log().Snapshot());
    for (int k = 0; k < 60; ++k) EXPECT_EQ(frames[k].txErrorCountInHook, std::max(50 - k, 0)) << k;
}

// Without cyclic frames the counter only rises: twelve bus errors take it from
// 0 to 96, and the next error event is an error state report.
TEST_F(DemoErrorsTest, ErrorStateReportTakesTheDeviceOffTheBus) {
    RecordingDevice device("demo0");
    device.Demo()->cyclePeriod = 1;
    ASSERT_EQ(device.Setup(0), 0);
    device.SetDeviceBErrQuota(20);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitUntil([](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(), [](const Event& e) { return e.data[kCode] == 1; });
    }));
    ASSERT_TRUE(Settle(device.Log()));
    auto errors = Errors(device.Log().Snapshot());
    ASSERT_GE(errors.size(), 13u);
    for (int k = 0; k < 12; ++k) {
        const Event& e = errors[k];
        EXPECT_EQ(e.data[kCode], 16) << k;
        EXPECT_EQ(e.data[kControllerType], 2) << k;
        EXPECT_EQ(e.data[kSr], 0) << k;
        EXPECT_EQ(e.data[kRxErr], 0) << k;
        EXPECT_EQ(e.data[kTxErr], 8 * k) << k;        // the counter before its rise
        EXPECT_EQ(e.data[kQuota], 20 - k) << k;       // the quota before its decrease
        EXPECT_EQ(e.direction, 0) << k;
        EXPECT_EQ(e.year, 0) << k;                    // not time-stamped
    }
    for (size_t k = 12; k < errors.size(); ++k) {     // one error event may hold several
        EXPECT_EQ(errors[k].data[kCode], 1) << k;
        EXPECT_EQ(errors[k].data[kTxErr], 96) << k;
        EXPECT_EQ(errors[k].data[kEcc], 0) << k;
        EXPECT_EQ(errors[k].data[kQuota], 0) << k;
    }
    const size_t reported = errors.size();
    EXPECT_EQ(static_cast<size_t>(Read(device.Demo()->busErrorQuota)), 20 - reported);
    __deviceStatus status;
    ASSERT_EQ(device.GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.busUnavailable, 1);
    __deviceInfo info;
    ASSERT_EQ(device.GetDeviceInfo(&info), 0);
    EXPECT_EQ(info.controllerType, 2);
    EXPECT_TRUE(device.Log().StaysAt(reported, 200ms));   // off the bus until BusOn

    device.BusOn(500, 0);   // the counter stays at 96: the next event is an error state again
    ASSERT_TRUE(device.Log().WaitForCount(reported + 1, true));
    EXPECT_EQ(Errors(device.Log().Snapshot())[reported].data[kCode], 1);
}

TEST_F(DemoErrorsTest, QuotaLimitsTheReportsAndTheCounterFollowsTheFrames) {
    SetFastCyclicList(4);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.SetDeviceBErrQuota(20);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(20, true));
    EXPECT_FALSE(device.Log().WaitForCount(21, true, 300ms));
    EXPECT_EQ(Read(device.Demo()->busErrorQuota), 0);

    // Between two reports each frame lowers the counter by 1 (not below 0);
    // each bus error shows the counter before it rises by 8.
    auto events = device.Log().Snapshot();
    int expectedTx = 0, index = 0;
    for (const Event& e : events) {
        if (!e.error) {
            expectedTx = std::max(expectedTx - 1, 0);
            continue;
        }
        if (index == 20) break;
        EXPECT_EQ(e.data[kTxErr], expectedTx) << index;
        if (e.data[kCode] == 16) {
            EXPECT_EQ(e.data[kQuota], 20 - index) << index;
            expectedTx += 8;
        }
        ++index;
    }
}

}  // namespace
}  // namespace demo_test
