// Sending as every driver kind shows it, the send-only FullCAN boards
// included: who owns a request after Send, the building Send forms waiting for
// the bus, frames reaching the bus, and, behind a board stand-in, a refused
// open, a refused frame and a board that stops answering.
//
// A send-only kind (FullCAN) runs only this suite. It skips the suites of
// FacadeContract, SendOwnership, FilterContract and FaultContract, because
// each of their behaviours needs what such a device never does:
//   everything that starts the bus: BusOn answers -9999 (the board's bus is not
//     under the driver's control) and busUnavailable stays 1, since no status
//     or error report ever arrives; so the building Send forms answer -23;
//   echo: a sent frame is never reported back, whatever the setup flags say;
//   frames from the bus, kept requests, status counters, destruction while
//     frames arrive, a hook destroying its facade: nothing is received and the
//     driver has no facade (null parent), so no hook is ever called and the
//     driver counts nothing;
//   error reports: none arrive;
//   filter rules: the rules are kept but never loaded into the board;
//   faults while Setup prepares the board: Setup only opens the device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <qbxl2/result_codes.h>

#include "contract/contract_fixture.h"
#include "support/request_ledger.h"

namespace contract {
namespace {

template <class Kind>
class SendContract : public ContractTest<Kind> {
protected:
    // Setup, and for a kind that drives its bus BusOn and the wait until the
    // bus is available; a send-only kind answers BusOn with -9999.
    void StartSending(unsigned long flags = 0) {
        RecordingFacade& facade = this->Make();
        if (!Kind::kSendOnly) {
            ASSERT_NO_FATAL_FAILURE(this->Start(facade, flags));
            return;
        }
        ASSERT_EQ(facade.Setup(flags), QBX_OK);
        ASSERT_EQ(facade.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
    }
    // The fault injection of the kind's board; skips the test without one.
    qbx::emu::FaultInjection* FaultsOrSkip() { return this->rig_.Faults(); }

    RequestLedger ledger_;
    uint8_t data_[8] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
};

TYPED_TEST_SUITE(SendContract, SendKinds, KindNames);

#define SKIP_WITHOUT_FAULTS(faults) \
    if (!(faults)) GTEST_SKIP() << TypeParam::kName << " has no board to inject faults into"

TYPED_TEST(SendContract, SetupTwiceAnswersAlreadyOpen) {
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    EXPECT_EQ(this->facade_->Setup(0), QBX_E_ALREADY_OPEN);
}

// Whether the driver destroys the request and answers 0, or answers -14 and
// the facade destroys it, a request sent without echo is destroyed once.
TYPED_TEST(SendContract, ARequestSentWithoutEchoIsDestroyedExactlyOnce) {
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    CCANRequest* request = this->ledger_.NewFrame(0x123, 2, this->data_);
    EXPECT_EQ(this->facade_->Send(request), QBX_OK);
    EXPECT_EQ(this->ledger_.Destructions(request), 1u);
    this->facade_.reset();
    EXPECT_EQ(this->ledger_.DestroyedMoreThanOnce(), 0u);
    EXPECT_EQ(this->ledger_.Live(), 0u);
}

TYPED_TEST(SendContract, BuildingSendsAnswerMinusTwentyThreeUntilTheBusIsAvailable) {
    RecordingFacade& facade = this->Make();
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    uint8_t data[2] = {1, 2};
    EXPECT_EQ(facade.Send(0x100, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x100, 0, 0, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x100, 1, 2, -1), QBX_E_BUS_UNAVAILABLE);
    // A send-only device never reports its bus available: the same after BusOn.
    if (TypeParam::kSendOnly) {
        EXPECT_EQ(facade.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
        EXPECT_EQ(facade.Send(0x100, 2, data), QBX_E_BUS_UNAVAILABLE);
        EXPECT_EQ(BusUnavailable(facade), 1);
    }
}

TYPED_TEST(SendContract, ARequestReachesTheBusIntact) {
    if (!TypeParam::kSentFramesReachTheBus) GTEST_SKIP() << "the kind sends to no bus";
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    ASSERT_EQ(this->facade_->Send(this->ledger_.NewFrame(0x321, 2, this->data_)), QBX_OK);
    ASSERT_EQ(this->facade_->Send(this->ledger_.NewFrame(0x1ABCDE, 8, this->data_, 1)), QBX_OK);
    ASSERT_TRUE(this->rig_.WaitForBusFrames(2));
    const Frames onBus = this->rig_.BusFrames();
    EXPECT_EQ(onBus[0], MakeFrame(0x321, {0xDE, 0xAD}));
    EXPECT_EQ(onBus[1], MakeFrame(0x1ABCDE, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}, true));
    EXPECT_TRUE(this->recorder_->Frames().empty()) << "no echo without setup flag 0x2";
}

TYPED_TEST(SendContract, AfterTheFacadeIsGoneTheDeviceCanBeSetUpAgain) {
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    this->facade_.reset();
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
}

// The frame check on both request paths (the building path is covered with
// the bus on by FrameCheckContract): refused with -16, the request stays the
// caller's and nothing reaches the bus.
TYPED_TEST(SendContract, AFrameNoBusCanCarryIsRefusedOnBothRequestPaths) {
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    RecordingFacade& facade = *this->facade_;
    const struct {
        uint32_t id;
        uint8_t ext;
        uint16_t len;
    } rows[] = {{0x123, 0, 9}, {0x800, 0, 1}, {0x20000000, 1, 1}, {0x123, 2, 1}};
    for (bool throughDriver : {false, true}) {
        for (const auto& row : rows) {
            CCANRequest* request = this->ledger_.NewFrame(row.id, 1, this->data_);
            request->ext = row.ext;
            request->len = row.len;
            const long result = throughDriver ? facade.driver->Send(request) : facade.Send(request);
            EXPECT_EQ(result, QBX_E_INVALID_VALUE) << std::hex << row.id << " len " << row.len;
            EXPECT_EQ(this->ledger_.Destructions(request), 0u);
            delete request;
        }
    }
    if (TypeParam::kSentFramesReachTheBus) {
        ASSERT_EQ(facade.Send(this->ledger_.NewFrame(0x7FF, 1, this->data_)), QBX_OK);
        ASSERT_TRUE(this->rig_.WaitForBusFrames(1));
        EXPECT_EQ(this->rig_.BusFrames().size(), 1u) << "only the valid frame reached the bus";
    }
    EXPECT_TRUE(this->recorder_->Frames().empty());
}

// ---- behind a board stand-in -----------------------------------------------------

TYPED_TEST(SendContract, ARefusedOpenGivesMinusOneAndALaterSetupSucceeds) {
    qbx::emu::FaultInjection* faults = this->FaultsOrSkip();
    SKIP_WITHOUT_FAULTS(faults);
    faults->SetRefuseOpen(true);
    EXPECT_EQ(this->Make().Setup(0), QBX_E_OPEN_FAILED);
    EXPECT_FALSE(this->rig_.DeviceOpen());
    faults->SetRefuseOpen(false);
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    EXPECT_TRUE(this->rig_.DeviceOpen());
}

TYPED_TEST(SendContract, ARefusedFrameStaysWithTheCallerAndTheNextOneGoesOut) {
    qbx::emu::FaultInjection* faults = this->FaultsOrSkip();
    SKIP_WITHOUT_FAULTS(faults);
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    CCANRequest* request = this->ledger_.NewFrame(0x124, 1, this->data_);
    faults->RefuseRequest(1, TypeParam::FrameRequests());
    EXPECT_EQ(this->facade_->Send(request), RefusedRequestResult<TypeParam>());
    EXPECT_EQ(this->ledger_.Destructions(request), 0u) << "a refused request stays the caller's";
    EXPECT_EQ(this->facade_->Send(request), QBX_OK);
    EXPECT_EQ(this->ledger_.Destructions(request), 1u);
    ASSERT_TRUE(this->rig_.WaitForBusFrames(1));
    EXPECT_EQ(this->rig_.BusFrames().size(), 1u);
}

TYPED_TEST(SendContract, ABoardThatStopsAnsweringRefusesFramesUntilItAnswersAgain) {
    qbx::emu::FaultInjection* faults = this->FaultsOrSkip();
    SKIP_WITHOUT_FAULTS(faults);
    ASSERT_NO_FATAL_FAILURE(this->StartSending());
    faults->StopAnswering();
    CCANRequest* request = this->ledger_.NewFrame(0x125, 1, this->data_);
    EXPECT_EQ(this->facade_->Send(request), RefusedRequestResult<TypeParam>());
    EXPECT_EQ(this->facade_->Send(request), RefusedRequestResult<TypeParam>());
    faults->ResumeAnswering();
    EXPECT_EQ(this->facade_->Send(request), QBX_OK);
    EXPECT_EQ(this->ledger_.Destructions(request), 1u);
}

}  // namespace
}  // namespace contract
