// pcap encoding: the file header, records of each kind of frame, and the
// writer on a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "log/pcap_writer.h"

namespace {

using qbx::log::LogFrame;
namespace pcap = qbx::log::pcap;

using Bytes = std::vector<uint8_t>;

// Compares encoded pcap bytes with bytes written out by hand, then runs the writer on a temporary
// file and reads it back. Make and MakeFd build the frames for two tables, one of classic and one
// of FD frames, and parameterized tests encode every row. The writer tests take frames and
// expected packets from the same tables by index, so adding or moving rows changes what they
// check. Both builders use one fixed time, which lets a single expected record header serve a
// whole table.
template <size_t N>
Bytes ToBytes(const uint8_t (&array)[N]) {
    return Bytes(array, array + N);
}

TEST(PcapWriter, FileHeaderIsLittleEndianWithTheSocketCanLinkType) {
    uint8_t header[pcap::kFileHeaderBytes];
    qbx::log::EncodePcapFileHeader(header);
    EXPECT_EQ(ToBytes(header), (Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0xFF, 0xFF, 0, 0, 227, 0, 0, 0}));
}

// The length is passed apart from the data, so a row can state a length that its data does not
// match, as the remote row does with length 3 and one byte. Data must fit into frame.data, since
// the copy has no bound of its own.
LogFrame Make(uint32_t id, bool ext, bool rtr, bool error, std::vector<uint8_t> data, uint8_t len) {
    LogFrame frame;
    frame.time = {1, 500000};
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    frame.error = error;
    frame.dlc = len;
    for (size_t i = 0; i < data.size(); ++i) frame.data[i] = data[i];
    return frame;
}

struct RecordRow {
    const char* name;
    LogFrame frame;
    Bytes packet;   // the 16 bytes after the record header
};

