// The board side on CAN controllers with bit timing: the test VM's two
// SJA1000 cards (can0, can1, kernel driver sja1000/kvaser_pci) on one
// emulated bus. BusOn sets the interface's bit rate and brings it up (the
// tests run as root there), listen-only becomes the control mode, and frames
// sent as fast as the driver takes them all go out, the counters exact (a
// full transmit queue is waited for, never dropped silently); what the
// receiving card loses to an overrun is reported. Status replies carry the
// kernel's error counters, as iproute2 shows them; a restart delay set on a
// card is seen and the card stays error-active, and a restart request the
// kernel refuses (the card is not bus-off) keeps BusOn working. qbx uses a
// card that is up at the rate it runs at, asks for a rate where it is down,
// and --listen-only sets the card's mode, after which nothing sent through
// the card reaches the other one.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <qbxl2/device_namespace.h>
#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/socketcan_peer.h"
#include "support/child_process.h"
#include "support/recording_facade.h"

namespace qbx::test {
namespace {

ChildResult Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/sbin/ip"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess child(command, {});
    return child.Finish(std::chrono::steady_clock::now() + kDeadline);
}

class CanController : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"can0", "can1"}) {
            const std::string why = SocketCanUnavailable(name, true);
            if (!why.empty()) {
                GTEST_SKIP() << why;   // the VM has the cards; other machines need not
            }
        }
        // A card a test left in listen-only stays so (the library switches
        // the mode only when asked): each test starts without it.
        for (const char* name : {"can0", "can1"}) {
            os::CanInterfaceInfo info;
            if (!os::FindCanInterface(name, &info) || !info.listenOnly) continue;
            ASSERT_EQ(Ip({"link", "set", name, "down"}).exitCode, 0);
            ASSERT_EQ(Ip({"link", "set", name, "type", "can", "listen-only", "off"}).exitCode, 0);
        }
    }

    std::unique_ptr<RecordingFacade> Start(const char* name, std::shared_ptr<Recorder> recorder,
                                           unsigned bitRate, bool listenOnly = false) {
        auto facade = std::make_unique<RecordingFacade>(name, recorder);
        EXPECT_EQ(facade->Setup(0), QBX_OK);
        if (listenOnly) {
            EXPECT_EQ(facade->SetListenOnlyMode(1), QBX_OK);
        }
        EXPECT_EQ(facade->BusOn(bitRate, 0), QBX_OK);
        EXPECT_TRUE(recorder->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }));
        return facade;
    }
};

TEST_F(CanController, BusOnSetsTheRateAndBringsTheInterfaceUp) {
    auto recorder = std::make_shared<Recorder>();
    auto facade = Start("mpcan_can0", recorder, 250);
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_TRUE(info.up);
    EXPECT_EQ(info.bitRate, 250000u);
    EXPECT_EQ(info.samplePoint, 875u);
    EXPECT_FALSE(info.listenOnly);
    ASSERT_EQ(facade->BusOff(), QBX_OK);
    facade.reset();
    // Another rate next time: the interface follows.
    facade = Start("mpcan_can0", recorder, 500, true);
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_EQ(info.bitRate, 500000u);
    EXPECT_TRUE(info.listenOnly) << "listen-only is the interface's control mode";
}

// iproute2's view of the counters: "berr-counter tx T rx R"; false when it shows none.
bool IpCounters(const char* name, unsigned* tx, unsigned* rx) {
    const ChildResult r = Ip({"-details", "link", "show", name});
    const size_t at = r.out.find("berr-counter");
    if (at == std::string::npos) return false;
    std::istringstream words(r.out.substr(at));
    std::string word, txWord, rxWord;
    words >> word >> txWord >> *tx >> rxWord >> *rx;
    return txWord == "tx" && rxWord == "rx";
}

// Both board kinds report the kernel's counters in their status replies.
TEST_F(CanController, StatusRepliesCarryTheKernelsCounters) {
    for (const char* name : {"mpcan_can0", "dpm_can0"}) {
        auto recorder = std::make_shared<Recorder>();
        auto facade = Start(name, recorder, 500);
        os::CanInterfaceInfo info;
        ASSERT_TRUE(os::FindCanInterface("can0", &info));
        ASSERT_TRUE(info.hasCounters) << "the SJA1000 driver reports its counters";
        unsigned tx = 999, rx = 999;
        ASSERT_TRUE(IpCounters("can0", &tx, &rx)) << "iproute2 shows no counters";
        EXPECT_EQ(info.txErrors, tx);
        EXPECT_EQ(info.rxErrors, rx);
        facade->rxerr = facade->txerr = 0xEE;
        __deviceStatus status{};
        ASSERT_EQ(facade->GetDeviceStatus(&status), QBX_OK) << name;
        EXPECT_EQ(facade->txerr, tx) << name;
        EXPECT_EQ(facade->rxerr, rx) << name;
    }
}

