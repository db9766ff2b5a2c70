// CAN interface names in qbx's messages: the device name for a bare interface
// name, and which of kernel, machine or interface is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "can_names.h"
#include "tools/qbx_tool.h"

namespace {

using qbx::tool::CanInterfaceView;
using qbx::tool::DeviceNameFor;
using qbx::tool::InterfaceNameHint;
using qbx::tool::MissingInterfaceHint;

// The first member tells whether the system supports CAN interfaces at all, the second lists their
// names. Fixed views like these keep the expected hints independent of the machine that runs the
// test.
const CanInterfaceView kNoKernel{false, {}};
const CanInterfaceView kNoInterface{true, {}};
const CanInterfaceView kTwo{true, {"can0", "vcan0"}};
const CanInterfaceView kOdd{true, {"bus7"}};       // an interface of another name

#ifdef __linux__
// This text and the one for other systems are alternatives under one name, so the tables below
// need no platform branches. The strings must stay above the tables: objects in one source file
// are initialised in order of definition, and the rows copy from them at start-up.
const std::string kNoSupport =
    "this kernel has no CAN support (no CAN sockets: load the can and can_raw modules, e.g. modprobe can_raw)";
#else
const std::string kNoSupport = "this system has no Linux CAN interfaces (SocketCAN is Linux only)";
#endif
const std::string kNone =
    "this machine has no CAN interface (`ip link show type can` lists them; a virtual bus: "
    "ip link add dev vcan0 type vcan && ip link set vcan0 up)";

// Builds the first part of the expected hint. Rows append "; but " and a reason when the interface
// cannot be reached.
std::string Answer(const std::string& name) {
    return "'" + name + "' is a CAN interface name; its device name is mpcan_" + name + " (qbx monitor mpcan_" +
           name + "; dpm_" + name + " and fcan_" + name + " reach it too)";
}

// The view is a pointer so that rows can share the constants above; the hint is a std::string
// because it is put together at start-up.
struct HintRow {
    const char* name;
    const CanInterfaceView* view;
    std::string hint;
};

// A name is answered if the machine has it, as with bus7, or if it has a usual form, that is a
// known kind followed by a number, as with can1 or vxcan12. "can" lacks the number and "canx0" is
// no known kind, so they get an empty hint.
const HintRow kNameRows[] = {
    {"can0", &kTwo, Answer("can0")},
    {"vcan0", &kTwo, Answer("vcan0")},
    {"can1", &kTwo, Answer("can1") + "; but there is no CAN interface 'can1'; the CAN interfaces here: can0, vcan0"},
    {"slcan0", &kNoInterface, Answer("slcan0") + "; but " + kNone},
    {"vxcan12", &kNoKernel, Answer("vxcan12") + "; but " + kNoSupport},
    {"can0", &kNoKernel, Answer("can0") + "; but " + kNoSupport},
    {"bus7", &kOdd, Answer("bus7")},                 // an interface that is there, whatever its name
    {"nosuch", &kTwo, ""},
    {"can", &kTwo, ""},
    {"canx0", &kTwo, ""},
    {"", &kTwo, ""},
};

TEST(CanNames, ABareInterfaceNameIsAnsweredWithItsDeviceName) {
    for (const HintRow& row : kNameRows) EXPECT_EQ(InterfaceNameHint(row.name, *row.view), row.hint) << row.name;
}

// Here the driver prefix is present and the part after it is examined. A number such as 00 draws
// no hint while some interface exists, but does when there is none or the system has no support.
// With nothing after the prefix, or without a prefix and underscore, the hint stays empty even
// under kNoKernel.
const HintRow kMissingRows[] = {
    {"mpcan_can0", &kTwo, ""},
    {"mpcan_can1", &kTwo, "there is no CAN interface 'can1'; the CAN interfaces here: can0, vcan0"},
    {"dpm_vcan3", &kNoInterface, kNone},
    {"fcan_can0", &kNoKernel, kNoSupport},
    {"mpcan_00", &kTwo, ""},                         // a board or the first interface: the driver says
    {"mpcan_00", &kNoInterface, kNone},
    {"mpcan_01", &kNoKernel, kNoSupport},
    {"mpcan_", &kNoKernel, ""},
    {"dpm0", &kNoKernel, ""},                        // no interface name
    {"vikobox0", &kNoKernel, ""},
};

TEST(CanNames, AMissingInterfaceSaysWhichPartIsMissing) {
    // The support flag is printed too, because mpcan_00 occurs with more than one view and the
    // name alone would not identify the row.
    for (const HintRow& row : kMissingRows)
        EXPECT_EQ(MissingInterfaceHint(row.name, *row.view), row.hint) << row.name << " " << row.view->supported;
}

// The messages of qbx itself, for the machine the test runs on: a bare
// interface name opens the CAN interface itself, and one that is not there
// says why.
TEST(CanNames, QbxOpensABareInterfaceNameAsTheInterfaceItself) {
    // This view comes from the real machine. It is kept for the expected text below, whose last
    // line depends on what the machine has.
    const CanInterfaceView view = qbx::tool::ProbeCanInterfaces();
    for (const std::string& name : view.interfaces) {
        // The test needs a name that cannot be opened, so it is skipped where can9 exists.
        if (name == "can9") GTEST_SKIP() << "this machine has a can9";
    }
    qbx::test::ToolResult result = qbx::test::RunTool({"monitor", "can9", "--duration", "0.1"}, "");
    // The exit code has a meaning only if the tool ended by itself, so a crash or a time-out stops
    // the test here.
    ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 1);
#if defined(__linux__)
    // The whole error output is compared, so an additional line fails too. The first two lines
    // name the failed open and the device name made from can9; the third is the same hint the tool
    // should find for this machine.
    EXPECT_EQ(qbx::test::SplitLines(result.err),
              (std::vector<std::string>{"qbx: Setup failed: -1 QBX_E_OPEN_FAILED (opening the device failed)",
                                        "qbx: no CAN interface 'socketcan_can9' could be opened; `qbx list` "
                                        "shows the devices present",
                                        "qbx: " + MissingInterfaceHint("socketcan_can9", view)}));
#else
    // No CAN interface kind here: the name chooses no driver.
    EXPECT_EQ(qbx::test::SplitLines(result.err),
              (std::vector<std::string>{"qbx: Setup failed: -6 QBX_E_NOT_OPEN (no driver for this name)",
                                        "qbx: " + InterfaceNameHint("can9", view)}));
#endif
}

