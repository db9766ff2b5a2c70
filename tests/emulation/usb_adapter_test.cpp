// The emulated USB adapter's firmware, driven through its port with raw
// bytes: replies, resync, filter rules in the adapter's form, frames from the
// bus, and the faults it can show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/deadline.h"
#include "test_node.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace qbx::emu {
namespace {

using Bytes = std::vector<uint8_t>;
using test::kDeadline;
using test::kQuietPeriod;

// Pads to the adapter's fixed length of 30 bytes. The fill goes only into the added bytes, so an
// empty head with fill 0xFF gives the resync, thirty 0xFF.
Bytes FrameOf(const Bytes& head, uint8_t fill = 0) {
    Bytes frame(head);
    frame.resize(30, fill);
    return frame;
}

// The driver's end of the adapter's port.
class Port {
public:
    // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK leaves
    // the waiting to poll, so that Read can keep its time limit.
    explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // ASSERT_EQ returns from Write only; the calling test goes on after a short write, though it
    // is marked as failed.
    void Write(const Bytes& bytes) const { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // `count` bytes, or what came before the time ran out.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = kDeadline) const {
        Bytes got;
        // The end is fixed once, so bytes that trickle in do not extend the wait; each pass polls
        // only for the time that is left.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t chunk[512];
            // Takes no more than was asked for. The surplus stays in the port for the next Read,
            // which tests that read one frame after another depend on.
            const ssize_t n = read(fd_, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0) got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

private:
    int fd_;
};

class UsbAdapterFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(adapter.Ok());
        ASSERT_TRUE(port.Ok());
    }
    // Declared in the order of use: the adapter needs the bus, and the port opens the path the
    // adapter gives. Destruction runs backwards, so the port closes first.
    std::shared_ptr<VirtualBus> bus = VirtualBus::Get("usb_adapter_firmware_bus");
    UsbAdapter adapter{bus};
    Port port{adapter.PortPath()};
};

TEST_F(UsbAdapterFirmware, AnswersTheVersionQueryWithAFrame) {
    port.Write(FrameOf({0x10, 0x03, 0x02}));
    EXPECT_EQ(port.Read(30), FrameOf({0x10, 0x03, 0x02, 2, 5, 7, 1, 3}));
    EXPECT_TRUE(port.Read(1, kQuietPeriod).empty()) << "one reply, nothing else";
    EXPECT_TRUE(adapter.WaitForFramesRun(1, kDeadline));
}

TEST_F(UsbAdapterFirmware, AnswersAResyncWithItsOwnAndRealignsItsInput) {
    // Thirteen bytes of a frame cut off, then the resync and a query.
    port.Write(Bytes(13, 0x00));
    port.Write(FrameOf({}, 0xFF));
    port.Write(FrameOf({0x10, 0x03, 0x02}));
    // The 13 stray bytes bring no answer. If they stayed in the input, the query would be cut 13
    // bytes off its frame border and its reply would not match.
    Bytes expected = FrameOf({}, 0xFF);
    const Bytes reply = FrameOf({0x10, 0x03, 0x02, 2, 5, 7, 1, 3});
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(port.Read(60), expected);
}

TEST_F(UsbAdapterFirmware, LoadsFilterRulesGivenInTheAdaptersForm) {
    port.Write(FrameOf({0x10, 0x0A, 0x00, 0, 0, 0x01, 0x00, 0, 0, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Write can return before the adapter has run the frame, so the rule count is read only after
    // this wait.
    ASSERT_TRUE(adapter.WaitForFramesRun(1, kDeadline));
    EXPECT_EQ(adapter.Board().FilterRuleCount(), 1u);
}

TEST_F(UsbAdapterFirmware, SendsFramesFromTheBusAsThirtyBytes) {
    TestNode peer(bus, 0x1C00);
    port.Write(FrameOf({0x10, 0x00, 0x00, 0x1C, 0x00}));   // bit timing, 500 kbit/s
    port.Write(FrameOf({0x10, 0x01, 0x00, 0x1C, 0x00}));   // start
    // Reading the report first shows that the board has started before the peer sends, and leaves
    // the bus frame as the next 30 bytes.
    const Bytes state = port.Read(30);                      // the board's state report
    ASSERT_EQ(state.size(), 30u);
    EXPECT_EQ(state[0], 0x02);
    ASSERT_TRUE(peer.Send(CanFrame{0x321, false, false, 2, {0xCA, 0xFE}}));
    const Bytes frame = port.Read(30);
    ASSERT_EQ(frame.size(), 30u);
    // The id travels low byte first: 0x321 becomes 21 03 00 00, followed by the two data bytes.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), (Bytes{0x01, 0x02, 0, 0, 0x21, 0x03, 0, 0, 0xCA, 0xFE}));
    EXPECT_EQ(adapter.FramesSent(), 2u);
}

TEST_F(UsbAdapterFirmware, StartsItsStreamMidFrameWhenTold) {
    adapter.StartStreamMidFrame(13);
    port.Write(FrameOf({0x10, 0x03, 0x02}));
    const Bytes got = port.Read(43);
    // 13 bytes of a cut frame plus one whole reply of 30 make 43; only the reply's content is
    // checked.
    ASSERT_EQ(got.size(), 43u);
    EXPECT_EQ(Bytes(got.begin() + 13, got.end()), FrameOf({0x10, 0x03, 0x02, 2, 5, 7, 1, 3}));
}

TEST_F(UsbAdapterFirmware, LogsTheBytesAndCanStopReading) {
    adapter.StopReading();
    port.Write(FrameOf({0x10, 0x03, 0x02}));
    EXPECT_FALSE(adapter.WaitForBytes(1, kQuietPeriod));
    adapter.ResumeReading();
    ASSERT_TRUE(adapter.WaitForBytes(30, kDeadline));
    EXPECT_EQ(adapter.BytesReceived(), FrameOf({0x10, 0x03, 0x02}));
    adapter.ClearBytesReceived();
    EXPECT_EQ(adapter.ByteCount(), 0u);
}

TEST_F(UsbAdapterFirmware, ASlowReaderStillRunsWholeFrames) {
    adapter.SetSlowReading(3, std::chrono::milliseconds(1));
    for (int i = 0; i < 4; ++i) port.Write(FrameOf({0x10, 0x03, 0x02}));
    // Four queries bring four replies of 30 bytes, 120 in all. A fifth frame run would mean that a
    // piece of a frame was taken for a whole one.
    EXPECT_EQ(port.Read(120).size(), 120u);
    EXPECT_TRUE(adapter.WaitForFramesRun(4, kDeadline));
    EXPECT_FALSE(adapter.WaitForFramesRun(5, kQuietPeriod));
}

}  // namespace
}  // namespace qbx::emu
