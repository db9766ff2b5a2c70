// The USB link's frame stream: 30-byte frames cut from the bytes, the resync
// run of thirty 0xFF bytes, records from frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/usb_frame_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qbx::usb::FrameAssembler;

// Builds a 30-byte frame with the kind in byte 0 and the mark in byte 4. The closing 0xFF adds to
// a resync run behind it: Frame then Resync puts 31 such bytes in a row.
Bytes Frame(uint8_t kind, uint8_t mark) {
    Bytes frame(30, 0);
    frame[0] = kind;
    frame[4] = mark;
    frame[29] = 0xFF;   // a frame may end in 0xFF bytes
    return frame;
}
Bytes Resync() { return Bytes(30, 0xFF); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What one Feed delivered: each frame's mark, -1 for a resync.
std::vector<int> Feed(FrameAssembler& frames, const Bytes& bytes) {
    std::vector<int> seen;
    frames.Feed(bytes.data(), bytes.size(), [&](const uint8_t* frame) {
        // The sink gets a null pointer for a resync. Marks are bytes, 0 to 255, so -1 cannot be
        // mistaken for one.
        seen.push_back(frame ? frame[4] : -1);
        return true;
    });
    return seen;
}

TEST(UsbFrameStream, CutsThirtyBytePiecesAndHoldsTheRest) {
    FrameAssembler frames;
    const Bytes stream = Cat({Frame(1, 1), Frame(1, 2), Frame(2, 3)});
    // 95 - 30 = 65 bytes: two whole frames and the first 5 bytes of the third, which stay held
    // until the next Feed.
    EXPECT_EQ(Feed(frames, Bytes(stream.begin(), stream.begin() + 95 - 30)), (std::vector<int>{1, 2}));
    EXPECT_EQ(frames.Held(), 5u);
    EXPECT_EQ(Feed(frames, Bytes(stream.begin() + 65, stream.end())), (std::vector<int>{3}));
    EXPECT_EQ(frames.Held(), 0u);
}

TEST(UsbFrameStream, AResyncFrameIsNoFrameButReported) {
    FrameAssembler frames;
    // Two resyncs in a row, behind a frame that ends in 0xFF, make one run of 61 bytes and one
    // report.
    EXPECT_EQ(Feed(frames, Cat({Resync(), Frame(1, 7), Resync(), Resync(), Frame(16, 8)})),
              (std::vector<int>{-1, 7, -1, 8}));
}

TEST(UsbFrameStream, ThirtyFFBytesRealignAStreamThatStartedMidFrame) {
    FrameAssembler frames;
    const Bytes tail(13, 0x00);
    // 13 + 30 = 43 bytes give one piece of 30, cut across the tail and the frame, and leave 13
    // held.
    EXPECT_EQ(Feed(frames, Cat({tail, Frame(1, 1)})).size(), 1u) << "one misaligned piece";
    EXPECT_EQ(frames.Held(), 13u);
    // Held bytes may still come out as a misaligned piece before the resync, so just the last
    // three deliveries are checked.
    const std::vector<int> after = Feed(frames, Cat({Resync(), Frame(1, 2), Frame(1, 3)}));
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(std::vector<int>(after.end() - 3, after.end()), (std::vector<int>{-1, 2, 3}));
    EXPECT_EQ(frames.Held(), 0u);
}

TEST(UsbFrameStream, LongerRunsOfFFAreOneResync) {
    FrameAssembler frames;
    // The 17 bytes beyond the first thirty must not be cut into the frame, whose first byte is 1.
    EXPECT_EQ(Feed(frames, Cat({Bytes(47, 0xFF), Frame(1, 4)})), (std::vector<int>{-1, 4}));
}

TEST(UsbFrameStream, ASinkReturningFalseStopsAtOnce) {
    FrameAssembler frames;
    const Bytes stream = Cat({Frame(1, 1), Frame(1, 2)});
    int calls = 0;
    // The sink refuses its first frame. The result, 30 of 60 bytes, counts that frame as consumed.
    EXPECT_EQ(frames.Feed(stream.data(), stream.size(), [&](const uint8_t*) { return ++calls < 1; }), 30u);
    EXPECT_EQ(calls, 1);
}

TEST(UsbFrameStream, ARecordFromAFrameHasBytes30And31Zero) {
    Bytes frame(30, 0xAB);
    uint8_t record[32];
    // The 0x55 fill proves that the two zeros at the end are written and not just left over.
    std::fill(record, record + 32, 0x55);
    qbx::usb::RecordFromFrame(frame.data(), record);
    EXPECT_EQ(Bytes(record, record + 30), frame);
    EXPECT_EQ(record[30], 0);
    EXPECT_EQ(record[31], 0);
    uint8_t resync[30] = {};
    qbx::usb::FillResyncFrame(resync);
    EXPECT_TRUE(qbx::usb::IsResyncFrame(resync));
    // One other byte, even the last, is enough to make it no resync.
    resync[29] = 0;
    EXPECT_FALSE(qbx::usb::IsResyncFrame(resync));
}

}  // namespace
