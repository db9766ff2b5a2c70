// Two qbx processes on one multicast bus: `qbx monitor` on one emulated board
// prints what `qbx send` sends on another, as in two terminals.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "multicast/isolated_network.h"
#include "support/deadline.h"

namespace qbx::test {
namespace {

std::vector<EnvironmentSetting> Declared() {
    return {{"QBX_REGISTRY", std::nullopt},
            {"QBX_SOCKETCAN", "off"},
            {"QBX_EMULATE", "mpcan_00@udp4:500,mpcan_01@udp4:500"}};
}

TEST(QbxMulticast, MonitorInOneProcessPrintsWhatSendSendsInAnother) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "mpcan_00", "--duration", "60"}, Declared());
    // The state report of its bus-on: the board is on the bus, the group joined.
    ASSERT_TRUE(monitor.WaitForOutput("back-to-error-active", ChildProcess::Clock::now() + kDeadline));
    const ChildResult sent = RunChild({QBX_TOOL_PATH, "send", "mpcan_01", "123#112233", "1ABCDEF0#R",
                                       "7FF#0102030405060708"},
                                      Declared(), std::chrono::seconds(60));
    ASSERT_TRUE(sent.exited);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(monitor.WaitForOutput("  mpcan_00  7FF   [8]  01 02 03 04 05 06 07 08\n",
                                      ChildProcess::Clock::now() + kDeadline));
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(ChildProcess::Clock::now() + kDeadline);
    EXPECT_NE(result.out.find("  mpcan_00  123   [3]  11 22 33\n"
                              "  mpcan_00  1ABCDEF0   [0]  remote request\n"
                              "  mpcan_00  7FF   [8]  01 02 03 04 05 06 07 08\n"),
              std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace qbx::test
