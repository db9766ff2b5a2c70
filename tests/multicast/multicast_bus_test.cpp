// The multicast bus between processes, on python-can's groups: two buses of
// one process as two processes would meet, emulated boards and a python-can
// program (on the IPv4 and the IPv6 group). The program runs in a network
// namespace of its own with only the loopback (scripts/in-netns.sh); each
// test checks that it is so, and skips otherwise, so that no datagram can
// leave the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>

#include "installed/multicast_bus.h"
#include "installed/udp_datagram.h"
#include "multicast/group_socket.h"
#include "multicast/isolated_network.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/environment.h"
#include "support/recording_facade.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::test {
namespace {

using emu::MulticastBus;
using emu::TestNode;
using emu::VirtualBus;

constexpr uint16_t kMacro500k = 0x1C00;

std::unique_ptr<MulticastBus> Join(const std::shared_ptr<VirtualBus>& bus, uint32_t bitTicks = 0) {
    std::string problem;
    std::unique_ptr<MulticastBus> multicast = MulticastBus::Open(bus, MulticastBus::Family::kIpv4, bitTicks, &problem);
    EXPECT_TRUE(multicast) << problem;
    return multicast;
}

CanFrame Frame(uint32_t id, bool ext, bool rtr, uint8_t dlc) {
    CanFrame frame;
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    frame.dlc = dlc;
    for (unsigned i = 0; i < dlc && !rtr; ++i) frame.data[i] = uint8_t(0x10 * i + dlc);
    return frame;
}

// Two buses of this process each joined to the group stand for two processes:
// each one's datagrams reach the other, its own come back and are dropped.
TEST(MulticastBus, FramesCrossBetweenTwoJoinedBusesBothWays) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    auto busA = VirtualBus::Get("mc_cross_a");
    auto busB = VirtualBus::Get("mc_cross_b");
    TestNode nodeA(busA, kMacro500k);
    TestNode nodeB(busB, kMacro500k);
    auto multicastA = Join(busA);
    auto multicastB = Join(busB);
    ASSERT_TRUE(multicastA && multicastB);
    const std::vector<CanFrame> frames = {Frame(0x123, false, false, 3), Frame(0x1ABCDEF, true, false, 8),
                                          Frame(0x7FF, false, true, 2), Frame(0, false, false, 0)};
    for (const CanFrame& frame : frames) ASSERT_TRUE(nodeA.Send(frame));
    ASSERT_TRUE(nodeB.WaitForFrames(frames.size(), kDeadline));
    EXPECT_EQ(nodeB.Frames(), frames);
    ASSERT_TRUE(nodeB.Send(Frame(0x42, false, false, 1)));
    ASSERT_TRUE(nodeA.WaitForFrames(1, kDeadline));
    EXPECT_EQ(nodeA.Frames().front(), Frame(0x42, false, false, 1));
    EXPECT_EQ(multicastA->Count().sent, frames.size());
    EXPECT_EQ(multicastB->Count().received, frames.size());
    EXPECT_EQ(nodeA.FrameCount(), 1u) << "no frame of its own came back onto its bus";
}

// A burst leaves in runs of datagrams and arrives in runs (where the system
// carries them whole): each frame still reaches the other bus once, in order.
TEST(MulticastBus, ABurstCrossesFrameByFrameInOrder) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    auto busA = VirtualBus::Get("mc_burst_a");
    auto busB = VirtualBus::Get("mc_burst_b");
    TestNode nodeA(busA, kMacro500k);
    TestNode nodeB(busB, kMacro500k);
    auto multicastA = Join(busA);
    auto multicastB = Join(busB);
    ASSERT_TRUE(multicastA && multicastB);
    std::vector<CanFrame> frames;
    for (uint32_t i = 0; i < 1000; ++i) {
        frames.push_back(Frame(i & 0x7FF, false, false, uint8_t(i % 3 == 0 ? 8 : 2)));
        frames.back().data[0] = uint8_t(i);
        ASSERT_TRUE(nodeA.Send(frames.back()));
    }
    ASSERT_TRUE(nodeB.WaitForFrames(frames.size(), kDeadline));
    EXPECT_EQ(nodeB.Frames(), frames);
    EXPECT_EQ(multicastB->Count().bad, 0u);
    EXPECT_EQ(nodeA.FrameCount(), 0u) << "no frame of its own came back onto its bus";
}

