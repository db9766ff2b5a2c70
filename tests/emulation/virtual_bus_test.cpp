/*
 * Checks how VirtualBus carries frames and errors between TestNodes that differ in bit rate and
 * mode. A node attaches when it is built and detaches when it is destroyed. A transmission reaches
 * the other nodes as a frame if their rate matches and as a bus error if not; monitors get the
 * frame at whatever rate, and nodes that are off get nothing. Many checks follow a send directly
 * and so need delivery to be finished when it returns; elsewhere a wait with a deadline comes
 * first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/deadline.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::emu {
namespace {

using namespace std::chrono_literals;
using Mode = BusNode::Mode;
using qbx::test::kDeadline;

constexpr uint16_t k500k = 0x1C00;
constexpr uint16_t k250k = 0x1C01;

// Fills all eight data bytes whatever the dlc, counting up from fill and wrapping at 256: fill 250
// gives 250 to 255, then 0 and 1.
CanFrame Frame(uint32_t id, uint8_t dlc = 1, uint8_t fill = 0) {
    CanFrame f;
    f.id = id;
    f.dlc = dlc;
    for (unsigned i = 0; i < 8; ++i) {
        f.data[i] = uint8_t(fill + i);
    }
    return f;
}

class VirtualBusTest : public ::testing::Test {
protected:
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>("test");
};

TEST_F(VirtualBusTest, FramesReachTheOtherNodeInOrder) {
    TestNode a(bus, k500k), b(bus, k500k);
    for (uint32_t id = 0; id < 100; ++id) {
        ASSERT_TRUE(a.Send(Frame(id, 8, uint8_t(id))));
    }
    // The ASSERT also guards the loop below, which indexes got[id] up to 99 and would run past the
    // end with fewer frames.
    ASSERT_TRUE(b.WaitForFrames(100, kDeadline));
    std::vector<CanFrame> got = b.Frames();
    for (uint32_t id = 0; id < 100; ++id) {
        EXPECT_EQ(got[id], Frame(id, 8, uint8_t(id))) << id;
    }
    EXPECT_EQ(a.FrameCount(), 0u);   // no echo to the sender
}

TEST_F(VirtualBusTest, FramesOfOneSenderThreadKeepTheirOrderAtEachReceiver) {
    TestNode a(bus, k500k), b(bus, k500k), c(bus, k500k);
    std::thread sender([&] {
        for (uint32_t id = 0; id < 2000; ++id) {
            a.Send(Frame(id));
        }
    });
    sender.join();
    ASSERT_TRUE(b.WaitForFrames(2000, kDeadline));
    ASSERT_TRUE(c.WaitForFrames(2000, kDeadline));
    for (const TestNode* n : {&b, &c}) {
        std::vector<CanFrame> got = n->Frames();
        for (uint32_t id = 0; id < 2000; ++id) {
            ASSERT_EQ(got[id].id, id);
        }
    }
}

TEST_F(VirtualBusTest, NodeAtAnotherRateSeesBusErrors) {
    // 0x2301 is another macro than 0x1C00 but must count as the same rate, so nodes are matched by
    // bit time and not by macro value.
    TestNode a(bus, k500k), same(bus, 0x2301), other(bus, k250k);
    a.Send(Frame(0x10));
    a.Send(Frame(0x11));
    EXPECT_TRUE(same.WaitForFrames(2, kDeadline));
    ASSERT_TRUE(other.WaitForBusErrors(2, kDeadline));
    EXPECT_EQ(other.FrameCount(), 0u);
    EXPECT_EQ(other.BusErrors(), (std::vector<uint8_t>{sja1000::kEccForeignRate,
                                                       sja1000::kEccForeignRate}));
    EXPECT_EQ(same.BusErrorCount(), 0u);
}

TEST_F(VirtualBusTest, ListenOnlyNodeReceivesButDoesNotSend) {
    TestNode active(bus, k500k), quiet(bus, k500k, Mode::kListenOnly);
    TestNode tap(bus, k250k, Mode::kMonitor);
    active.Send(Frame(1));
    ASSERT_TRUE(quiet.WaitForFrames(1, kDeadline));
    EXPECT_FALSE(quiet.Send(Frame(2)));
    EXPECT_EQ(active.FrameCount(), 0u);
    // The monitor and the bus total both stay at 1, which shows that the refused frame never got
    // onto the bus.
    EXPECT_EQ(tap.FrameCount(), 1u);
    EXPECT_EQ(bus->FramesTransmitted(), 1u);
}

TEST_F(VirtualBusTest, OnlyActiveNodesAtTheRateAcknowledge) {
    TestNode quiet(bus, k500k, Mode::kListenOnly), tap(bus, k500k, Mode::kMonitor);
    TestNode slow(bus, k250k);
    // The result is the number of nodes that acknowledge. The listen-only node and the monitor
    // receive without acknowledging, and the slow node is at another rate, so it is 0 until an
    // active node joins.
    EXPECT_EQ(bus->InjectFrame(Frame(1), BitTiming::FromMacro(k500k)), 0u);
    EXPECT_EQ(quiet.FrameCount(), 1u);   // received, but not acknowledged
    EXPECT_EQ(tap.FrameCount(), 1u);
    TestNode active(bus, k500k);
    EXPECT_EQ(bus->InjectFrame(Frame(2), BitTiming::FromMacro(k500k)), 1u);
    EXPECT_EQ(active.FrameCount(), 1u);
    EXPECT_EQ(quiet.FrameCount(), 2u);
}

TEST_F(VirtualBusTest, NodeOffTheBusSeesNothing) {
    TestNode a(bus, k500k), off(bus, k500k, Mode::kOff), slow(bus, k250k, Mode::kOff);
    // Calls Transmit directly to see the acknowledge count, which is 0 because both other nodes
    // are off. The slow node would otherwise see a bus error.
    EXPECT_EQ(bus->Transmit(&a, BitTiming::FromMacro(k500k).BitTicks(), Frame(1)), 0u);
    EXPECT_EQ(off.FrameCount() + off.BusErrorCount() + slow.BusErrorCount(), 0u);
    EXPECT_FALSE(off.Send(Frame(3)));
}

TEST_F(VirtualBusTest, MonitorSeesEveryFrameWhateverTheRate) {
    TestNode tap(bus, k500k, Mode::kMonitor);
    TestNode a(bus, k500k), b(bus, k250k);
    a.Send(Frame(1));
    b.Send(Frame(2));
    // No node here is set to 0x2300, so only the monitor can take this as a frame.
    bus->InjectFrame(Frame(3), BitTiming::FromMacro(0x2300));
    ASSERT_TRUE(tap.WaitForFrames(3, kDeadline));
    std::vector<CanFrame> got = tap.Frames();
    EXPECT_EQ(got[0].id, 1u);
    EXPECT_EQ(got[1].id, 2u);
    EXPECT_EQ(got[2].id, 3u);
    EXPECT_EQ(tap.BusErrorCount(), 0u);
    EXPECT_FALSE(tap.Send(Frame(4)));
}

// Receivers learn the rate a frame was sent at: a monitor each sender's, a
// node on the bus its own.
TEST_F(VirtualBusTest, ReceiversLearnTheSendersBitTime) {
    TestNode tap(bus, k500k, Mode::kMonitor), fast(bus, k500k);
    TestNode a(bus, k500k), b(bus, k250k);
    a.Send(Frame(1));
    b.Send(Frame(2));
    ASSERT_TRUE(tap.WaitForFrames(2, kDeadline));
    const uint32_t ticks500 = BitTiming::FromMacro(k500k).BitTicks();
    const uint32_t ticks250 = BitTiming::FromMacro(k250k).BitTicks();
    EXPECT_EQ(tap.FrameBitTicks(), (std::vector<uint32_t>{ticks500, ticks250}));
    ASSERT_TRUE(fast.WaitForFrames(1, kDeadline));
    // One entry only: the frame from b comes at the other rate and is no frame for this node.
    EXPECT_EQ(fast.FrameBitTicks(), (std::vector<uint32_t>{ticks500}));
}

TEST_F(VirtualBusTest, InjectedFramesAndErrors) {
    TestNode a(bus, k500k), b(bus, k250k), tap(bus, k500k, Mode::kMonitor);
    EXPECT_EQ(bus->InjectFrame(Frame(7), BitTiming::FromMacro(k500k)), 1u);
    EXPECT_EQ(a.Frames().at(0).id, 7u);
    EXPECT_EQ(b.BusErrorCount(), 1u);
    // An injected error belongs to no rate, so it reaches both a and b and brings b to 2; the
    // monitor is not told.
    bus->InjectBusError(0x9B);
    EXPECT_EQ(a.BusErrors(), (std::vector<uint8_t>{0x9B}));
    EXPECT_EQ(b.BusErrorCount(), 2u);
    EXPECT_EQ(tap.BusErrorCount(), 0u);
}

TEST_F(VirtualBusTest, RegistryGivesOneBusPerNameWhileHeld) {
    auto first = VirtualBus::Get("registry-test");
    EXPECT_EQ(VirtualBus::Get("registry-test"), first);
    EXPECT_NE(VirtualBus::Get("registry-other"), first);
    // The node attaches through first, and the count is read through a new lookup: 1 shows that
    // both names lead to the same live bus.
    TestNode n(first, k500k);
    EXPECT_EQ(VirtualBus::Get("registry-test")->NodeCount(), 1u);
}

TEST_F(VirtualBusTest, AttachTwiceAndDetachUnknownAreHarmless) {
    TestNode a(bus, k500k);
    // The node attached itself when it was built. A second entry would deliver each frame to it
    // twice.
    bus->Attach(&a);
    EXPECT_EQ(bus->NodeCount(), 1u);
    TestNode* none = nullptr;
    bus->Detach(none);
    bus->Attach(nullptr);
    EXPECT_EQ(bus->NodeCount(), 1u);
}

// The bus must not call a node whose destruction has finished, even with a frame on its way in
// another thread. Waiting for one frame per round makes sure that traffic really reaches the node
// before it goes.
TEST_F(VirtualBusTest, NodesDetachWhileTrafficFlows) {
    TestNode sender(bus, k500k);
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        while (!stop.load()) {
            sender.Send(Frame(1));
        }
    });
    for (int i = 0; i < 50; ++i) {
        auto n = std::make_unique<TestNode>(bus, k500k);
        ASSERT_TRUE(n->WaitForFrames(1, kDeadline));
        n.reset();   // detaches while frames arrive
    }
    stop.store(true);
    traffic.join();
    EXPECT_EQ(bus->NodeCount(), 1u);
}

// A node whose callback answers on the same bus (a nested transmission).
class EchoNode : public TestNode {
public:
    using TestNode::TestNode;
    void OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) override {
        TestNode::OnBusFrame(frame, senderBitTicks);
        // The limit ends the exchange: 0x12 is answered with 0x112, which is no longer below
        // 0x100, so an echo is never echoed again.
        if (frame.id < 0x100) {
            CanFrame reply = frame;
            reply.id += 0x100;
            Send(reply);
        }
    }
};

// The reply is sent from inside the delivery of the first frame. A bus that held a plain mutex
// during callbacks would block here.
TEST_F(VirtualBusTest, CallbackMayTransmitOnTheSameBus) {
    TestNode a(bus, k500k);
    EchoNode echo(bus, k500k);
    a.Send(Frame(0x12));
    ASSERT_TRUE(a.WaitForFrames(1, kDeadline));
    EXPECT_EQ(a.Frames()[0].id, 0x112u);
}

}  // namespace
}  // namespace qbx::emu
