// The latency budget on the CAN socket paths (the interface itself and the
// board kinds over a socket), against the kernel on vcan0: with a budget of
// 1 ms, frames sent faster than one per budget are taken in batches, and
// every one arrives, once and in the order sent. Elsewhere the tests skip.
#include <gtest/gtest.h>

#include <qbxl2/result_codes.h>

#include <string>
#include <vector>

#include "host/socketcan_peer.h"
#include "support/recording_facade.h"

namespace qbx::test {
namespace {

constexpr const char* kInterface = "vcan0";
constexpr unsigned long kBudgetUs = 1000;
constexpr int kFrames = 300;

class SocketCanLatencyBudget : public ::testing::TestWithParam<const char*> {};

TEST_P(SocketCanLatencyBudget, EveryFrameOfARunArrivesOnceAndInOrder) {
    QBX_REQUIRE_SOCKETCAN(kInterface);
    RecordingFacade facade(GetParam());
    ASSERT_EQ(facade.SetLatencyBudget(kBudgetUs), QBX_OK);
    ASSERT_EQ(facade.Setup(0), QBX_OK) << GetParam();
    ASSERT_EQ(facade.BusOn(1000, 0), QBX_OK) << GetParam();
    EXPECT_EQ(facade.GetLatencyBudget(), kBudgetUs);
    SocketCanPeer peer(kInterface);
    ASSERT_TRUE(peer.Ok());
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(peer.SendFrame(0x100 + uint32_t(i % 0x100), {uint8_t(i), uint8_t(i >> 8)})) << i;
    }
    ASSERT_TRUE(facade.WaitForFrames(kFrames)) << facade.Frames().size() << " of " << kFrames;
    // Nothing twice: no frame beyond the run comes.
    EXPECT_FALSE(facade.Log().WaitUntil([](const Recorder& r) { return r.FramesLocked().size() > size_t(kFrames); },
                                        kQuietPeriod));
    const std::vector<FrameSeen> frames = facade.Frames();
    ASSERT_EQ(frames.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].id, 0x100 + uint32_t(i % 0x100));
        EXPECT_EQ(frames[i].data[0] | frames[i].data[1] << 8, i);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SocketCanLatencyBudget, ::testing::Values("socketcan_vcan0", "mpcan_vcan0", "dpm_vcan0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('_'));
                         });

}  // namespace
}  // namespace qbx::test