// The identifier is expected high byte first with the flags in its top bits: 0x80 for extended,
// 0x40 for remote, 0x20 for error. So 0x1FFFFFFF extended becomes 9F FF FF FF. The remote row
// keeps its length 3, but its data byte 0x55 must not reach the packet.
const RecordRow kRecords[] = {
    {"standard", Make(0x123, false, false, false, {0xDE, 0xAD, 0xBE, 0xEF}, 4),
     {0, 0, 0x01, 0x23, 4, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}},
    {"top standard, 8 bytes", Make(0x7FF, false, false, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8),
     {0, 0, 0x07, 0xFF, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"top extended, no data", Make(0x1FFFFFFF, true, false, false, {}, 0),
     {0x9F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"remote with a length", Make(0x123, false, true, false, {0x55}, 3),
     {0x40, 0, 0x01, 0x23, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"extended remote", Make(0x123, true, true, false, {}, 0),
     {0xC0, 0, 0x01, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"error frame", Make(0x040, false, false, true, {0, 0, 0, 0, 0, 0, 0x80, 0}, 8),
     {0x20, 0, 0, 0x40, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}},
};

class PcapRecords : public ::testing::TestWithParam<RecordRow> {};

TEST_P(PcapRecords, EncodeHeaderAndSocketCanFrame) {
    uint8_t record[pcap::kMaxRecordBytes];
    EXPECT_EQ(qbx::log::EncodePcapRecord(GetParam().frame, record), pcap::kRecordBytes);
    Bytes header(record, record + pcap::kRecordHeaderBytes);
    // The time {1, 500000} is stored low byte first: 500000 is 0x0007A120, hence 20 A1 07 00. The
    // two 16s are the packet's size, not the frame's data length.
    EXPECT_EQ(header, (Bytes{1, 0, 0, 0, 0x20, 0xA1, 0x07, 0, 16, 0, 0, 0, 16, 0, 0, 0}));
    Bytes packet(record + pcap::kRecordHeaderBytes, record + pcap::kRecordBytes);
    EXPECT_EQ(packet, GetParam().packet) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PcapRecords, ::testing::ValuesIn(kRecords));

// In CAN FD a DLC above 8 is no longer the byte count (12 bytes is DLC 9, 64 is 15), so the length
// goes through CanFdDlc. The data pattern wraps at 16: byte 15 is 0xFF, byte 16 is 0x10.
LogFrame MakeFd(uint32_t id, bool ext, bool brs, bool esi, unsigned len) {
    LogFrame frame = Make(id, ext, false, false, {}, 0);
    frame.fd = true;
    frame.brs = brs;
    frame.esi = esi;
    frame.dlc = qbx::CanFdDlc(len);
    for (unsigned i = 0; i < len; ++i) frame.data[i] = static_cast<uint8_t>(i * 0x11);
    return frame;
}

struct FdRecordRow {
    const char* name;
    LogFrame frame;
    Bytes head;   // can_id, length, flags, reserved: the packet's first 8 bytes
    unsigned len;
};

// The sixth byte is 0x04 in every row, plus 0x01 for BRS and 0x02 for ESI, so both together give
// 0x07. The fifth byte is the length in bytes, 12 or 64, not the DLC.
const FdRecordRow kFdRecords[] = {
    {"BRS, 12 bytes", MakeFd(0x123, false, true, false, 12), {0, 0, 0x01, 0x23, 12, 0x05, 0, 0}, 12},
    {"no flags, no data", MakeFd(0x123, false, false, false, 0), {0, 0, 0x01, 0x23, 0, 0x04, 0, 0}, 0},
    {"extended, ESI, 64 bytes", MakeFd(0x1FFFFFFF, true, false, true, 64), {0x9F, 0xFF, 0xFF, 0xFF, 64, 0x06, 0, 0}, 64},
    {"both flags, 8 bytes", MakeFd(0x7FF, false, true, true, 8), {0, 0, 0x07, 0xFF, 8, 0x07, 0, 0}, 8},
};

class PcapFdRecords : public ::testing::TestWithParam<FdRecordRow> {};

// A 72-byte SocketCAN FD frame after a record header that says 72.
TEST_P(PcapFdRecords, EncodeTheFdFrameLayout) {
    const FdRecordRow& row = GetParam();
    uint8_t record[pcap::kMaxRecordBytes];
    // The fill makes unwritten bytes visible: the zeros expected after row.len have to come from
    // the encoder, not from whatever the stack held.
    memset(record, 0xEE, sizeof record);
    ASSERT_EQ(qbx::log::EncodePcapRecord(row.frame, record), pcap::kFdRecordBytes);
    EXPECT_EQ(Bytes(record, record + pcap::kRecordHeaderBytes),
              (Bytes{1, 0, 0, 0, 0x20, 0xA1, 0x07, 0, 72, 0, 0, 0, 72, 0, 0, 0}));
    const uint8_t* packet = record + pcap::kRecordHeaderBytes;
    EXPECT_EQ(Bytes(packet, packet + 8), row.head) << row.name;
    Bytes data(packet + 8, packet + 72);
    Bytes expected(64, 0);
    for (unsigned i = 0; i < row.len; ++i) expected[i] = static_cast<uint8_t>(i * 0x11);
    EXPECT_EQ(data, expected) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PcapFdRecords, ::testing::ValuesIn(kFdRecords));

TEST(PcapWriter, FdAndClassicRecordsFollowEachOther) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The inner scope ends the writer before the file is read. The test still uses and closes
        // the file itself afterwards, so the writer must leave it open.
        qbx::log::PcapWriter writer(file);
        ASSERT_TRUE(writer.Write(kRecords[0].frame));
        ASSERT_TRUE(writer.Write(kFdRecords[2].frame));
        ASSERT_TRUE(writer.Write(kRecords[1].frame));
        ASSERT_TRUE(writer.Flush());
    }
    std::rewind(file);
    // One byte more than expected, so that surplus output shows: 24 + 2 * 32 + 88 is 176, and a
    // read that fills all 177 bytes fails the check below.
    Bytes all(pcap::kFileHeaderBytes + 2 * pcap::kRecordBytes + pcap::kFdRecordBytes + 1);
    const size_t got = std::fread(all.data(), 1, all.size(), file);
    std::fclose(file);
    ASSERT_EQ(got, all.size() - 1);
    const size_t fd = pcap::kFileHeaderBytes + pcap::kRecordBytes;
    EXPECT_EQ(all[fd + pcap::kOffCapturedLength], 72);
    EXPECT_EQ(Bytes(all.begin() + fd + pcap::kRecordHeaderBytes, all.begin() + fd + pcap::kRecordHeaderBytes + 8),
              kFdRecords[2].head);
    // Only correct if the FD record took its full 88 bytes: it starts at 56, the last record at
    // 144 and that record's packet at 160.
    const size_t last = fd + pcap::kFdRecordBytes + pcap::kRecordHeaderBytes;
    EXPECT_EQ(Bytes(all.begin() + last, all.begin() + last + 16), kRecords[1].packet);
}

TEST(PcapWriter, WritesTheHeaderThenOneRecordPerFrame) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        qbx::log::PcapWriter writer(file);
        // The 6 here and in the last check is the number of rows in kRecords and must change with
        // it.
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(writer.Write(kRecords[i % 6].frame));
        ASSERT_TRUE(writer.Flush());
        EXPECT_EQ(writer.FramesWritten(), 3000u);
    }
    std::rewind(file);
    Bytes all;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) all.insert(all.end(), chunk, chunk + got);
    std::fclose(file);
    ASSERT_EQ(all.size(), pcap::kFileHeaderBytes + 3000 * pcap::kRecordBytes);
    EXPECT_EQ(all[0], 0xD4);
    // The last packet starts at 24 + 2999 * 32 + 16 = 96008 and ends with the file at 96024. Row
    // 2999 % 6 is 5, the error frame.
    size_t last = pcap::kFileHeaderBytes + 2999 * pcap::kRecordBytes + pcap::kRecordHeaderBytes;
    EXPECT_EQ(Bytes(all.begin() + last, all.begin() + last + 16), kRecords[2999 % 6].packet);
}

}  // namespace
