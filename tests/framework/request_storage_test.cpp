// The request classes' storage: blocks reused on a thread, requests destroyed
// on another thread than the one that made them, the bound on what a thread
// keeps, and derived classes larger than a block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <qbxl2/requests.h>

#include "framework/request_storage.h"

namespace {

// A class of an application that adds more than the block's spare room.
class LargeRequest : public CCANRequest {
public:
    LargeRequest() : CCANRequest(0) { std::memset(extra, 0x5A, sizeof extra); }
    unsigned char extra[4096];
};

TEST(RequestStorage, ABlockGivenBackIsUsedForTheNextRequestOfTheThread) {
    CCANRequest* first = new CCANRequest(0);
    void* const where = first;
    delete first;
    CErrRequest* next = new CErrRequest(0);
    EXPECT_EQ(static_cast<void*>(next), where);
    EXPECT_EQ(next->type, QBX_REQUEST_ERROR);
    delete next;
}

TEST(RequestStorage, RequestsMadeOnOneThreadAreDestroyedOnAnother) {
    constexpr int kCount = 200;
    std::vector<CCANRequest*> made;
    std::thread maker([&] {
        for (int i = 0; i < kCount; ++i) {
            unsigned char data[8] = {uint8_t(i), 2, 3, 4, 5, 6, 7, 8};
            made.push_back(new (std::nothrow) CCANRequest(0, 0x100 + i, 0, 8, data, 0));
        }
    });
    maker.join();
    ASSERT_EQ(made.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_NE(made[i], nullptr);
        EXPECT_EQ(made[i]->id, uint32_t(0x100 + i));
        EXPECT_EQ(made[i]->dataArea[0], uint8_t(i));
        delete made[i];
    }
}

TEST(RequestStorage, AThreadThatOnlyDestroysKeepsABoundedNumberOfBlocks) {
    std::vector<CRequest*> made;
    for (int i = 0; i < 10 * qbx::kCachedRequestBlocks; ++i) made.push_back(new CStatusRequest(0));
    int kept = -1;
    std::thread destroyer([&] {
        for (CRequest* r : made) delete r;
        kept = qbx::CachedRequestBlocks();
    });
    destroyer.join();
    EXPECT_EQ(kept, qbx::kCachedRequestBlocks);
}

TEST(RequestStorage, ALargerDerivedClassGetsStorageOfItsOwnSize) {
    std::unique_ptr<CRequest> large(new LargeRequest);
    const int before = qbx::CachedRequestBlocks();
    EXPECT_EQ(static_cast<LargeRequest*>(large.get())->extra[4095], 0x5A);
    large.reset();
    // Not a block of the cache's size: it goes back to the heap.
    EXPECT_EQ(qbx::CachedRequestBlocks(), before);
}

TEST(RequestStorage, ArraysAndPlacementStillWork) {
    std::unique_ptr<CCANRequest[]> many(new CCANRequest[3]);
    many[2].id = 7;
    EXPECT_EQ(many[2].id, 7u);
    alignas(CCANRequest) unsigned char room[sizeof(CCANRequest)];
    CCANRequest* placed = new (room) CCANRequest(0);
    EXPECT_EQ(placed->type, QBX_REQUEST_CAN);
    placed->~CCANRequest();
}

}  // namespace
