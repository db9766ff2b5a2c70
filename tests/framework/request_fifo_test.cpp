// The frame FIFO: copies in, copies out, order, ownership and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <qbxl2/objects.h>
#include <qbxl2/requests.h>
#include <qbxl2/result_codes.h>

#include "framework/alloc_failure.h"
#include "framework/request_storage.h"

namespace {

// Fills the fields with values that mostly differ from one another, so a field that a copy leaves
// out or mixes up shows in ExpectSameFrame. The local byte array ends with this function; the
// frame keeps the bytes in its own dataArea.
std::unique_ptr<CCANRequest> MakeFrame(uint32_t id, uint8_t firstByte)
{
    unsigned char bytes[8] = {firstByte, 2, 3, 4, 5, 6, 7, 8};
    auto frame = std::make_unique<CCANRequest>(0, id, 1, 8, bytes, 1);
    frame->subType = 9;
    frame->number = 42;
    frame->direction = QBX_DIRECTION_TX;
    frame->year = 2004;
    frame->month = 3;
    frame->day = 15;
    frame->hour = 14;
    frame->minute = 5;
    frame->second = 9;
    frame->millisecond = 123;
    frame->microsecond = 456;
    return frame;
}

// Compares field by field. The data pointer is left out, as each request points to its own area
// and the addresses differ between equal frames.
void ExpectSameFrame(const CCANRequest& got, const CCANRequest& want)
{
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.subType, want.subType);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.len, want.len);
    EXPECT_EQ(got.ext, want.ext);
    EXPECT_EQ(got.rtr, want.rtr);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.millisecond, want.millisecond);
    EXPECT_EQ(got.microsecond, want.microsecond);
    // The whole area is compared, not just the first len bytes, so a copy must carry the unused
    // rest too.
    EXPECT_EQ(0, memcmp(got.dataArea, want.dataArea, sizeof got.dataArea));
}

TEST(RequestFifo, WriteThenReadGivesAnIndependentCopy)
{
    CCANRequestFifo fifo;
    auto source = MakeFrame(0x123, 0xA1);
    // Taken before the source is altered and destroyed below, as the reference for what was
    // written.
    const CCANRequest expected(*source);
    ASSERT_EQ(fifo.Write(source.get()), QBX_OK);
    EXPECT_EQ(fifo.GetSize(), 1u);
    // The FIFO must hold an object of its own; keeping the caller's pointer would dangle after the
    // reset below.
    EXPECT_NE(fifo.GetHead(), static_cast<CQBXObject*>(source.get()));

    // The stored copy does not depend on the source.
    source->dataArea[0] = 0x00;
    source->id = 7;
    source.reset();

    CCANRequest reader;
    ASSERT_EQ(fifo.Read(&reader), QBX_OK);
    ExpectSameFrame(reader, expected);
    // A plain member-by-member copy would leave this pointer on the stored request, which the FIFO
    // gives up on reading.
    EXPECT_EQ(reader.data, reader.dataArea);
    EXPECT_EQ(fifo.GetSize(), 0u);
    EXPECT_EQ(fifo.head, nullptr);
}

TEST(RequestFifo, ReadOnEmptyLeavesTheRequestUnchanged)
{
    CCANRequestFifo fifo;
    auto reader = MakeFrame(0x55, 0x66);
    const CCANRequest before(*reader);
    // The reader holds a filled frame, not a blank one, so that any write to it by the failed Read
    // would be noticed.
    EXPECT_EQ(fifo.Read(reader.get()), QBX_E_EMPTY);
    ExpectSameFrame(*reader, before);

    // One request can serve as source and then as destination, since Write keeps no tie to it.
    ASSERT_EQ(fifo.Write(reader.get()), QBX_OK);
    ASSERT_EQ(fifo.Read(reader.get()), QBX_OK);
    EXPECT_EQ(fifo.Read(reader.get()), QBX_E_EMPTY);
}

TEST(RequestFifo, ReadsInTheOrderWritten)
{
    CCANRequestFifo fifo;
    // The first data byte is derived from the id (0x200 >> 8 = 2), so an id paired with another
    // frame's data is caught as well.
    const uint32_t ids[] = {0x100, 0x200, 0x300};
    for (uint32_t id : ids)
        ASSERT_EQ(fifo.Write(MakeFrame(id, uint8_t(id >> 8)).get()), QBX_OK);
    for (uint32_t id : ids) {
        // A fresh reader for each pass, so that no value can be left over from the previous frame.
        CCANRequest reader;
        ASSERT_EQ(fifo.Read(&reader), QBX_OK);
        EXPECT_EQ(reader.id, id);
        EXPECT_EQ(reader.dataArea[0], uint8_t(id >> 8));
    }
    CCANRequest reader;
    EXPECT_EQ(fifo.Read(&reader), QBX_E_EMPTY);
}

// The copies still held are destroyed with the FIFO (the leak checker of the
// address-sanitizer build would report them otherwise).
TEST(RequestFifo, DestroyedWithContents)
{
    // Held by pointer so that the FIFO can be destroyed at a chosen point, with three copies
    // inside.
    auto fifo = std::make_unique<CCANRequestFifo>();
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_EQ(fifo->Write(MakeFrame(id, 0).get()), QBX_OK);
    EXPECT_EQ(fifo->GetSize(), 3u);
    fifo.reset();
}

TEST(RequestFifo, NullRequests)
{
    CCANRequestFifo fifo;
    EXPECT_EQ(fifo.Write(nullptr), QBX_E_NULL_POINTER);
    EXPECT_EQ(fifo.GetSize(), 0u);
    ASSERT_EQ(fifo.Write(MakeFrame(1, 0).get()), QBX_OK);
    // The null check comes before anything is taken out: the stored frame is still there after the
    // failed Read.
    EXPECT_EQ(fifo.Read(nullptr), QBX_E_NULL_POINTER);
    EXPECT_EQ(fifo.GetSize(), 1u);
}

// Allocation 0 is the copy, allocation 1 its link; either failing stores
// nothing. The copy reaches the heap only when the thread's request cache is
// empty, so the blocks that earlier tests left in it are taken first (and
// held until the end).
class RequestFifoNoMemory : public ::testing::TestWithParam<int> {};

TEST_P(RequestFifoNoMemory, StoresNothing)
{
    CCANRequestFifo fifo;
    // One frame is stored beforehand to show that a failed Write leaves earlier contents readable.
    ASSERT_EQ(fifo.Write(MakeFrame(1, 0x11).get()), QBX_OK);
    auto frame = MakeFrame(2, 0x22);
    std::vector<std::unique_ptr<CCANRequest>> cached;
    // Each new request takes a block from the cache, and keeping it in the vector stops it from
    // going back. At zero, the copy made by Write has to allocate.
    while (qbx::CachedRequestBlocks() > 0)
        cached.push_back(std::make_unique<CCANRequest>());
    {
        // With 0 the copy itself fails; with 1 the copy succeeds and its link fails.
        qbx::test::NothrowFailure failure(GetParam());
        EXPECT_EQ(fifo.Write(frame.get()), QBX_E_NO_MEMORY);
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(fifo.GetSize(), 1u);
    CCANRequest reader;
    ASSERT_EQ(fifo.Read(&reader), QBX_OK);
    EXPECT_EQ(reader.id, 1u);
    // Exactly one frame comes out, so the second was not stored in part.
    EXPECT_EQ(fifo.Read(&reader), QBX_E_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(CopyOrLink, RequestFifoNoMemory, ::testing::Values(0, 1));

}  // namespace
