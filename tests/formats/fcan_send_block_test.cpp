// The FullCAN send block codec: byte-exact blocks as rows, the refused length,
// and decoding back.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <qbxl2/result_codes.h>

#include "formats/fcan_send_block.h"

namespace {

using qbx::CanFrame;
using BlockBytes = std::array<uint8_t, qbx::fcan::kBlockSize>;

CanFrame Fields(uint32_t id, std::vector<uint8_t> data) {
    CanFrame f;
    f.id = id;
    f.dlc = uint8_t(data.size());
    for (size_t i = 0; i < data.size() && i < sizeof f.data; ++i) f.data[i] = data[i];
    return f;
}

struct BlockRow {
    const char* what;
    CanFrame fields;
    BlockBytes bytes;
};

// Each block holds the identifier in bytes 0 to 3, low byte first, so 0x123 becomes 23 01 00 00.
// The length follows in bytes 4 and 5, then the pair 1, 0, which is the same in each row, then
// data from byte 8.
const BlockRow kRows[] = {
    {"the worked example", Fields(0x123, {0x11, 0x22}),
     {0x23, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x11, 0x22, 0, 0, 0, 0, 0, 0}},
    {"no data", Fields(0x7FF, {}), {0xFF, 0x07, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"eight bytes, 29-bit identifier", Fields(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}),
     {0xFF, 0xFF, 0xFF, 0x1F, 8, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"all 32 identifier bits", Fields(0xA1B2C3D4, {0xEE}),
     {0xD4, 0xC3, 0xB2, 0xA1, 1, 0, 1, 0, 0xEE, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(FcanSendBlock, EncodesEachRowByteExact) {
    for (const BlockRow& row : kRows) {
        BlockBytes block;
        block.fill(0xAA);   // every byte must be written
        ASSERT_EQ(qbx::fcan::EncodeSendBlock(row.fields, block), QBX_OK) << row.what;
        EXPECT_EQ(block, row.bytes) << row.what;
    }
}

TEST(FcanSendBlock, BytesAfterLenAreZeroWhateverTheFieldsHold) {
    CanFrame f = Fields(0x10, {1, 2, 3, 4, 5, 6, 7, 8});
    f.dlc = 3;
    BlockBytes block;
    ASSERT_EQ(qbx::fcan::EncodeSendBlock(f, block), QBX_OK);
    EXPECT_EQ(block, (BlockBytes{0x10, 0, 0, 0, 3, 0, 1, 0, 1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(FcanSendBlock, ALengthAboveEightIsRefusedAndNothingIsWritten) {
    for (uint8_t len : {uint8_t(9), uint8_t(15), uint8_t(16), uint8_t(0xFF)}) {
        CanFrame f = Fields(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
        f.dlc = len;
        // The block sits inside a larger buffer: neither it nor its
        // neighbours change.
        std::array<uint8_t, 3 * qbx::fcan::kBlockSize> buffer;
        buffer.fill(0xAA);
        qbx::fcan::Block block(buffer.data() + qbx::fcan::kBlockSize, qbx::fcan::kBlockSize);
        EXPECT_EQ(qbx::fcan::EncodeSendBlock(f, block), QBX_E_INVALID_VALUE) << len;
        for (uint8_t b : buffer) ASSERT_EQ(b, 0xAA) << len;
    }
}

TEST(FcanSendBlock, DecodesWhatWasEncoded) {
    for (const BlockRow& row : kRows) {
        CanFrame out;
        ASSERT_TRUE(qbx::fcan::DecodeSendBlock(row.bytes, &out)) << row.what;
        EXPECT_EQ(out.id, row.fields.id) << row.what;
        ASSERT_EQ(out.dlc, row.fields.dlc) << row.what;
        for (unsigned i = 0; i < out.dlc; ++i) EXPECT_EQ(out.data[i], row.fields.data[i]) << row.what;
        for (unsigned i = out.dlc; i < sizeof out.data; ++i) EXPECT_EQ(out.data[i], 0) << row.what;
    }
}

TEST(FcanSendBlock, DecodingALengthAboveEightFailsAndLeavesTheFields) {
    BlockBytes block{0x23, 0x01, 0, 0, 9, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    CanFrame out = Fields(0x55, {0x66});
    EXPECT_FALSE(qbx::fcan::DecodeSendBlock(block, &out));
    EXPECT_EQ(out.id, 0x55u);
    EXPECT_EQ(out.dlc, 1);
    EXPECT_FALSE(qbx::fcan::DecodeSendBlock(block, nullptr));
}

TEST(FcanSendBlock, TheControlCodeIsTheWindowsCodeOfTheSendFunction) {
    EXPECT_EQ(qbx::fcan::kIoctlSendBlock, 0x22A430u);
}

}  // namespace
