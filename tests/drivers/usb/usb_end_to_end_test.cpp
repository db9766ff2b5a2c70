// An emulated USB adapter and an emulated PeliCAN board on one virtual bus,
// each behind its own CCANDevice: setup with the firmware text, frames both
// ways, the status query, and a hook that destroys its own facade.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/ftdi_pcan_device.h>

#include "drivers/usb/usb_driver_support.h"
#include "pcan_board.h"
#include "support/recording_facade.h"
#include "platform/config_store.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace qbx::test {
namespace {

// The firmware text of the emulated adapter's board (firmware 2.5, board type 7).
constexpr char kFirmwareLines[] =
    "Vikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n128 KByte ram (BoardType=0x7)";

std::string FirmwareText(CCANDevice& facade) {
    __deviceInfo info{};
    return facade.GetDeviceInfo(&info) == 0 ? std::string(info.firmwareText) : std::string();
}

std::string UniqueStem(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string(stem) + "_" + std::to_string(counter.fetch_add(1));
}

// The adapter as adapter 0 of libqbxusb.so, and a PeliCAN board on its bus.
class AdapterAndBoard : public ::testing::Test {
protected:
    AdapterAndBoard()
        : bus_(emu::VirtualBus::Get(UniqueStem("usb_e2e_bus"))),
          adapter_(std::make_unique<emu::UsbAdapter>(bus_)),
          boardName_("mpcan_" + UniqueStem("usb_e2e")),
          board_(std::make_unique<emu::PcanBoard>(boardName_, bus_)),
          library_("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY),
          ports_("QBX_USB_PORTS", adapter_->PortPath().c_str()) {}

    void SetUp() override {
        ASSERT_TRUE(adapter_->Ok());
        ASSERT_EQ(board_->Register(), 0);
    }

    // Setup and bus on at 125 kbit/s; waits for the "on the bus" report.
    static void Start(RecordingFacade& facade) {
        ASSERT_EQ(facade.Setup(0), 0);
        ASSERT_EQ(facade.BusOn(125, 0), 0);
        ASSERT_TRUE(facade.WaitForErrors(1));
    }

    std::shared_ptr<emu::VirtualBus> bus_;
    std::unique_ptr<emu::UsbAdapter> adapter_;
    std::string boardName_;
    std::unique_ptr<emu::PcanBoard> board_;
    usbtest::EnvSetting library_;
    usbtest::EnvSetting ports_;
};

TEST_F(AdapterAndBoard, FramesGoBothWays) {
    RecordingFacade usb("vikobox0");
    RecordingFacade pcan(boardName_.c_str());
    Start(usb);
    Start(pcan);
    EXPECT_EQ(FirmwareText(usb), "Firmware:\n" + std::string(kFirmwareLines))
        << FirmwareText(usb);

    constexpr int kFrames = 40;
    uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    for (int i = 0; i < kFrames; ++i) {
        data[7] = uint8_t(i);
        ASSERT_EQ(usb.Send(0x100 + i, i & 1, 0, 8, data), 0);
        ASSERT_EQ(pcan.Send(0x200 + i, i & 1, 0, 5, data), 0);
    }
    ASSERT_TRUE(pcan.WaitForFrames(kFrames));
    ASSERT_TRUE(usb.WaitForFrames(kFrames));
    const std::vector<FrameSeen> atBoard = pcan.Frames();
    const std::vector<FrameSeen> atAdapter = usb.Frames();
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(atBoard[i].id, uint32_t(0x100 + i));
        EXPECT_EQ(atBoard[i].ext, i & 1);
        EXPECT_EQ(atBoard[i].len, 8);
        EXPECT_EQ(atBoard[i].data[7], i);
        EXPECT_EQ(atAdapter[i].id, uint32_t(0x200 + i));
        EXPECT_EQ(atAdapter[i].ext, i & 1);
        EXPECT_EQ(atAdapter[i].len, 5);
        EXPECT_EQ(std::memcmp(atAdapter[i].data, data, 5), 0);
        EXPECT_EQ(atAdapter[i].direction, 1);
    }
    // Every byte the adapter took came in whole frames.
    EXPECT_EQ(adapter_->ByteCount() % 30, 0u);
}

// The facade's status hook keeps status requests while `keeping` is set.
class KeepingStatus : public RecordingFacade {
public:
    using RecordingFacade::RecordingFacade;
    ~KeepingStatus() override { StopDevice(); }
    long OnStatus(CStatusRequest* request) override {
        if (!keeping.load()) return RecordingFacade::OnStatus(request);
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.emplace_back(request);
        return 0;
    }
    std::atomic<bool> keeping{false};

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CStatusRequest>> kept_;
};

TEST_F(AdapterAndBoard, GetDeviceStatusWaitsForTheReply) {
    KeepingStatus usb("vikobox0");
    Start(usb);
    uint8_t data[2] = {1, 2};
    const uint64_t framesBefore = adapter_->FramesRun();
    ASSERT_EQ(usb.Send(0x10, 0, 0, 2, data), 0);
    // Once the frame went out, the counters stay as set.
    ASSERT_TRUE(adapter_->WaitForFramesRun(framesBefore + 1, kDeadline));
    ASSERT_TRUE(adapter_->Board().SetErrorCounters(17, 33));
    __deviceStatus status{};
    EXPECT_EQ(usb.GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.sentStdMessages, 1u);
    EXPECT_EQ(ReadShared(usb.rxerr), 17) << "the status reply was applied";
    EXPECT_EQ(ReadShared(usb.txerr), 33);

    usb.keeping = true;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(usb.GetDeviceStatus(&status), -17);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_EQ(status.sentStdMessages, 1u) << "the last known status";

    usb.keeping = false;
    EXPECT_EQ(usb.GetDeviceStatus(&status), 0);
}

// A reply that comes after its query gave up does not answer the next query
// early with the old status.
TEST_F(AdapterAndBoard, ALateStatusReplyDoesNotAnswerTheNextQuery) {
    RecordingFacade usb("vikobox0");
    Start(usb);
    ASSERT_TRUE(adapter_->Board().SetErrorCounters(17, 33));
    adapter_->Board().SetAnswerDelay(std::chrono::milliseconds(1300));
    __deviceStatus status{};
    const int statusesBefore = usb.statuses.load();
    EXPECT_EQ(usb.GetDeviceStatus(&status), -17);
    ASSERT_TRUE(usbtest::Eventually([&] { return usb.statuses.load() > statusesBefore; }, 20000))
        << "the late reply arrived";
    adapter_->Board().SetAnswerDelay(std::chrono::milliseconds(0));
    ASSERT_TRUE(adapter_->Board().SetErrorCounters(5, 6));
    EXPECT_EQ(usb.GetDeviceStatus(&status), 0);
    EXPECT_EQ(ReadShared(usb.rxerr), 5) << "the status of this query, not the late one";
    EXPECT_EQ(ReadShared(usb.txerr), 6);
}

TEST_F(AdapterAndBoard, AHookMayDestroyItsFacadeWhileFramesFlow) {
    RecordingFacade pcan(boardName_.c_str());
    Start(pcan);
    auto* doomed = new RecordingFacade("vikobox0");
    Start(*doomed);
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    std::atomic<int> seen{0};
    doomed->Log().SetAction([&, doomed](RecordingFacade*, const FrameSeen&) {
        if (++seen != 5) return;
        delete doomed;
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        changed.notify_all();
    });
    uint8_t data[8] = {};
    for (int i = 0; i < 200; ++i) ASSERT_EQ(pcan.Send(0x300 + i, 0, 0, 8, data), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return destroyed; }));
    }
    EXPECT_EQ(seen.load(), 5) << "nothing reached the destroyed facade";
    // The adapter was closed: another facade opens it again.
    RecordingFacade again("vikobox0");
    EXPECT_EQ(again.Setup(0), 0);
}

