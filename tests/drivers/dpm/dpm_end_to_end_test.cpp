// A DPM board and a PeliCAN board on one virtual bus, each with its driver
// (the PeliCAN one behind a recording facade):
// frames travel both ways in both DPM formats; a hook that destroys its
// device while both queues deliver is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <qbxl2/can_device.h>
#include <qbxl2/pcan_device.h>
#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"
#include "pcan_board.h"
#include "support/recording_facade.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

struct Sent {
    uint32_t id;
    uint8_t ext;
    std::vector<uint8_t> data;
};

CCANRequest* Request(const Sent& s) {
    return new CCANRequest(0, s.id, 0, char(s.data.size()), const_cast<uint8_t*>(s.data.data()), char(s.ext));
}

class MavixEndToEnd : public ::testing::TestWithParam<unsigned long> {
protected:
    void SetUp() override {
        ASSERT_EQ(pcanBoard_->Register(), 0);
        ASSERT_EQ(pcan_.Setup(0), QBX_OK);
        ASSERT_EQ(pcan_.BusOn(250, 0), QBX_OK);
        ASSERT_EQ(dpm_.Setup(GetParam()), QBX_OK);
        ASSERT_EQ(dpm_.BusOn(250, 0), QBX_OK);
    }
    bool Fast() const { return GetParam() & QBX_SETUP_FAST_QUEUES; }

    DpmBoardOnBus rig_{"e2e"};
    // A name without "dpm" in it, which would choose the DPM driver.
    std::string pcanName_ = "mpcan_peer_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::unique_ptr<emu::PcanBoard> pcanBoard_ = std::make_unique<emu::PcanBoard>(pcanName_, rig_.bus);
    RecordingFacade pcan_{pcanName_.c_str()};
    TestMavixDevice dpm_{rig_.name};
};

TEST_P(MavixEndToEnd, FramesFromThePeliCanBoardArrive) {
    const std::vector<Sent> sent = {{0x123, 0, {1, 2, 3}}, {0x1ABCDE12, 1, {9, 8, 7, 6, 5, 4, 3, 2}}, {0x7FF, 0, {}}};
    for (const Sent& s : sent) ASSERT_EQ(pcan_.Send(Request(s)), QBX_OK);
    // The normal format carries standard frames only: the board drops the other.
    const size_t expected = Fast() ? 3 : 2;
    ASSERT_TRUE(dpm_.WaitForFrames(expected));
    const std::vector<FrameSeen> frames = dpm_.Frames();
    size_t j = 0;
    for (const Sent& s : sent) {
        if (s.ext && !Fast()) continue;
        const FrameSeen& f = frames[j++];
        EXPECT_EQ(f.id, s.id);
        EXPECT_EQ(f.ext, s.ext);
        ASSERT_EQ(f.len, s.data.size());
        for (size_t i = 0; i < s.data.size(); ++i) EXPECT_EQ(f.data[i], s.data[i]);
    }
}

TEST_P(MavixEndToEnd, FramesFromTheDpmBoardArrive) {
    std::vector<Sent> sent = {{0x456, 0, {0xA, 0xB}}, {0x000, 0, {1, 2, 3, 4, 5, 6, 7, 8}}};
    if (Fast()) sent.push_back({0x12345, 1, {0xEE}});
    for (const Sent& s : sent) ASSERT_EQ(dpm_.Send(Request(s)), QBX_OK);
    ASSERT_TRUE(pcan_.WaitForFrames(sent.size()));
    const std::vector<FrameSeen> frames = pcan_.Frames();
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(frames[k].id, sent[k].id);
        EXPECT_EQ(frames[k].ext, sent[k].ext);
        ASSERT_EQ(frames[k].len, sent[k].data.size());
        for (size_t i = 0; i < sent[k].data.size(); ++i) EXPECT_EQ(frames[k].data[i], sent[k].data[i]);
    }
    EXPECT_EQ(Load(dpm_.status.sentStdMessages), 2u);
}

INSTANTIATE_TEST_SUITE_P(Formats, MavixEndToEnd,
                         ::testing::Values(0ul, static_cast<unsigned long>(QBX_SETUP_FAST_QUEUES)),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                             return std::string(info.param ? "FastRecords" : "NormalMessages");
                         });

// A facade whose hook destroys it on the service thread while messages and
// fast records both wait.
class SelfDestroying : public CCANDevice {
public:
    SelfDestroying(const char* name, std::atomic<int>* hooks) : CCANDevice(const_cast<char*>(name)), hooks_(hooks) {}
    ~SelfDestroying() override { StopDevice(); }
    // The sixth frame destroys the facade; frames and reports still wait.
    long OnMessage(CCANRequest*) override {
        hooks_->fetch_add(1);
        if (++frames_ == 6) delete this;
        return -14;
    }
    long OnError(CErrRequest* request) override {
        hooks_->fetch_add(1);
        return CCANDevice::OnError(request);
    }

private:
    std::atomic<int>* hooks_;
    int frames_ = 0;   // service thread only
};

TEST(MavixLifetime, AHookThatDestroysItsDeviceWhileBothQueuesDeliverIsSafe) {
    for (int round = 0; round < 3; ++round) {
        DpmBoardOnBus rig("destroy");
        std::atomic<int> hooks{0};
        auto* facade = new SelfDestroying(rig.name.c_str(), &hooks);
        ASSERT_EQ(facade->Setup(QBX_SETUP_FAST_QUEUES), QBX_OK);
        ASSERT_EQ(facade->SetDeviceBErrQuota(100), QBX_OK);
        ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
        // Fast records and error reports in the message queue at once.
        std::vector<emu::CanFrame> frames(40);
        for (size_t i = 0; i < frames.size(); ++i) frames[i].id = uint32_t(i);
        std::thread errors([&] {
            for (int i = 0; i < 20; ++i) rig.board->InjectBusError(emu::sja1000::kEccBitError);
        });
        rig.board->InjectFrames(frames);
        errors.join();
        ASSERT_TRUE(Eventually([&] { return !rig.board->IsOpen(); })) << "the facade was not destroyed";
        // The board may be torn down now: nothing of the device runs any more.
    }
}

}  // namespace
}  // namespace qbx::test
