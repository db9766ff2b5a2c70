// qbx with emulated boards declared: list shows them with their bus, a bad
// declaration is reported and nothing of it applies, config check reports the
// stored declarations' problems with their lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/environment.h"
#include "tools/qbx_tool.h"

namespace qbx::test {
namespace {

// The kinds that can be emulated, in the order of the table of kinds.
#if defined(_WIN32)
constexpr char kEmulatedPrefixes[] = "dpm_, fcan_ or mpcan_";
#else
// Expected word for word at the end of the config check message, so a new kind that can be
// emulated has to be added here, in the order the tool prints.
constexpr char kEmulatedPrefixes[] = "dpm_, fcan_, vikobox or mpcan_";
#endif

// Runs the tool as a child process in an environment that is the same for each test apart from the
// declarations, which travel in QBX_EMULATE. Differences between the runs therefore come from the
// arguments and the declaration text.
ToolResult RunDeclared(const std::vector<std::string>& args, const std::string& declarations) {
    std::vector<EnvironmentSetting> environment = {{"QBX_REGISTRY", std::nullopt},
                                                   {"QBX_SOCKETCAN", "off"},
                                                   {"QBX_LIBRARY_QBXEMU", QBX_EMULATION_LIBRARY},
                                                   {"QBX_USB_PORTS", ""},
                                                   {"QBX_EMULATE", declarations}};
#if !defined(_WIN32)
    // Named: under the address sanitizer dlopen searches no RUNPATH.
    environment.push_back({"QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY});
#endif
    return RunChild(ToolCommand(args), environment, std::chrono::seconds(60));
}

TEST(QbxEmulated, ListShowsTheDeclaredBoardsWithTheirBus) {
    // An entry is NAME@BUS with an optional :RATE. The rate belongs to the bus: only dpm_00 states
    // 250, yet mpcan_00, declared before it on the same bus, is listed with it too. Bus other has
    // no rate, so its line shows none.
    const ToolResult run = RunDeclared({"list", "--no-demo"}, "mpcan_00@bench,dpm_00@bench:250,fcan_00@other");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("dpm_00       Zelmor intelligent CAN device (emulated, bus bench at 250 kbit/s)\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("mpcan_00     Zelmor PCAN compatible device (emulated, bus bench at 250 kbit/s)\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fcan_00      Zelmor FullCAN device (emulated, bus other)\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
}

#if !defined(_WIN32)
// A USB adapter is listed under its adapter number, beside the machine's
// adapters (none here); a bad adapter number is reported.
TEST(QbxEmulated, ListShowsADeclaredUsbAdapterAndRefusesABadNumber) {
    const ToolResult run = RunDeclared({"list", "--no-demo"}, "vikobox0@bench:125,mpcan_00@bench");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("vikobox0     Zelmor Vikobox Device (emulated, bus bench at 125 kbit/s)\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // The leading zero makes the number bad. The whole output is searched for the bare word
    // vikobox, so a listing under a corrected number such as vikobox7 would fail as well.
    const ToolResult bad = RunDeclared({"list", "--no-demo"}, "vikobox07@bench");
    ASSERT_TRUE(bad.exited);
    EXPECT_EQ(bad.out.find("vikobox"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("QBX_EMULATE entry 1 'vikobox07@bench': 'vikobox07': a USB adapter is vikobox and its "
                           "adapter number (0 to 63, no leading zero)"),
              std::string::npos) << bad.err;
}
#endif

TEST(QbxEmulated, BadDeclarationsAreReportedAndNoneApplies) {
    // The first entry is good by itself and must still be missing from the list, because the
    // second one is bad. Entries are counted from 1 in the message.
    const ToolResult run = RunDeclared({"list", "--no-demo"}, "mpcan_00@bench,demo0@bench");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.out.find("mpcan_00"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("qbx: no emulated board declared (the declarations apply only as a whole): "
                           "QBX_EMULATE entry 2 'demo0@bench': 'demo0' is no kind that can be emulated"),
              std::string::npos)
        << run.err;
}

TEST(QbxEmulated, ConfigCheckReportsStoredDeclarationsAtTheirLines) {
    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string file = testing::TempDir() + "qbx_emulated_" + std::to_string(ProcessId()) + ".reg";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the child reads it. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Emulated\\mpcan_00]\n\"bus\"=\"bench\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Emulated\\dpm_00]\n"
        << "\"bus\"=\"bench\"\n\"bitrate\"=dword:00000007\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Emulated\\can0]\n\"bus\"=\"bench\"\n";
    const ToolResult run = RunDeclared({"config", "check", file}, "");
    // Removed before the first assertion, so that a failing one leaves no file behind.
    std::remove(file.c_str());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    const std::string key = "configuration key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Emulated\\";
    EXPECT_EQ(run.out, file + ":6: " + key + "dpm_00: \"bitrate\" is no dword of 10, 20, 50, 100, 125, 250, 500, "
                                          "800 or 1000\n" +
                           file + ":10: " + key + "can0: 'can0' is no kind that can be emulated (names begin with " +
                           kEmulatedPrefixes + ")\n");
}

}  // namespace
}  // namespace qbx::test
