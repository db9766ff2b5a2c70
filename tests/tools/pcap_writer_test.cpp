// pcap encoding: the file header, records of each kind of frame, and the
// writer on a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "log/pcap_writer.h"

namespace {

using qbx::log::LogFrame;
namespace pcap = qbx::log::pcap;

using Bytes = std::vector<uint8_t>;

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
    uint8_t record[pcap::kRecordBytes];
    qbx::log::EncodePcapRecord(GetParam().frame, record);
    Bytes header(record, record + pcap::kRecordHeaderBytes);
    EXPECT_EQ(header, (Bytes{1, 0, 0, 0, 0x20, 0xA1, 0x07, 0, 16, 0, 0, 0, 16, 0, 0, 0}));
    Bytes packet(record + pcap::kRecordHeaderBytes, record + pcap::kRecordBytes);
    EXPECT_EQ(packet, GetParam().packet) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PcapRecords, ::testing::ValuesIn(kRecords));

TEST(PcapWriter, WritesTheHeaderThenOneRecordPerFrame) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        qbx::log::PcapWriter writer(file);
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
    size_t last = pcap::kFileHeaderBytes + 2999 * pcap::kRecordBytes + pcap::kRecordHeaderBytes;
    EXPECT_EQ(Bytes(all.begin() + last, all.begin() + last + 16), kRecords[2999 % 6].packet);
}

}  // namespace
