// The object list: order, indexes, lookups, removal and the out-of-memory path.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include <qbxl2/objects.h>
#include <qbxl2/requests.h>
#include <qbxl2/result_codes.h>

#include "framework/alloc_failure.h"

namespace {

// An object that counts its destructions: lists must never destroy objects.
struct Counted : CQBXObject {
    // The counter lives outside the object, so it can still be read after the object is gone.
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

// The two vectors run in parallel: objects[i] and indexes[i] come from the same link.
struct Snapshot {
    std::vector<CQBXObject*> objects;
    std::vector<uint32_t> indexes;
};

// Walks the links forward, checking the backward links and the count.
Snapshot Walk(CQBXObjectList& list)
{
    Snapshot s;
    // Starting from null also checks that the head has no predecessor.
    __object_list_member* prev = nullptr;
    for (__object_list_member* link = list.head; link != nullptr; link = link->next) {
        EXPECT_EQ(link->prev, prev);
        s.objects.push_back(link->object);
        s.indexes.push_back(link->index);
        prev = link;
    }
    // A link lost from the chain, or a count not kept up to date, shows as a difference here, so
    // tests that call Walk after a change check the structure as well as the contents.
    EXPECT_EQ(list.count, s.objects.size());
    EXPECT_EQ(list.GetSize(), s.objects.size());
    return s;
}

class ObjectList : public ::testing::Test {
protected:
    // A failed ASSERT leaves just this helper; the calling test runs on with a shorter list.
    void AddXYZ()
    {
        ASSERT_EQ(list.Add(&x), QBX_OK);
        ASSERT_EQ(list.Add(&y), QBX_OK);
        ASSERT_EQ(list.Add(&z), QBX_OK);
    }