// Bad datagrams from another sender are counted and reach no node; a good
// one after them still does.
TEST(MulticastBus, BadDatagramsAreCountedAndDropped) {
    QBX_REQUIRE_ISOLATED_NETWORK();
    auto bus = VirtualBus::Get("mc_bad");
    TestNode node(bus, kMacro500k);
    auto multicast = Join(bus);
    ASSERT_TRUE(multicast);
    GroupSocket other;
    ASSERT_TRUE(other.Ready());
    auto sendBytes = [&](const std::vector<uint8_t>& bytes) { ASSERT_TRUE(other.Send(bytes)); };
    sendBytes({0xc1});                                   // not msgpack
    sendBytes({0x81, 0xa3, 'd', 'l', 'c', 0x09});        // a map without the frame
    sendBytes(std::vector<uint8_t>(3000, 0xc0));         // oversized
    CanFrame good = Frame(0x321, false, false, 2);
    sendBytes(emu::udp::Encode(good, 0));
    ASSERT_TRUE(node.WaitForFrames(1, kDeadline));
    EXPECT_EQ(node.Frames(), std::vector<CanFrame>{good});
    EXPECT_EQ(multicast->Count().bad, 3u);
    EXPECT_EQ(multicast->Count().received, 1u);
}

// One of python-can's groups, the bus that reaches it, and names of the
// emulated boards a test declares on it (each test its own: boards stay).
struct Group {
    const char* bus;
    const char* address;
    MulticastBus::Family family;
    const char* suffix;
};
const Group kGroups[] = {{"udp4", emu::udp::kGroupIpv4, MulticastBus::Family::kIpv4, "4"},
                         {"udp", emu::udp::kGroupIpv6, MulticastBus::Family::kIpv6, "6"}};

void PrintTo(const Group& group, std::ostream* out) { *out << group.bus; }

class PythonCanPeer : public ::testing::TestWithParam<Group> {
protected:
    void SetUp() override {
        QBX_REQUIRE_ISOLATED_NETWORK();
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 (python3-can)";
        const char* noIpv6 = std::getenv("QBX_NETNS_IPV6_PROBLEM");
        if (GetParam().family == MulticastBus::Family::kIpv6 && noIpv6 != nullptr) GTEST_SKIP() << noIpv6;
    }
    std::unique_ptr<ChildProcess> StartPython(const std::vector<std::string>& frames, size_t count) {
        std::vector<std::string> command = {"/usr/bin/python3", QBX_PYTHON_CAN_PEER, GetParam().address,
                                            std::to_string(count), "20"};
        command.insert(command.end(), frames.begin(), frames.end());
        auto python = std::make_unique<ChildProcess>(command, std::vector<EnvironmentSetting>{});
        EXPECT_TRUE(python->WaitForOutput("ready\n", ChildProcess::Clock::now() + kDeadline));
        return python;
    }
    std::string Name(const char* kind) const { return std::string(kind) + GetParam().suffix; }
};

INSTANTIATE_TEST_SUITE_P(Groups, PythonCanPeer, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<Group>& info) {
                             return std::string(info.param.family == MulticastBus::Family::kIpv4 ? "Ipv4" : "Ipv6");
                         });

size_t BusErrorsOf(const Recorder& r) {
    size_t count = 0;
    for (const ErrorSeen& e : r.ErrorsLocked()) count += e.subType == QBX_ERROR_BUS ? 1 : 0;
    return count;
}

// A python-can program on the group and emulated boards declared on the
// multicast bus exchange every form of frame, checked field by field; its
// error frame is a bus error on the boards, never a frame.
TEST_P(PythonCanPeer, ExchangesFramesWithEmulatedBoardsBothWays) {
    const std::string pcanName = Name("mpcan_m"), dpmName = Name("dpm_m");
    SetVariable("QBX_LIBRARY_QBXEMU", QBX_EMULATION_LIBRARY);
    SetVariable("QBX_EMULATE", (pcanName + "@" + GetParam().bus + ":500," + dpmName + "@" + GetParam().bus).c_str());
    RecordingFacade pcan(pcanName.c_str());
    RecordingFacade dpm(dpmName.c_str());
    for (RecordingFacade* facade : {&pcan, &dpm}) {
        ASSERT_EQ(facade->Setup(0), QBX_OK) << facade->GetDeviceName();
        ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
        ASSERT_EQ(facade->SetDeviceBErrQuota(10), QBX_OK);   // bus errors reported
        __deviceStatus status{};
        facade->GetDeviceStatus(&status);
        ASSERT_EQ(BusUnavailable(*facade), 0);
    }
    const std::unique_ptr<ChildProcess> python =
        StartPython({"7FF#0102030405060708", "1ABCDEF0#", "ERROR", "100#R", "12345678#AA"}, 4);
    // python-can to the boards (the PeliCAN board and the DPM board see the same).
    ASSERT_TRUE(dpm.WaitForFrames(4));
    ASSERT_TRUE(pcan.WaitForFrames(4));
    const std::vector<FrameSeen> seen = pcan.Frames();
    struct Expected {
        uint32_t id;
        uint8_t ext, rtr;
        uint16_t len;
        std::vector<uint8_t> data;
    };
    const Expected expected[] = {{0x7FF, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
                                 {0x1ABCDEF0, 1, 0, 0, {}},
                                 {0x100, 0, 1, 0, {}},
                                 {0x12345678, 1, 0, 1, {0xAA}}};
    ASSERT_EQ(seen.size(), 4u) << "the error frame is no frame";
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].id, expected[i].id) << i;
        EXPECT_EQ(seen[i].ext, expected[i].ext) << i;
        EXPECT_EQ(seen[i].rtr, expected[i].rtr) << i;
        EXPECT_EQ(seen[i].len, expected[i].len) << i;
        EXPECT_EQ(std::vector<uint8_t>(seen[i].data, seen[i].data + expected[i].data.size()), expected[i].data) << i;
    }
    ASSERT_TRUE(pcan.Log().WaitUntil([](const Recorder& r) { return BusErrorsOf(r) > 0; }))
        << "python-can's error frame is a bus error on the board";
    EXPECT_EQ(dpm.Frames().size(), 4u) << "the error frame is no frame";
    // The boards to python-can.
    unsigned char eight[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char one[1] = {0x5A};
    unsigned char none[8] = {};
    ASSERT_EQ(pcan.Send(0x001, 8, eight), QBX_OK);
    ASSERT_EQ(pcan.Send(0x1FFFFFFF, 1, 1, 3, none), QBX_OK);
    ASSERT_EQ(dpm.Send(0x555, 1, one), QBX_OK);
    ASSERT_EQ(dpm.Send(0x2000, 1, 0, 0, none), QBX_OK);
    const ChildResult result = python->Finish(ChildProcess::Clock::now() + kDeadline);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = SplitLines(result.out);
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "frame 1 0 0 0 8 0807060504030201 0",
                                                "frame 1fffffff 1 1 0 3 - 0", "frame 555 0 0 0 1 5a 0",
                                                "frame 2000 1 0 0 0 - 0"}));
}

