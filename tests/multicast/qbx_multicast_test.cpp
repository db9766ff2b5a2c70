// Two qbx processes on one multicast bus: `qbx monitor` on one emulated board
// prints what `qbx send` sends on another, as in two terminals.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "multicast/isolated_network.h"
#include "support/deadline.h"

namespace qbx::test {
namespace {

// The boards of both processes; USB adapters where they sit behind
// pseudo-terminals (not on Windows).
std::vector<EnvironmentSetting> Declared() {
    return {{"QBX_REGISTRY", std::nullopt},
            {"QBX_SOCKETCAN", "off"},
            {"QBX_LIBRARY_QBXEMU", QBX_EMULATION_LIBRARY},
#if defined(_WIN32)
            {"QBX_EMULATE", "mpcan_00@udp4:500,mpcan_01@udp4:500"}};
#else
            {"QBX_USB_PORTS", ""},
            {"QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY},
            {"QBX_EMULATE", "mpcan_00@udp4:500,mpcan_01@udp4:500,vikobox0@udp4:500"}};
#endif
}

// `qbx monitor NAME` in one process prints the frames `qbx send mpcan_01`
// sends in another.
void MonitorPrintsWhatSendSends(const std::string& name) {
    const std::string column = "  " + name + "  ";
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", name, "--duration", "60"}, Declared());
    // The monitor is on the bus, the group joined, once a marker from another
    // process reaches it (a clean bus-on reports nothing).
    bool joined = false;
    const auto markUntil = ChildProcess::Clock::now() + kDeadline;
    while (!joined && ChildProcess::Clock::now() < markUntil) {
        const ChildResult marker = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "100#00"}, Declared(),
                                            std::chrono::seconds(60));
        ASSERT_TRUE(marker.exited && marker.exitCode == 0) << marker.err;
        joined = monitor.WaitForOutput(column + "100   [1]  00\n",
                                       ChildProcess::Clock::now() + std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(joined) << "the monitor never heard the marker";
    const ChildResult sent = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "123#112233", "1ABCDEF0#R",
                                       "7FF#0102030405060708"},
                                      Declared(), std::chrono::seconds(60));
    ASSERT_TRUE(sent.exited);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(monitor.WaitForOutput(column + "7FF   [8]  01 02 03 04 05 06 07 08\n",
                                      ChildProcess::Clock::now() + kDeadline));
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(ChildProcess::Clock::now() + kDeadline);
    EXPECT_NE(result.out.find(column + "123   [3]  11 22 33\n" + column + "1ABCDEF0   [0]  remote request\n" +
                              column + "7FF   [8]  01 02 03 04 05 06 07 08\n"),
              std::string::npos)
        << result.out;
}

TEST(QbxMulticast, MonitorInOneProcessPrintsWhatSendSendsInAnother) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    MonitorPrintsWhatSendSends("mpcan_00");
}

// The same with a declared USB adapter as the monitor's device.
TEST(QbxMulticast, AUsbAdapterMonitorPrintsWhatSendSendsInAnother) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    MonitorPrintsWhatSendSends("vikobox0");
}

// A process that sends a burst and ends at once loses none of it: the frames
// still queued for the bus's sending thread go out before the process ends.
TEST(QbxMulticast, FramesSentJustBeforeTheProcessEndsAllGoOut) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    const std::string column = "  mpcan_00  ";
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "mpcan_00", "--duration", "60"}, Declared());
    bool joined = false;
    const auto markUntil = ChildProcess::Clock::now() + kDeadline;
    while (!joined && ChildProcess::Clock::now() < markUntil) {
        const ChildResult marker = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "100#00"}, Declared(),
                                            std::chrono::seconds(60));
        ASSERT_TRUE(marker.exited && marker.exitCode == 0) << marker.err;
        joined = monitor.WaitForOutput(column + "100   [1]  00\n",
                                       ChildProcess::Clock::now() + std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(joined) << "the monitor never heard the marker";
    constexpr int kBurst = 300;
    const ChildResult burst = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "2AA#55", "--count", std::to_string(kBurst)},
                                       Declared(), std::chrono::seconds(60));
    ASSERT_TRUE(burst.exited && burst.exitCode == 0) << burst.err;
    // The burst's process has ended: a frame sent after it comes after it.
    const ChildResult last = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "2AB#56"}, Declared(), std::chrono::seconds(60));
    ASSERT_TRUE(last.exited && last.exitCode == 0) << last.err;
    ASSERT_TRUE(monitor.WaitForOutput(column + "2AB   [1]  56\n", ChildProcess::Clock::now() + kDeadline));
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(ChildProcess::Clock::now() + kDeadline);
    int seen = 0;
    for (const std::string& line : SplitLines(result.out)) seen += line == column + "2AA   [1]  55";
    EXPECT_EQ(seen, kBurst) << result.err;
}

// A declared board whose multicast bus cannot be reached refuses the open,
// and qbx says why: run in a namespace of its own whose loopback has no route
// for the IPv6 groups.
TEST(QbxMulticast, ABusThatCannotBeReachedIsNamedWithTheCause) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare to make a namespace without the route";
    const ChildResult run =
        RunChild({"/usr/bin/unshare", "--net", "sh", "-c", "ip link set lo up multicast on && exec \"$0\" \"$@\"",
                  QBX_TOOL_PATH, "monitor", "mpcan_00", "--duration", "1"},
                 {{"QBX_REGISTRY", std::nullopt}, {"QBX_SOCKETCAN", "off"},
                  {"QBX_LIBRARY_QBXEMU", QBX_EMULATION_LIBRARY}, {"QBX_EMULATE", "mpcan_00@udp"}},
                 std::chrono::seconds(60));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("qbx: mpcan_00: the multicast bus udp: cannot join the group "
                           "ff15:7079:7468:6f6e:6465:6d6f:6d63:6173: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("CAN support"), std::string::npos) << "no CAN interface hint for an emulated name";
}

}  // namespace
}  // namespace qbx::test
