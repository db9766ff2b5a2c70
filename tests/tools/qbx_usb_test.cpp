// The qbx program with emulated USB adapters given through QBX_USB_PORTS: it
// lists them and monitors one. qbx finds libqbxusb.so on its own (no
// QBX_LIBRARY_QBXUSB), as an installed qbx does.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_node.h"
#include "tools/qbx_tool.h"
#include "tools/two_usb_adapters.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace qbx::test {
namespace {

constexpr uint16_t kMacro500k = 0x1C00;

class QbxUsb : public TwoUsbAdapters {
protected:
    QbxUsb() : TwoUsbAdapters("qbx_usb_bus") {}
};

TEST_F(QbxUsb, ListShowsTheAdapters) {
    const ChildResult result = RunChild(ToolCommand({"list", "--no-demo"}), Environment(), std::chrono::seconds(60));
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("vikobox0 ", 0), 0u) << result.out;
    EXPECT_NE(lines[0].find("Zelmor Vikobox Device"), std::string::npos) << result.out;
    EXPECT_EQ(lines[1].rfind("vikobox1 ", 0), 0u) << result.out;
}

// Port list entries that are no adapters are not listed; stderr says why.
TEST_F(QbxUsb, ListLeavesOutPortsThatCannotBeOpenedAndSaysWhy) {
    std::vector<EnvironmentSetting> environment = Environment();
    environment[0].value = "/nonexistent/ttyUSB7:" + first_.PortPath() + ":/dev/null:" + second_.PortPath();
    const ChildResult result = RunChild(ToolCommand({"list", "--no-demo"}), environment, std::chrono::seconds(60));
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("vikobox0 ", 0), 0u) << result.out;
    EXPECT_EQ(lines[1].rfind("vikobox1 ", 0), 0u) << result.out;
    EXPECT_NE(result.err.find("qbx: QBX_USB_PORTS entry '/nonexistent/ttyUSB7' is no USB adapter: missing\n"),
              std::string::npos) << result.err;
    EXPECT_NE(result.err.find("qbx: QBX_USB_PORTS entry '/dev/null' is no USB adapter: not a terminal\n"),
              std::string::npos) << result.err;
}

TEST_F(QbxUsb, MonitorShowsFramesFromTheBus) {
    emu::TestNode peer(bus_, kMacro500k);
    ChildProcess process(ToolCommand({"monitor", "vikobox0", "--flags", "0x01"}), Environment());
    ASSERT_TRUE(process.Started());
    const auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(60);
    // The frame reaches the adapter once qbx has set it up and switched the
    // bus on: send it again until the monitor prints it.
    emu::CanFrame frame{0x123, false, false, 2, {0xAB, 0xCD}};
    bool shown = false;
    while (!shown && ChildProcess::Clock::now() < deadline) {
        peer.Send(frame);
        shown = process.WaitForOutput("StdRx    291 2 AB CD \n",
                                      ChildProcess::Clock::now() + std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(shown);
    process.Signal(SIGINT);
    const ChildResult result = process.Finish(deadline);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The frame may have come more than once before the signal.
    EXPECT_NE(result.err.find("received: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("received: 0 standard frames"), std::string::npos) << result.err;
}

// Failures with their explanation: no adapter at the port list's index, and
// no USB driver library.
TEST(QbxUsbFailure, NoAdapterAndNoLibraryAreExplained) {
    const ChildResult none = RunChild(ToolCommand({"monitor", "vikobox0", "--duration", "0.1"}),
                                      {{"QBX_USB_PORTS", ""}, {"QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY}},
                                      std::chrono::seconds(60));
    ASSERT_TRUE(none.exited) << none.err;
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("qbx: Setup failed: -1 QBX_E_OPEN_FAILED"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("qbx: no USB adapter 'vikobox0' could be opened"), std::string::npos) << none.err;

    const ChildResult noLibrary = RunChild(ToolCommand({"monitor", "vikobox0", "--duration", "0.1"}),
                                           {{"QBX_LIBRARY_QBXUSB", "/nonexistent/libqbxusb.so"}},
                                           std::chrono::seconds(60));
    ASSERT_TRUE(noLibrary.exited) << noLibrary.err;
    EXPECT_EQ(noLibrary.exitCode, 1);
    EXPECT_NE(noLibrary.err.find("qbx: Setup failed: -20 QBX_E_USB_LIBRARY"), std::string::npos) << noLibrary.err;
    EXPECT_NE(noLibrary.err.find("qbx: the USB driver library could not be loaded"), std::string::npos)
        << noLibrary.err;
}

}  // namespace
}  // namespace qbx::test