// A bus error on this process's bus (a node at another rate could not read a
// frame) reaches python-can as SocketCAN's error frame of a bus error: the
// protocol-violation and bus-error classes, a stuff error while receiving,
// at ID28..21. python-can's own error frame comes back as that bus error.
TEST_P(PythonCanPeer, BusErrorsAndErrorFramesCrossBothWays) {
    auto bus = VirtualBus::Get(std::string("mc_errors_") + GetParam().suffix);
    TestNode at500(bus, kMacro500k);
    TestNode at250(bus, 0x1C01);
    std::string problem;
    const std::unique_ptr<MulticastBus> multicast = MulticastBus::Open(bus, GetParam().family, 0, &problem);
    ASSERT_TRUE(multicast) << problem;
    // A bit error while transmitting (data[2] 0x81) at ID28..21 (data[3] 0x02).
    const std::unique_ptr<ChildProcess> python = StartPython({"ERROR:88#0000810200000000"}, 2);
    ASSERT_TRUE(at500.WaitForBusErrors(1, kDeadline)) << "python-can's error frame is a bus error";
    EXPECT_EQ(at500.BusErrors(), std::vector<uint8_t>{uint8_t(board::sja1000::kEccBitError | 0x02)});
    EXPECT_EQ(at500.FrameCount(), 0u) << "the error frame is no frame";
    EXPECT_EQ(multicast->Count().errorFrames, 1u);
    EXPECT_EQ(multicast->Count().errorFramesSent, 0u) << "an error from another process is not sent back";
    ASSERT_TRUE(at250.Send(Frame(0x321, false, false, 2)));   // at500 cannot read it
    const ChildResult result = python->Finish(ChildProcess::Clock::now() + kDeadline);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(SplitLines(result.out), (std::vector<std::string>{"ready", "frame 321 0 0 0 2 0212 0",
                                                                 "frame 88 0 0 1 8 0000040200000000 0"}));
    EXPECT_EQ(multicast->Count().errorFramesSent, 1u);
}

// Frames sent faster than they go out leave in batches (several datagrams
// of one size in one message where the system cuts them itself): python-can
// still reads each frame as its own datagram, all of them, in order.
TEST_P(PythonCanPeer, ABurstOfFramesReachesPythonCanFrameByFrame) {
    auto bus = VirtualBus::Get(std::string("mc_burst_") + GetParam().suffix);
    TestNode sender(bus, kMacro500k);
    std::string problem;
    const std::unique_ptr<MulticastBus> multicast = MulticastBus::Open(bus, GetParam().family, 0, &problem);
    ASSERT_TRUE(multicast) << problem;
    constexpr uint32_t kFrames = 200;
    const std::unique_ptr<ChildProcess> python = StartPython({}, kFrames);
    std::vector<std::string> expected = {"ready"};
    for (uint32_t i = 0; i < kFrames; ++i) {
        CanFrame frame = Frame(0x100 + i, false, false, 8);
        frame.data[0] = uint8_t(i);
        ASSERT_TRUE(sender.Send(frame));
        char line[64];
        std::snprintf(line, sizeof line, "frame %x 0 0 0 8 %02x18283848586878 0", 0x100 + i, i & 0xFF);
        expected.push_back(line);
    }
    const ChildResult result = python->Finish(ChildProcess::Clock::now() + kDeadline);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(SplitLines(result.out), expected);
    EXPECT_EQ(multicast->Count().sent, kFrames);
}

}  // namespace
}  // namespace qbx::test
