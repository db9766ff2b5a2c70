// Sending as every driver kind shows it, the send-only FullCAN boards
// included: who owns a request after Send, the building Send forms waiting for
// the bus, a refused frame, and frames reaching the bus.
//
// A send-only kind (FullCAN) runs only this suite. It skips every behaviour of
// FacadeContract, because each of them needs what such a device never does:
//   SetupThenBusOnSucceed, and every test that starts the bus: BusOn answers
//     -9999 (the board's bus is not under the driver's control) and
//     busUnavailable stays 1, since no status or error report ever arrives;
//   echo: a sent frame is never reported back, whatever the setup flags say;
//   frames from the bus, kept requests, status counters, destruction while
//     frames arrive, a hook destroying its facade: nothing is received and the
//     driver has no facade (null parent), so no hook is ever called and the
//     driver counts nothing;
//   error reports: none arrive;
//   filter rules: the rules are kept but never loaded into the board.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <qbxl2/result_codes.h>

#include "contract/contract_facade.h"
#include "contract/contract_kinds.h"

namespace contract {
namespace {

// Kinds whose device only sends.
template <class Kind>
constexpr bool kSendOnly = false;
template <>
constexpr bool kSendOnly<FcanKind> = true;

// Arms the kind's board to refuse the next frame the driver sends; false when
// the kind has no board to refuse it (the simulated device).
template <class Kind>
bool RefuseNextFrame(Kind&) {
    return false;
}
template <>
bool RefuseNextFrame(PcanKind& rig) {
    qbx::emu::PcanRequestMatch frames;
    frames.kind = qbx::pcan::kKindMessage;
    rig.Board().RefuseRequest(1, frames);
    return true;
}
template <>
bool RefuseNextFrame(FcanKind& rig) {
    rig.Board().RefuseRequest(1);
    return true;
}

// A request that counts its destruction.
class CountedRequest : public CCANRequest {
public:
    CountedRequest(uint32_t id, std::vector<uint8_t> data, std::atomic<int>* destroyed)
        : CCANRequest(0, id, 0, char(data.size()), data.data(), 0), destroyed_(destroyed) {}
    ~CountedRequest() override { destroyed_->fetch_add(1); }

private:
    std::atomic<int>* destroyed_;
};

template <class Kind>
class SendContract : public ::testing::Test {
protected:
    // Setup, and for a kind that drives its bus BusOn and the wait until the
    // bus is available.
    void Start(unsigned long flags) {
        facade_ = std::make_unique<ContractFacade>(rig_.DeviceName(), recorder_);
        ASSERT_EQ(facade_->Setup(flags), QBX_OK);
        if (kSendOnly<Kind>) {
            ASSERT_EQ(facade_->BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
            return;
        }
        ASSERT_EQ(facade_->BusOn(500, 0), QBX_OK);
        ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade_) == 0; }));
    }

    // Declared in this order so that the facade goes first, the rig last.
    Kind rig_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<ContractFacade> facade_;
};

struct KindNames {
    template <class Kind>
    static std::string GetName(int) {
        return Kind::kName;
    }
};

using SendKinds = ::testing::Types<DemoKind, PcanKind, FcanKind>;
TYPED_TEST_SUITE(SendContract, SendKinds, KindNames);

TYPED_TEST(SendContract, SetupTwiceAnswersAlreadyOpen) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    EXPECT_EQ(this->facade_->Setup(0), QBX_E_ALREADY_OPEN);
}

// Whether the driver destroys the request and answers 0 or answers -14 and
// the facade destroys it, a request sent without echo is destroyed once.
TYPED_TEST(SendContract, ARequestSentWithoutEchoIsDestroyedExactlyOnce) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    std::atomic<int> destroyed{0};
    EXPECT_EQ(this->facade_->Send(new CountedRequest(0x123, {0x11, 0x22}, &destroyed)), QBX_OK);
    EXPECT_EQ(destroyed.load(), 1);
    this->facade_.reset();
    EXPECT_EQ(destroyed.load(), 1) << "nobody destroys it a second time";
}

TYPED_TEST(SendContract, ARefusedFrameStaysWithTheCaller) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    if (!RefuseNextFrame(this->rig_)) GTEST_SKIP() << "no board that could refuse a frame";
    std::atomic<int> destroyed{0};
    auto* request = new CountedRequest(0x124, {1}, &destroyed);
    EXPECT_EQ(this->facade_->Send(request), QBX_E_IOCTL_FAILED);
    EXPECT_EQ(destroyed.load(), 0);
    delete request;
    EXPECT_EQ(this->facade_->Send(new CountedRequest(0x125, {2}, &destroyed)), QBX_OK)
        << "the next frame goes out";
}

TYPED_TEST(SendContract, BuildingSendsAnswerMinusTwentyThreeUntilTheBusIsAvailable) {
    this->facade_ = std::make_unique<ContractFacade>(this->rig_.DeviceName(), this->recorder_);
    ContractFacade& facade = *this->facade_;
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    uint8_t data[2] = {1, 2};
    EXPECT_EQ(facade.Send(0x100, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x100, 0, 0, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x100, 1, 2, -1), QBX_E_BUS_UNAVAILABLE);
    // A send-only device never reports its bus available: the same after BusOn.
    if (kSendOnly<TypeParam>) {
        EXPECT_EQ(facade.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
        EXPECT_EQ(facade.Send(0x100, 2, data), QBX_E_BUS_UNAVAILABLE);
        EXPECT_EQ(BusUnavailable(facade), 1);
    }
}

TYPED_TEST(SendContract, ARequestReachesTheBusIntact) {
    if (!TypeParam::kSentFramesReachTheBus) GTEST_SKIP() << "the kind sends to no bus";
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
    ASSERT_EQ(this->facade_->Send(new CCANRequest(0, 0x321, 0, 2, data, 0)), QBX_OK);
    ASSERT_EQ(this->facade_->Send(new CCANRequest(0, 0x1ABCDE, 0, 8, data, 1)), QBX_OK);
    ASSERT_TRUE(this->rig_.WaitForBusFrames(2));
    const Frames onBus = this->rig_.BusFrames();
    EXPECT_EQ(onBus[0], MakeFrame(0x321, {0xDE, 0xAD}));
    EXPECT_EQ(onBus[1], MakeFrame(0x1ABCDE, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}, true));
    EXPECT_TRUE(this->recorder_->Frames().empty()) << "no echo without setup flag 0x2";
}

TYPED_TEST(SendContract, AfterTheFacadeIsGoneTheDeviceCanBeSetUpAgain) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    this->facade_.reset();
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
}

}  // namespace
}  // namespace contract
