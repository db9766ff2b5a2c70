// `qbx gen` and `qbx stats` on a shared bus: two emulated USB adapters on one
// virtual bus (given through QBX_USB_PORTS), with a test node as the other
// party. The live view runs under tmux, which plays the terminal: the pane's
// contents and cursor state show what a user would see.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "test_node.h"
#include "tools/qbx_tool.h"
#include "tools/two_usb_adapters.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace qbx::test {
namespace {

constexpr uint16_t kMacro500k = 0x1C00;
// Between two looks at the pane: frames keep coming, the view refreshes.
constexpr std::chrono::milliseconds kPollPause(50);

class QbxLiveView : public TwoUsbAdapters {
protected:
    QbxLiveView() : TwoUsbAdapters("qbx_live_view_bus") {}
};

emu::CanFrame Counted(uint8_t n) { return emu::CanFrame{0x123, false, false, 2, {0x11, n}}; }

// qbx gen on one adapter feeds qbx stats on the other: the view marks the
// byte its counter changes with every frame (the lowest one first), and a
// third node sees the counted frames in order.
TEST_F(QbxLiveView, GeneratedFramesShowInThePlainViewWithTheChangingByteMarked) {
    emu::TestNode peer(bus_, kMacro500k, emu::BusNode::Mode::kMonitor);
    ChildProcess stats(ToolCommand({"stats", "vikobox0", "--refresh", "0.1"}), Environment());
    ChildProcess gen(ToolCommand({"gen", "vikobox1", "--id", "321", "--len", "2", "--data", "i", "--gap", "5"}),
                     Environment());
    ASSERT_TRUE(stats.Started());
    ASSERT_TRUE(gen.Started());
    const auto deadline = ChildProcess::Clock::now() + kDeadline;
    EXPECT_TRUE(stats.WaitForOutput(" len=2 data=", deadline));
    EXPECT_TRUE(stats.WaitForOutput(" changed=+-\n", deadline));
    ASSERT_TRUE(peer.WaitForFrames(2, kDeadline));
    gen.Signal(SIGTERM);
    stats.Signal(SIGTERM);
    const ChildResult generated = gen.Finish(deadline);
    const ChildResult viewed = stats.Finish(deadline);
    ASSERT_TRUE(generated.exited) << generated.err;
    EXPECT_EQ(generated.exitCode, 0) << generated.err;
    EXPECT_NE(generated.err.find(" 0 refused"), std::string::npos) << generated.err;
    ASSERT_TRUE(viewed.exited) << viewed.err;
    EXPECT_EQ(viewed.exitCode, 0) << viewed.err;
    EXPECT_NE(viewed.out.find("\nid=321 count="), std::string::npos) << viewed.out;
    EXPECT_NE(viewed.err.find("received: "), std::string::npos) << viewed.err;
    const std::vector<emu::CanFrame> frames = peer.Frames();
    for (size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].id, 0x321u);
        EXPECT_EQ(frames[n].data[0], static_cast<uint8_t>(n)) << n;
    }
}

// A tmux server of its own (own socket, no user configuration), ended with
// the test.
class Tmux {
public:
    Tmux(std::string program, std::vector<EnvironmentSetting> environment)
        : program_(std::move(program)), environment_(std::move(environment)) {
        char folder[] = "/tmp/qbx_tmux_XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        std::ofstream(folder_ + "/tmux.conf") << "set -g remain-on-exit on\n";
    }
    ~Tmux() {
        if (folder_.empty()) return;
        if (started_) Run({"kill-server"});
        std::remove((folder_ + "/tmux.conf").c_str());
        std::remove((folder_ + "/socket").c_str());
        rmdir(folder_.c_str());
    }
    ChildResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> command{program_, "-S", folder_ + "/socket", "-f", folder_ + "/tmux.conf"};
        command.insert(command.end(), args.begin(), args.end());
        ChildResult result = RunChild(command, environment_, std::chrono::seconds(30));
        started_ = started_ || (result.exited && result.exitCode == 0);
        return result;
    }
    std::string Out(const std::vector<std::string>& args) { return Run(args).out; }
    bool Ready() const { return !folder_.empty(); }

private:
    std::string program_;
    std::vector<EnvironmentSetting> environment_;
    std::string folder_;
    bool started_ = false;
};

TEST_F(QbxLiveView, TerminalViewRedrawsInPlaceMarksChangesAndRestoresTheTerminalOnCtrlC) {
    const std::string program = FindProgram("tmux");
    if (program.empty()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    Tmux tmux(program, Environment());
    ASSERT_TRUE(tmux.Ready());
    // After qbx ends the shell prints its exit status and waits, so that the
    // pane (and its cursor state) stays as qbx left it.
    const std::string command = std::string(QBX_TOOL_PATH) +
                                " stats vikobox0 --refresh 0.1; echo \"qbx exit $?\"; read line";
    const ChildResult started = tmux.Run({"new-session", "-d", "-x", "100", "-y", "20", "-s", "view", command});
    if (!started.exited || started.exitCode != 0)
        GTEST_SKIP() << "tmux cannot start a server here (exit " << started.exitCode << "): " << started.err;

    emu::TestNode peer(bus_, kMacro500k);
    const auto deadline = ChildProcess::Clock::now() + kDeadline;
    const std::string marked = "[2]  11 \033[7m";
    std::string screen;
    for (uint8_t n = 0; screen.find(marked) == std::string::npos && ChildProcess::Clock::now() < deadline; ++n) {
        peer.Send(Counted(n));
        std::this_thread::sleep_for(kPollPause);
        screen = tmux.Out({"capture-pane", "-p", "-e", "-t", "view"});
    }
    ASSERT_NE(screen.find(marked), std::string::npos) << screen;
    // In place: one header and one row for the identifier, however many views.
    EXPECT_EQ(screen.find("qbx stats vikobox0"), screen.rfind("qbx stats vikobox0")) << screen;
    EXPECT_EQ(screen.find("     123 "), screen.rfind("     123 ")) << screen;
    EXPECT_EQ(tmux.Out({"display", "-p", "-t", "view", "#{cursor_flag}"}), "0\n");   // hidden while it runs

    tmux.Run({"send-keys", "-t", "view", "C-c"});
    std::string after;
    while (after.find("qbx exit ") == std::string::npos && ChildProcess::Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollPause);
        after = tmux.Out({"capture-pane", "-p", "-t", "view"});
    }
    EXPECT_NE(after.find("qbx exit 0"), std::string::npos) << after;
    EXPECT_NE(after.find("received: "), std::string::npos) << after;      // the summary below the view
    EXPECT_NE(after.find("     123 "), std::string::npos) << after;       // the last view stays
    EXPECT_EQ(tmux.Out({"display", "-p", "-t", "view", "#{cursor_flag}"}), "1\n");   // the cursor is back
}

}  // namespace
}  // namespace qbx::test
