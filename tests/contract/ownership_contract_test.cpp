// Who owns a request handed to Send(CCANRequest*): the driver's -14 means the
// frame went out and the facade destroys the request; 0 means the driver took
// it over (it destroyed it, or reported it back and a hook may keep it); any
// error leaves it with the caller. Every request is destroyed exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "contract/contract_fixture.h"
#include "support/request_ledger.h"

namespace contract {
namespace {

template <class Kind>
class SendOwnership : public ContractTest<Kind> {
protected:
    RequestLedger ledger_;
    uint8_t data_[3] = {0xA1, 0xB2, 0xC3};
};
TYPED_TEST_SUITE(SendOwnership, Kinds, KindNames);

TYPED_TEST(SendOwnership, WithoutEchoTheRequestIsDestroyedOnceBySendsEnd) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    for (int i = 0; i < 3; ++i) {
        CCANRequest* request = this->ledger_.NewFrame(0x140 + i, 3, this->data_, char(i == 2));
        ASSERT_EQ(this->facade_->Send(request), QBX_OK);
        EXPECT_EQ(this->ledger_.Destructions(request), 1u) << "frame " << i;
    }
    EXPECT_EQ(this->ledger_.Live(), 0u);
    EXPECT_EQ(this->ledger_.DestroyedMoreThanOnce(), 0u);
}

TYPED_TEST(SendOwnership, AnEchoDeclinedByTheHookIsDestroyedOnce) {
    ASSERT_NO_FATAL_FAILURE(this->Start(QBX_SETUP_ECHO));
    CCANRequest* request = this->ledger_.NewFrame(0x150, 3, this->data_);
    ASSERT_EQ(this->facade_->Send(request), QBX_OK);
    ASSERT_TRUE(this->recorder_->WaitForFrames(1));
    EXPECT_EQ(this->recorder_->Frames()[0].direction, QBX_DIRECTION_TX);
    // The echo may come on a driver thread (the kernel gives the frame back
    // there): the dispatcher destroys the request once the hook returned.
    ASSERT_TRUE(this->ledger_.WaitForDestruction(request, qbx::test::kDeadline));
    EXPECT_EQ(this->ledger_.Destructions(request), 1u);
    EXPECT_EQ(this->ledger_.DestroyedMoreThanOnce(), 0u);
}

TYPED_TEST(SendOwnership, AnEchoKeptByTheHookBelongsToTheHook) {
    this->recorder_->KeepRequests();
    ASSERT_NO_FATAL_FAILURE(this->Start(QBX_SETUP_ECHO));
    CCANRequest* request = this->ledger_.NewFrame(0x160, 3, this->data_);
    ASSERT_EQ(this->facade_->Send(request), QBX_OK);
    ASSERT_TRUE(this->recorder_->WaitForFrames(1));
    EXPECT_EQ(this->ledger_.Destructions(request), 0u) << "the hook kept it: nobody else destroys it";
    this->facade_.reset();
    std::vector<std::unique_ptr<CCANRequest>> kept = this->recorder_->TakeKept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].get(), request) << "the hook holds the very request the application sent";
    EXPECT_EQ(kept[0]->direction, QBX_DIRECTION_TX);
    kept.clear();
    EXPECT_EQ(this->ledger_.Destructions(request), 1u);
    EXPECT_EQ(this->ledger_.Live(), 0u);
}

TEST(SendOwnershipWithoutDriver, ARefusedRequestStaysTheCallers) {
    RequestLedger ledger;
    uint8_t data[3] = {1, 2, 3};
    RecordingFacade facade("nodriver9");
    CCANRequest* request = ledger.NewFrame(0x170, 3, data);
    EXPECT_EQ(facade.Send(request), QBX_E_NOT_OPEN);
    EXPECT_EQ(ledger.Destructions(request), 0u);
    delete request;
    EXPECT_EQ(ledger.Destructions(request), 1u);
}

// The ledger itself: the rows above see a request destroyed twice.
TEST(RequestLedger, CountsARequestDestroyedTwice) {
    RequestLedger ledger;
    uint8_t byte = 1;
    CCANRequest* request = ledger.NewFrame(0x1, 1, &byte);
    CCANRequest* other = ledger.NewFrame(0x2, 1, &byte);
    EXPECT_EQ(ledger.Created(), 2u);
    EXPECT_EQ(ledger.Live(), 2u);
    delete request;
    delete request;   // what a facade does after a driver that deleted and answered -14
    delete other;
    EXPECT_EQ(ledger.Destructions(request), 2u);
    EXPECT_EQ(ledger.Destructions(other), 1u);
    EXPECT_EQ(ledger.DestroyedMoreThanOnce(), 1u);
    EXPECT_EQ(ledger.Live(), 0u);
}

}  // namespace
}  // namespace contract