    CQBXObject x, y, z, unlisted;
    // Declared after the objects, so the list is destroyed first, while the objects it points to
    // still exist.
    CQBXObjectList list;
};

TEST_F(ObjectList, StartsEmpty)
{
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    // On an empty list the removals report QBX_E_EMPTY, while the lookups answer with null.
    EXPECT_EQ(list.RemoveHead(), QBX_E_EMPTY);
    EXPECT_EQ(list.Remove(&x), QBX_E_EMPTY);
    EXPECT_EQ(list.Search(&x), nullptr);
    EXPECT_EQ(list.GetNext(&x), nullptr);
}

TEST_F(ObjectList, AddKeepsOrderAndNumbersLinks)
{
    AddXYZ();
    EXPECT_EQ(list.GetHead(), &x);
    EXPECT_EQ(list.GetNext(&x), &y);
    EXPECT_EQ(list.GetNext(&y), &z);
    EXPECT_EQ(list.GetNext(&z), nullptr);
    EXPECT_EQ(list.GetSize(), 3u);
    const Snapshot s = Walk(list);
    EXPECT_EQ(s.objects, (std::vector<CQBXObject*>{&x, &y, &z}));
    EXPECT_EQ(s.indexes, (std::vector<uint32_t>{0, 1, 2}));
    // Search returns the link that holds the object, not the object, hence the comparison with
    // head->next.
    EXPECT_EQ(list.Search(&y), list.head->next);
}

TEST_F(ObjectList, UnlistedObjectIsNotFound)
{
    AddXYZ();
    EXPECT_EQ(list.Search(&unlisted), nullptr);
    EXPECT_EQ(list.GetNext(&unlisted), nullptr);
    // An object that is not in the list gives the same code as an empty list, so a caller cannot
    // tell the two cases apart by the result.
    EXPECT_EQ(list.Remove(&unlisted), QBX_E_EMPTY);
    EXPECT_EQ(Walk(list).objects, (std::vector<CQBXObject*>{&x, &y, &z}));
}

TEST_F(ObjectList, RemoveHeadThenRemoveLeavesTail)
{
    AddXYZ();
    ASSERT_EQ(list.RemoveHead(), QBX_OK);
    EXPECT_EQ(list.GetHead(), &y);
    // The new head must drop its pointer to the removed link, or a backward walk would reach freed
    // memory.
    EXPECT_EQ(list.head->prev, nullptr);
    ASSERT_EQ(list.Remove(&y), QBX_OK);
    const Snapshot s = Walk(list);
    EXPECT_EQ(s.objects, std::vector<CQBXObject*>{&z});
    // Removal does not renumber: z was added as the third object and keeps index 2 although it is
    // now alone.
    EXPECT_EQ(s.indexes, std::vector<uint32_t>{2});
    EXPECT_EQ(list.head->prev, nullptr);
}

TEST_F(ObjectList, RemoveMiddleJoinsNeighbours)
{
    AddXYZ();
    ASSERT_EQ(list.Remove(&y), QBX_OK);
    // Walk also checks that z's backward link now leads to x, which the forward order alone would
    // not show.
    EXPECT_EQ(Walk(list).objects, (std::vector<CQBXObject*>{&x, &z}));
    EXPECT_EQ(list.GetNext(&x), &z);
}

TEST_F(ObjectList, RemoveLastClearsItsPredecessorsNext)
{
    AddXYZ();
    ASSERT_EQ(list.Remove(&z), QBX_OK);
    EXPECT_EQ(Walk(list).objects, (std::vector<CQBXObject*>{&x, &y}));
    // y must become a proper end of the chain; GetNext would otherwise follow a link that no
    // longer exists.
    EXPECT_EQ(list.GetNext(&y), nullptr);
}

TEST_F(ObjectList, DuplicatesAnswerFromTheFirstLink)
{
    ASSERT_EQ(list.Add(&x), QBX_OK);
    ASSERT_EQ(list.Add(&y), QBX_OK);
    ASSERT_EQ(list.Add(&x), QBX_OK);
    ASSERT_EQ(list.Add(&z), QBX_OK);
    EXPECT_EQ(list.GetSize(), 4u);
    // Lookups by object stop at the first match. With x, y, x, z the second x cannot be reached
    // through Search or GetNext while the first is listed.
    EXPECT_EQ(list.Search(&x), list.head);
    EXPECT_EQ(list.GetNext(&x), &y);
    ASSERT_EQ(list.Remove(&x), QBX_OK);    // the first occurrence
    const Snapshot s = Walk(list);
    EXPECT_EQ(s.objects, (std::vector<CQBXObject*>{&y, &x, &z}));
    EXPECT_EQ(s.indexes, (std::vector<uint32_t>{1, 2, 3}));
    // With the first x gone, the answer comes from the second one, whose successor is z instead of
    // y.
    EXPECT_EQ(list.GetNext(&x), &z);
}

// A new link takes the index of the last link plus one, not the count. After the RemoveHead below,
// one link is left with index 1, so z gets 2 where the count would give 1. Indexes therefore rise
// along the list but may start above 0.
TEST_F(ObjectList, IndexFollowsTheCurrentLastLink)
{
    AddXYZ();
    ASSERT_EQ(list.Remove(&z), QBX_OK);
    ASSERT_EQ(list.Remove(&y), QBX_OK);
    ASSERT_EQ(list.Add(&y), QBX_OK);    // after x (index 0): index 1 again
    EXPECT_EQ(Walk(list).indexes, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(list.RemoveHead(), QBX_OK);
    ASSERT_EQ(list.Add(&z), QBX_OK);    // after y (index 1)
    EXPECT_EQ(Walk(list).indexes, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(list.RemoveHead(), QBX_OK);
    ASSERT_EQ(list.RemoveHead(), QBX_OK);
    EXPECT_EQ(list.head, nullptr);
    ASSERT_EQ(list.Add(&x), QBX_OK);    // empty again: index 0
    EXPECT_EQ(Walk(list).indexes, std::vector<uint32_t>{0});
}

TEST_F(ObjectList, AddWithoutMemoryLeavesListUnchanged)
{
    {
        // The inner scope ends the failure switch before the list is used again; the later Add
        // calls need their links.
        qbx::test::NothrowFailure failure(0);
        EXPECT_EQ(list.Add(&x), QBX_E_NO_MEMORY);
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0u);
    AddXYZ();
    {
        qbx::test::NothrowFailure failure(0);
        // The same failure with three links present: the existing chain and its count must stay as
        // they were, which Walk confirms.
        EXPECT_EQ(list.Add(&unlisted), QBX_E_NO_MEMORY);
    }
    EXPECT_EQ(Walk(list).objects, (std::vector<CQBXObject*>{&x, &y, &z}));
}

TEST(ObjectListOwnership, ListsNeverDestroyTheirObjects)
{
    // Declared before a and b, because their destructors still write to it when the test ends.
    int destroyed = 0;
    Counted a(&destroyed), b(&destroyed);
    {
        CQBXObjectList list;
        list.Add(&a);
        list.Add(&b);
        // a is listed twice, so after the two removals one link to it is left for the list's
        // destructor to deal with.
        list.Add(&a);
        list.RemoveHead();
        list.Remove(&b);
    }
    {
        CRuleList rules;
        rules.Add(&a);
        CRequestList requests;
        requests.Add(&b);
    }
    // Read while a and b are still alive; their own destructors count up only afterwards.
    EXPECT_EQ(destroyed, 0);
}

// A copied list would share its links with the source.
TEST(ObjectListOwnership, ListsCannotBeCopied)
{
    // These checks are made at compile time: a class that became copyable would stop the build,
    // not fail a run.
    static_assert(!std::is_copy_constructible<CQBXObjectList>::value, "list copy");
    static_assert(!std::is_copy_assignable<CQBXObjectList>::value, "list assignment");
    static_assert(!std::is_copy_constructible<CRequestList>::value, "request list copy");
    static_assert(!std::is_copy_constructible<CRuleList>::value, "rule list copy");
    static_assert(!std::is_copy_constructible<CCANRequestFifo>::value, "FIFO copy");
    static_assert(!std::is_copy_assignable<CCANRequestFifo>::value, "FIFO assignment");
    SUCCEED();
}

TEST(RequestList, GetHeadIgnoresTheType)
{
    CRequestList list;
    EXPECT_EQ(list.GetHead(QBX_REQUEST_CAN), nullptr);
    CErrRequest error;
    CCANRequest frame;
    list.Add(&error);
    list.Add(&frame);
    // The error request was added first and is returned even when a CAN request is asked for, so a
    // caller must check the type of what it gets before casting.
    EXPECT_EQ(list.GetHead(QBX_REQUEST_CAN), &error);
    EXPECT_EQ(list.GetHead(QBX_REQUEST_AUTOBAUD), &error);
    EXPECT_EQ(list.GetHead(), static_cast<CQBXObject*>(&error));
}

}  // namespace
