// Every kind behind a board stand-in, with faults injected at the board (or,
// for the USB adapter, at its link: the D2XX open and writes): opens that
// fail, one request that fails, a board that stops answering or answers
// late, and Setup tried again after it failed.
#include <gtest/gtest.h>

#include <memory>

#include "contract/contract_fixture.h"
#include "support/request_ledger.h"

namespace contract {
namespace {

using namespace std::chrono_literals;

// Checks how the facade reports and recovers from faults injected at the emulated board. Tests arm
// a fault through faults_, run an operation, compare its result code and then show that the same
// facade works again. The rows of SetupFaults and OperationFaults come from the kind, since the
// requests behind a step differ per board. ExpectRetrySucceeds is the shared proof of recovery
// after a failed Setup.
template <class Kind>
class FaultContract : public ContractTest<Kind> {
protected:
    void SetUp() override {
        faults_ = this->rig_.Faults();
        // A skip in SetUp leaves out the test body, but TearDown still runs, so the null check
        // there is needed too.
        if (!faults_) GTEST_SKIP() << Kind::kName << " has no board to inject faults into";
    }
    void TearDown() override {
        if (faults_) faults_->ResumeAnswering();   // disarm what did not fire
    }

    // After a failed Setup: the device is closed, and a new Setup starts it;
    // a frame sent then goes out.
    void ExpectRetrySucceeds(RecordingFacade& facade, uint32_t id) {
        EXPECT_FALSE(this->rig_.DeviceOpen()) << "the failed Setup left the device open";
        ASSERT_NO_FATAL_FAILURE(this->Start(facade, 0));
        EXPECT_TRUE(this->rig_.DeviceOpen());
        // The payload is the low byte of the id: 0x101 sends 0x01.
        uint8_t byte = uint8_t(id);
        ASSERT_EQ(facade.Send(id, 1, &byte), QBX_OK);
        if (Kind::kSentFramesReachTheBus) {
            ASSERT_TRUE(this->rig_.WaitUntilOnBus(id));
        }
    }

    qbx::emu::FaultInjection* faults_ = nullptr;
};
TYPED_TEST_SUITE(FaultContract, Kinds, KindNames);

TYPED_TEST(FaultContract, AFailedOpenGivesMinusOneAndALaterSetupSucceeds) {
    RecordingFacade& facade = this->Make();
    this->faults_->SetRefuseOpen(true);
    EXPECT_EQ(facade.Setup(0), QBX_E_OPEN_FAILED);
    this->faults_->SetRefuseOpen(false);
    ASSERT_NO_FATAL_FAILURE(this->ExpectRetrySucceeds(facade, 0x42));
}

TYPED_TEST(FaultContract, ARequestRefusedWhilePreparingTheBoardLeavesSetupRetryable) {
    uint32_t id = 0x100;
    for (const RequestFault& fault : TypeParam::SetupFaults()) {
        SCOPED_TRACE(fault.name);
        RecordingFacade& facade = this->Make();
        this->faults_->RefuseRequest(fault.nth, fault.match);
        EXPECT_EQ(facade.Setup(0), RefusedRequestResult<TypeParam>());
        ASSERT_NO_FATAL_FAILURE(this->ExpectRetrySucceeds(facade, ++id));
        this->faults_->ResumeAnswering();
    }
}

TYPED_TEST(FaultContract, ABoardThatStopsAnsweringFailsSetupUntilItAnswersAgain) {
    RecordingFacade& facade = this->Make();
    this->faults_->StopAnswering();
    EXPECT_EQ(facade.Setup(0), RefusedRequestResult<TypeParam>());
    EXPECT_EQ(facade.Setup(0), RefusedRequestResult<TypeParam>());
    this->faults_->ResumeAnswering();
    ASSERT_NO_FATAL_FAILURE(this->ExpectRetrySucceeds(facade, 0x43));
}

TYPED_TEST(FaultContract, EachOperationFailsWhenItsRequestIsRefused) {
    for (const OperationFault& row : TypeParam::OperationFaults()) {
        SCOPED_TRACE(row.fault.name);
        RecordingFacade& facade = this->Make();
        if (row.started) {
            ASSERT_NO_FATAL_FAILURE(this->Start(facade, 0));
        }
        this->faults_->RefuseRequest(row.fault.nth, row.fault.match);
        EXPECT_EQ(row.operation(facade), RefusedRequestResult<TypeParam>());
        this->faults_->ResumeAnswering();
        this->facade_.reset();
    }
}

TYPED_TEST(FaultContract, ASlowBoardStillCarriesTheTraffic) {
    // Set before Start, so that the requests of Setup and BusOn are slowed as well as the Send.
    this->faults_->SetAnswerDelay(5ms);
    ASSERT_NO_FATAL_FAILURE(this->Start(QBX_SETUP_ECHO));
    uint8_t data[2] = {0x12, 0x34};
    ASSERT_EQ(this->facade_->Send(0x77, 2, data), QBX_OK);
    ASSERT_TRUE(this->recorder_->WaitForFrames(1));
    EXPECT_TRUE(SameFrame(this->recorder_->Frames()[0], MakeFrame(0x77, {0x12, 0x34})));
    if (TypeParam::kSentFramesReachTheBus) {
        EXPECT_TRUE(this->rig_.WaitUntilOnBus(0x77));
    }
    this->faults_->SetAnswerDelay(0ms);
}

TYPED_TEST(FaultContract, AFailedSendLeavesTheRequestWithTheCallerAndCountsNothing) {
    RequestLedger ledger;
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    RecordingFacade& facade = *this->facade_;
    uint8_t data[4] = {1, 2, 3, 4};
    CCANRequest* request = ledger.NewFrame(0x321, 4, data);
    this->faults_->RefuseRequest(1, TypeParam::FrameRequests());
    ASSERT_EQ(facade.Send(request), RefusedRequestResult<TypeParam>());
    EXPECT_EQ(ledger.Destructions(request), 0u) << "a refused request stays the caller's";
    EXPECT_EQ(request->id, 0x321u);
    const __deviceStatus status = this->Status();
    EXPECT_EQ(status.sentStdMessages, 0u);
    EXPECT_EQ(status.sentStdBytes, 0u);
    // The fault was one request: the same frame goes out on the next try.
    ASSERT_EQ(facade.Send(request), QBX_OK);
    EXPECT_EQ(ledger.Destructions(request), 1u);
    if (TypeParam::kSentFramesReachTheBus) {
        ASSERT_TRUE(this->rig_.WaitForBusFrames(1));
        EXPECT_EQ(this->rig_.BusFrames().size(), 1u);
        EXPECT_EQ(this->rig_.BusFrames()[0], MakeFrame(0x321, {1, 2, 3, 4}));
    }
}

}  // namespace
}  // namespace contract