// A firmware that starts its stream in the middle of a frame: the resync that
// the reset begins with realigns both directions.
TEST_F(AdapterAndBoard, AStreamStartedMidFrameIsRealignedByTheReset) {
    adapter_->StartStreamMidFrame(13);
    RecordingFacade usb("vikobox0");
    RecordingFacade pcan(boardName_.c_str());
    Start(usb);
    Start(pcan);
    EXPECT_EQ(FirmwareText(usb), "Firmware:\n" + std::string(kFirmwareLines)) << FirmwareText(usb);
    uint8_t data[3] = {7, 8, 9};
    ASSERT_EQ(pcan.Send(0x42, 0, 0, 3, data), 0);
    ASSERT_TRUE(usb.WaitForFrames(1));
    EXPECT_EQ(usb.Frames()[0].id, 0x42u);
}

// With a latency budget the adapter's thread takes frames in batches: each
// arrives once, whole and in order.
TEST_F(AdapterAndBoard, WithALatencyBudgetFramesArriveWholeAndInOrder) {
    TestFtdiDevice usb;   // the driver alone: Create without Setup's settling time
    RecordingFacade pcan(boardName_.c_str());
    ASSERT_EQ(usb.SetLatencyBudget(1000), 0);
    ASSERT_EQ(usb.Create(), 0);
    ASSERT_EQ(usb.BusOn(125, 0), 0);
    Start(pcan);
    // Without Setup's settling time the adapter passes frames only once it is
    // ready: markers until one arrives (a lost one never comes later).
    constexpr uint32_t kMarker = 0x7AB;
    bool ready = false;
    for (int tries = 0; tries < 100 && !ready; ++tries) {
        ASSERT_EQ(pcan.Send(kMarker, 0, 0, 0, nullptr), 0);
        ready = usb.WaitForFrames(1, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(ready) << "the adapter never passed a frame";
    constexpr int kFrames = 100;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < kFrames; ++i) {
        data[0] = uint8_t(i);
        ASSERT_EQ(pcan.Send(0x300 + i, 0, 0, 8, data), 0);
    }
    std::vector<FrameSeen> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames.size() < size_t(kFrames) && std::chrono::steady_clock::now() < deadline) {
        usb.WaitForFrames(usb.Frames().size() + 1, std::chrono::milliseconds(200));
        frames.clear();
        for (const FrameSeen& frame : usb.Frames())
            if (frame.id != kMarker) frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].id, uint32_t(0x300 + i));
        ASSERT_EQ(frames[i].len, 8);
        EXPECT_EQ(frames[i].data[0], uint8_t(i));
        EXPECT_EQ(frames[i].data[7], 8);
    }
}