// A bare name gets the socketcan_ prefix for either of two reasons: its form, as with vcan12
// although the view is empty, or its presence, as with mycan. The prefix is expected on Linux
// alone; the checks outside the conditional hold everywhere, since those names must come back
// unchanged.
TEST(CanNames, ABareInterfaceNameStandsForTheInterfaceKindsName) {
    const CanInterfaceView none{true, {}};
    // mycan has no usual form, so just its place in this list can turn it into a device name. The
    // same name with the empty view is the counterpart below.
    const CanInterfaceView slcan{true, {"slcan0", "mycan"}};
#if defined(__linux__)
    EXPECT_EQ(DeviceNameFor("can0", none), "socketcan_can0");
    EXPECT_EQ(DeviceNameFor("vcan12", none), "socketcan_vcan12");
    EXPECT_EQ(DeviceNameFor("mycan", slcan), "socketcan_mycan") << "an interface the machine has";
#endif
    EXPECT_EQ(DeviceNameFor("mycan", none), "mycan") << "neither present nor of a usual form";
    EXPECT_EQ(DeviceNameFor("mpcan_can0", none), "mpcan_can0") << "a name that chooses a driver stays";
    EXPECT_EQ(DeviceNameFor("socketcan_can0", none), "socketcan_can0");
    EXPECT_EQ(DeviceNameFor("demo0", none), "demo0");
}

}  // namespace