TEST_F(CanController, ARestartDelayIsAcceptedAndAnUnneededRestartKeepsBusOnWorking) {
    ASSERT_EQ(Ip({"link", "set", "can1", "down"}).exitCode, 0);
    const ChildResult set = Ip({"link", "set", "can1", "type", "can", "bitrate", "500000", "restart-ms", "100"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_EQ(Ip({"link", "set", "can1", "up"}).exitCode, 0);
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can1", &info));
    EXPECT_EQ(info.restartMs, 100u);
    EXPECT_FALSE(info.busOff) << "the card is error-active";
    auto recorder = std::make_shared<Recorder>();
    auto facade = Start("mpcan_can1", recorder, 500);
    ASSERT_EQ(facade->BusOff(), QBX_OK);
    facade.reset();
    // Without a restart delay, a restart request for a card that is not
    // bus-off is refused by the kernel: a failure, not a missing right.
    ASSERT_EQ(Ip({"link", "set", "can1", "down"}).exitCode, 0);
    ASSERT_EQ(Ip({"link", "set", "can1", "type", "can", "restart-ms", "0"}).exitCode, 0);
    ASSERT_EQ(Ip({"link", "set", "can1", "up"}).exitCode, 0);
    EXPECT_EQ(os::RestartCanInterface("can1"), os::CanConfigStatus::kFailed);
    ASSERT_TRUE(os::FindCanInterface("can1", &info));
    EXPECT_EQ(info.restartMs, 0u);
    EXPECT_TRUE(info.up);
    EXPECT_FALSE(info.busOff);
    facade = Start("mpcan_can1", recorder, 500);
}

// Active detection on a card: each candidate's rate is set, and the probe
// counts only once the card's driver gives it back as sent (its echo).
TEST_F(CanController, ADpmBoardsActiveDetectionSetsEachRateAndFindsTheFirstThatSends) {
    constexpr uint16_t kMacro125k = 0x1C03;
    auto recorder = std::make_shared<Recorder>();
    auto listener = Start("mpcan_can1", recorder, 125);
    DetectingFacade facade("dpm_can0");
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    ASSERT_EQ(facade.AddAutoBaudItem(125, 1, 20), QBX_OK);
    ASSERT_EQ(facade.AddAutoBaudItem(500, 1, 20), QBX_OK);
    ASSERT_EQ(facade.RunActiveAutoDetection(), QBX_OK);
    EXPECT_EQ(facade.WaitForStatus(DetectingFacade::kDetected), kMacro125k);
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_EQ(info.bitRate, 125000u);
    EXPECT_TRUE(recorder->WaitForFrames(1)) << "the other card received the probe";
}

// Without the right to configure interfaces (capabilities are per thread: the
// test's thread gives up CAP_NET_ADMIN from its effective set for a while).
class WithoutNetAdmin {
public:
    WithoutNetAdmin() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        ok_ = ok_ && syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutNetAdmin() { syscall(SYS_capset, &header_, saved_); }
    bool Ok() const { return ok_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};

TEST_F(CanController, WithoutTheRightAnInterfaceAtAnotherRateFailsBusOnWithTheCommandToRun) {
    auto recorder = std::make_shared<Recorder>();
    {
        auto facade = Start("mpcan_can1", recorder, 250);   // can1 up at 250 kbit/s
        ASSERT_EQ(facade->BusOff(), QBX_OK);
    }
    WithoutNetAdmin unprivileged;
    ASSERT_TRUE(unprivileged.Ok());
    RecordingFacade facade("mpcan_can1", recorder);
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    EXPECT_EQ(facade.BusOn(500, 0), QBX_E_IOCTL_FAILED);
    char problem[512];
    ASSERT_EQ(QBXDescribeDevice("mpcan_can1", QBX_DEVICE_TEXT_PROBLEM, problem, sizeof problem), QBX_OK);
    const std::string text = problem;
    EXPECT_NE(text.find("can1 runs at 250000 bit/s, 500000 bit/s asked"), std::string::npos) << text;
    EXPECT_NE(text.find("ip link set can1 type can bitrate 500000 sample-point 0.875"), std::string::npos) << text;
    EXPECT_EQ(facade.BusOn(250, 0), QBX_OK) << "an interface up at the asked rate is used as it is";
    EXPECT_TRUE(recorder->WaitUntil([&](const Recorder&) { return BusUnavailable(facade) == 0; }));
}

TEST_F(CanController, WithoutTheRightADownInterfaceFailsBusOn) {
    ChildProcess down({"/usr/sbin/ip", "link", "set", "can1", "down"}, {});
    const ChildResult result = down.Finish(std::chrono::steady_clock::now() + kDeadline);
    if (!result.exited || result.exitCode != 0) GTEST_SKIP() << "ip could not take can1 down";
    WithoutNetAdmin unprivileged;
    ASSERT_TRUE(unprivileged.Ok());
    RecordingFacade facade("mpcan_can1");
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    EXPECT_EQ(facade.BusOn(500, 0), QBX_E_IOCTL_FAILED);
    char problem[512];
    ASSERT_EQ(QBXDescribeDevice("mpcan_can1", QBX_DEVICE_TEXT_PROBLEM, problem, sizeof problem), QBX_OK);
    EXPECT_NE(std::string(problem).find("can1 is down"), std::string::npos) << problem;
    EXPECT_NE(std::string(problem).find("ip link set can1 up"), std::string::npos) << problem;
}

TEST_F(CanController, EveryFrameSentArrivesAndTheCountersAreExact) {
    constexpr unsigned kFrames = 2000;
    auto received = std::make_shared<Recorder>();
    auto sent = std::make_shared<Recorder>();
    auto receiver = Start("mpcan_can1", received, 1000);
    auto sender = Start("mpcan_can0", sent, 1000);
    // The card's transmit queue fills when frames come faster than the card
    // sends them: sent back to back from a socket of the test, the kernel
    // answers ENOBUFS (how soon depends on the emulator's pace, so it is
    // recorded here; the rule for a full queue is asserted against a
    // scripted queue in send_retry_test.cpp, and the library's frames below
    // must all go out either way).
    {
        const QBXHandle raw = os::OpenCanSocket("can0", nullptr);
        ASSERT_NE(raw, 0u);
        CanFrame probe;
        probe.id = 0x7F0;
        probe.dlc = 8;
        bool full = false;
        unsigned queued = 0;
        while (queued < 20000 && !full) {
            full = os::CanSocketSend(raw, probe) == os::CanSendStatus::kQueueFull;
            queued += full ? 0 : 1;
        }
        os::CloseHandle(raw);
        RecordProperty("transmit_queue_filled", full ? "yes" : "no");
        if (!full) std::printf("note: can0's transmit queue did not fill at this pace\n");
        received->WaitForFrames(queued, std::chrono::seconds(5));   // fewer where the card overran
    }
    const auto isProbe = [](const FrameSeen& f) { return f.id == 0x7F0; };
    size_t probes = 0;
    for (const FrameSeen& f : received->Frames()) probes += isProbe(f);
    unsigned accepted = 0;
    for (unsigned i = 0; i < kFrames; ++i) {
        uint8_t data[8] = {uint8_t(i), uint8_t(i >> 8), 1, 2, 3, 4, 5, 6};
        const long result = sender->Send(long(0x100 + (i & 0x3FF)), 8, data);
        ASSERT_TRUE(result == QBX_OK || result == QBX_E_IOCTL_FAILED) << result;
        accepted += result == QBX_OK;
    }
    const bool all = received->WaitForFrames(probes + accepted, std::chrono::seconds(5));
    EXPECT_TRUE(received->StaysQuiet());
    size_t overruns = 0;
    for (const ErrorSeen& e : received->Errors()) overruns += e.data[0] == 2 || e.data[0] == 4;
    // The emulated cards' receive FIFO may overrun under the emulator's load:
    // a frame lost there is reported, never lost silently.
    const size_t arrived = received->Frames().size() - probes;
    EXPECT_TRUE(all || overruns > 0) << arrived << " of " << accepted << " arrived without an overrun report";
    EXPECT_LE(arrived, accepted) << "nothing arrived that was not sent";
    __deviceStatus status{};
    ASSERT_EQ(sender->GetDeviceStatus(&status), QBX_OK);
    EXPECT_EQ(status.sentStdMessages, accepted);
    EXPECT_EQ(accepted, kFrames) << "a full transmit queue is waited for";
    std::vector<FrameSeen> frames = received->Frames();
    frames.erase(std::remove_if(frames.begin(), frames.end(), isProbe), frames.end());
    for (size_t i = 1; i < frames.size(); ++i) {
        const int previous = frames[i - 1].data[0] | frames[i - 1].data[1] << 8;
        ASSERT_LT(previous, frames[i].data[0] | frames[i].data[1] << 8) << "in order, none twice";
    }
}

// ---- the qbx tool on a live bus ---------------------------------------------------

#ifdef QBX_TOOL_PATH
ChildResult Qbx(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {QBX_TOOL_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess child(command, {});
    return child.Finish(std::chrono::steady_clock::now() + kDeadline);
}

// An administrator's interface: down, the rate set, up again.
void SetUpAs(const char* name, const char* bitRate) {
    ASSERT_EQ(Ip({"link", "set", name, "down"}).exitCode, 0);
    const ChildResult set = Ip({"link", "set", name, "type", "can", "bitrate", bitRate, "listen-only", "off"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ASSERT_EQ(Ip({"link", "set", name, "up"}).exitCode, 0);
}

// qbx runs as root here: only its own restraint keeps the rate.
TEST_F(CanController, QbxUsesABusThatIsUpAtTheRateItRunsAt) {
    SetUpAs("can0", "250000");
    for (const char* device : {"mpcan_can0", "dpm_can0"}) {
        const ChildResult run = Qbx({"monitor", device, "--duration", "0.3", "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << device << ": " << run.err;
        EXPECT_NE(run.err.find("at 250.0 kbit/s"), std::string::npos) << device << ": " << run.err;
        os::CanInterfaceInfo info;
        ASSERT_TRUE(os::FindCanInterface("can0", &info));
        EXPECT_TRUE(info.up) << device;
        EXPECT_EQ(info.bitRate, 250000u) << device << " changed the administrator's rate";
        EXPECT_FALSE(info.listenOnly) << device;
    }
    const ChildResult sent = Qbx({"send", "mpcan_can0", "123#11"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_EQ(info.bitRate, 250000u) << "qbx send changed the rate";
    // A rate option is applied as before.
    const ChildResult asked = Qbx({"monitor", "mpcan_can0", "--bitrate", "125k", "--duration", "0.2", "--quiet"});
    EXPECT_EQ(asked.exitCode, 0) << asked.err;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_EQ(info.bitRate, 125000u);
}

TEST_F(CanController, QbxOnAnInterfaceThatIsDownAsksForTheRate) {
    ASSERT_EQ(Ip({"link", "set", "can0", "down"}).exitCode, 0);
    const ChildResult run = Qbx({"monitor", "mpcan_can0", "--duration", "0.2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("qbx: mpcan_can0: can0 is down and no bit rate is given: give the bus's rate with "
                           "--bitrate RATE"),
              std::string::npos)
        << run.err;
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_FALSE(info.up) << "nothing was changed";
    const ChildResult given = Qbx({"monitor", "mpcan_can0", "--bitrate", "250", "--duration", "0.2", "--quiet"});
    EXPECT_EQ(given.exitCode, 0) << given.err;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_TRUE(info.up);
    EXPECT_EQ(info.bitRate, 250000u);
}

// can0 and can1 share the emulated bus: a listen-only monitor of can0
// receives can1's frames, and nothing sent through the library on can0 while
// it listens reaches can1.
TEST_F(CanController, AListenOnlyMonitorSendsNothingAPeerSees) {
    SetUpAs("can0", "250000");
    SetUpAs("can1", "250000");
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "mpcan_can0", "--listen-only", "--duration", "30"}, {});
    ASSERT_TRUE(monitor.Started());
    auto seen = std::make_shared<Recorder>();
    auto peer = Start("mpcan_can1", seen, 250);
    uint8_t byte = 0x5A;
    bool heard = false;
    for (int i = 0; i < 50 && !heard; ++i) {
        ASSERT_EQ(peer->Send(0x321, 1, &byte), QBX_OK);
        heard = monitor.WaitForOutput("mpcan_can0  321   [1]  5A", std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    }
    os::CanInterfaceInfo info;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_TRUE(info.listenOnly) << "the kernel's listen-only mode, asked for";
    EXPECT_EQ(info.bitRate, 250000u);
    // While can0 listens, a send through it goes nowhere: qbx refuses it.
    const ChildResult sent = Qbx({"send", "mpcan_can0", "0AA#01"});
    EXPECT_NE(sent.exitCode, 0) << sent.out << sent.err;
    ASSERT_TRUE(os::FindCanInterface("can0", &info));
    EXPECT_TRUE(info.listenOnly) << "qbx send switched listen-only off";
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(std::chrono::steady_clock::now() + kDeadline);
    ASSERT_TRUE(heard) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto fromCan0 = [](const Recorder& r) {
        for (const FrameSeen& f : r.FramesLocked()) {
            if (f.id == 0x0AA) return true;
        }
        return false;
    };
    EXPECT_FALSE(seen->WaitUntil(fromCan0, kQuietPeriod)) << "can1 saw a frame from the listening can0";
}
#endif

}  // namespace
}  // namespace qbx::test