TEST_F(AdapterAndBoard, TheAdapterReadsItsConfiguredLatencyBudget) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\vikobox0";
    ASSERT_TRUE(config::SetDword(key, "latencyBudget", 2000));
    TestFtdiDevice usb;
    ASSERT_EQ(usb.Create(), 0);
    EXPECT_EQ(usb.GetLatencyBudget(), 2000u);
    usb.Destroy();
    EXPECT_TRUE(config::DeleteValue(key, "latencyBudget"));
}

// An adapter that reads slowly still gets whole frames, in order.
TEST_F(AdapterAndBoard, ASlowReaderGetsWholeFrames) {
    RecordingFacade usb("vikobox0");
    RecordingFacade pcan(boardName_.c_str());
    Start(usb);
    Start(pcan);
    adapter_->SetSlowReading(7, std::chrono::milliseconds(1));
    uint8_t data[8] = {};
    for (int i = 0; i < 20; ++i) {
        data[0] = uint8_t(i);
        ASSERT_EQ(usb.Send(0x500 + i, 0, 0, 1, data), 0);
    }
    ASSERT_TRUE(pcan.WaitForFrames(20));
    const std::vector<FrameSeen> frames = pcan.Frames();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(frames[i].id, uint32_t(0x500 + i));
}

// An adapter that stops reading: the writes stall and a command gives -6
// within a bounded time instead of hanging.
TEST_F(AdapterAndBoard, AnAdapterThatStopsReadingGivesMinus6) {
    usbtest::EnvSetting fast("QBX_USB_READ_TIMEOUT_MS", "20");
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    ASSERT_TRUE(adapter_->WaitForBytes(60, kDeadline));
    adapter_->StopReading();
    long result = 0;
    int sent = 0;
    for (; sent < 200000 && result == 0; ++sent) result = device.TermOn();
    EXPECT_EQ(result, -6) << "after " << sent << " commands";
    adapter_->ResumeReading();
}

TEST_F(AdapterAndBoard, TheAdapterLogsTheBytesItReceived) {
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    ASSERT_TRUE(adapter_->WaitForBytes(60, kDeadline));
    const std::vector<uint8_t> log = adapter_->BytesReceived();
    EXPECT_EQ(Bytes(log.begin(), log.end()), ResetFrames());
    EXPECT_TRUE(adapter_->WaitForFramesRun(1, kDeadline));
    EXPECT_FALSE(adapter_->WaitForFramesRun(2, kQuietPeriod)) << "the resync frame is no frame";
}

}  // namespace
}  // namespace qbx::test
