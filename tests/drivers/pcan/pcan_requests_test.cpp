// ConvertRequest and CreateRequest of the PeliCAN driver: records to requests
// and back, without a device.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/pcan_device.h>

#include "formats/pcan_record_layout.h"
#include "support/clock_control.h"
#include "support/frames.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RecordArray = qbx::test::RecordBytes;

using qbx::test::MakeRecord;

// Opens the protected conversions to the tests.
class ConvertingDevice : public CPCANDevice {
public:
    // The base constructor takes a non-const char*, hence the cast on the literal. The null second
    // argument is the parent device, so these conversions run with no facade behind them.
    ConvertingDevice() : CPCANDevice(const_cast<char*>("mpcan_requests_test"), nullptr) {}
    using CPCANDevice::ConvertRequest;
    using CPCANDevice::CreateRequest;
};

// The record is taken by value, so the conversion works on a non-const copy that dies when this
// function returns. The tests read the result afterwards, so a request must carry its own data and
// not point into the record. The caller owns the request; the pointer is null when the record's
// kind is unknown.
std::unique_ptr<CRequest> Create(ConvertingDevice& device, RecordArray record) {
    return std::unique_ptr<CRequest>(device.CreateRequest(record.data()));
}

// ---- ConvertRequest ---------------------------------------------------------

struct ConvertRow {
    const char* name;
    uint32_t id;
    uint8_t ext, rtr;
    char len;
    Bytes data;
    // Only the leading bytes need listing, because the test requires 0 in every byte after them.
    Bytes expected;     // record bytes 0.. of a zeroed record
};

class ConvertRequestRows : public ::testing::TestWithParam<ConvertRow> {};

TEST_P(ConvertRequestRows, FillsTheRecord) {
    const ConvertRow& row = GetParam();
    ConvertingDevice device;
    Bytes data = row.data;
    // Rows list only the bytes they use, or none at all; padding gives the constructor a full
    // eight-byte buffer whatever the row's length.
    data.resize(8);
    // The remote flag comes before the length and the extended flag comes last; swapping the two
    // would still compile.
    CCANRequest request(0, row.id, char(row.rtr), row.len, data.data(), char(row.ext));
    RecordArray record = MakeRecord({});
    ASSERT_EQ(device.ConvertRequest(record.data(), &request), 0);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + row.expected.size()), row.expected);
    for (size_t i = row.expected.size(); i < record.size(); ++i) EXPECT_EQ(record[i], 0) << i;
}

// In extended_two_bytes, byte 1 is 0x82: 0x80 for extended plus length 2. The identifier
// 0x18FEF100 follows from byte 4, low byte first, as 00 F1 FE 18, and the data starts at byte 8.
// The remote row shows 0x40 as the remote flag.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConvertRequestRows,
    ::testing::Values(
        // Byte 0 is left to the caller.
        ConvertRow{"standard_remote_7ff", 0x7FF, 0, 1, 0, {}, {0x00, 0x40, 0, 0, 0xFF, 0x07, 0, 0}},
        ConvertRow{"extended_two_bytes", 0x18FEF100, 1, 0, 2, {0xAB, 0xCD},
                   {0x00, 0x82, 0, 0, 0x00, 0xF1, 0xFE, 0x18, 0xAB, 0xCD}},
        ConvertRow{"standard_eight_bytes", 0x123, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8},
                   {0x00, 0x08, 0, 0, 0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertRequest, RefusesALengthAboveEightAndLeavesTheRecord) {
    ConvertingDevice device;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The request is built with a valid 8 and the length overwritten afterwards. Values above 15
    // catch a check made after masking: the low four bits of 24 are 8, which would pass, and 200
    // is 0xC8, which would read as both flags plus length 8.
    for (uint16_t len : {9, 15, 24, 63, 64, 200}) {
        CCANRequest request(0, 0x100, 0, 8, data, 0);
        request.len = len;
        // A record with guard bytes around it: nothing may be written anywhere.
        std::array<uint8_t, 3 * qbx::pcan::kRecordSize> area;
        area.fill(0xCC);
        // The record is the middle third of the area, so a write before or after it hits a guard
        // byte as surely as one inside it.
        EXPECT_EQ(device.ConvertRequest(area.data() + qbx::pcan::kRecordSize, &request), -16) << len;
        for (uint8_t b : area) ASSERT_EQ(b, 0xCC) << len;
    }
}

// The 0xCC fill makes any write visible, even a write of zeros.
TEST(ConvertRequest, NullRequestGivesMinus5) {
    ConvertingDevice device;
    RecordArray record = MakeRecord({}, 0xCC);
    EXPECT_EQ(device.ConvertRequest(record.data(), nullptr), -5);
    EXPECT_EQ(record, MakeRecord({}, 0xCC));
}

// ---- CreateRequest: message records -----------------------------------------

const Bytes kExtRecord = {0x01, 0x88, 0x00, 0x00, 0x78, 0x56, 0x34, 0x00, 0x11, 0x22, 0x33,
                          0x44, 0x55, 0x66, 0x77, 0x88, 0xE8, 0x03, 0x00, 0x00};

TEST(CreateRequest, MessageRecordGivesAFrameStampedWithTheBoardTime) {
    // The driver is made at a whole second.
    qbx::test::ControlledClock clock(int64_t{1706745598} * 1000000, 42000000);
    // The clock has to be in place before the device exists, because board times are counted from
    // the moment of construction.
    ConvertingDevice device;
    auto request = Create(device, MakeRecord(kExtRecord));
    ASSERT_TRUE(request);
    // Stops the test on a wrong type, since the cast below is only valid for a CAN request.
    ASSERT_EQ(request->type, 1);
    auto* frame = static_cast<CCANRequest*>(request.get());
    EXPECT_EQ(frame->id, 0x345678u);
    EXPECT_EQ(frame->len, 8);
    EXPECT_EQ(frame->ext, 1);
    EXPECT_EQ(frame->rtr, 0);
    EXPECT_EQ(Bytes(frame->dataArea, frame->dataArea + 8),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    // 1000 us after the driver's start: one millisecond, microsecond 0, and the
    // calendar fields of the start time.
    EXPECT_EQ(frame->millisecond, 1);
    EXPECT_EQ(frame->microsecond, 0);
    qbx::os::LocalTime start{};
    ASSERT_TRUE(qbx::os::ToLocalTime(device.startTime, &start));
    EXPECT_EQ(frame->second, start.second);
    EXPECT_EQ(frame->minute, start.minute);
    EXPECT_EQ(frame->year, start.year);
    EXPECT_EQ(qbx::test::StampMicroseconds(*frame), int64_t{1706745598} * 1000000 + 1000);
}

// The start lies 826500 us into its second and the record adds 1000, giving 827500: millisecond
// 827 and microsecond 500. A start time cut to whole seconds or milliseconds would fail here,
// though not in the test above.
TEST(CreateRequest, BoardTimeCountsFromTheDriversConstructionToTheMicrosecond) {
    qbx::test::ControlledClock clock(int64_t{1706745598} * 1000000 + 826500, 42000000);
    ConvertingDevice device;
    auto request = Create(device, MakeRecord(kExtRecord));   // 1000 us
    ASSERT_TRUE(request);
    EXPECT_EQ(request->millisecond, 827);
    EXPECT_EQ(request->microsecond, 500);
    EXPECT_EQ(qbx::test::StampMicroseconds(*request), int64_t{1706745598} * 1000000 + 827500);
}

TEST(CreateRequest, FrameInfoBytes) {
    struct Row { uint8_t info; unsigned ext, rtr, len; };
    // Bit 0x80 is extended, 0x40 is remote and the low four bits are the length, so 0xC3 gives 1,
    // 1 and 3. The remote rows expect data bytes to be copied too.
    const Row rows[] = {{0x48, 0, 1, 8}, {0x0F, 0, 0, 15}, {0xC3, 1, 1, 3}, {0x00, 0, 0, 0}};
    ConvertingDevice device;
    for (const Row& row : rows) {
        Bytes bytes = kExtRecord;
        bytes[1] = row.info;
        // The 0x5A fill matters for length 15: data then runs from byte 8 to 22, which is eight
        // data bytes, four time bytes and three fill bytes.
        RecordArray record = MakeRecord(bytes, 0x5A);
        auto request = Create(device, record);
        ASSERT_TRUE(request);
        auto* frame = static_cast<CCANRequest*>(request.get());
        EXPECT_EQ(frame->ext, row.ext) << int(row.info);
        EXPECT_EQ(frame->rtr, row.rtr) << int(row.info);
        // Must stop on failure, because the row's length bounds the comparison that follows.
        ASSERT_EQ(frame->len, row.len) << int(row.info);
        // As many bytes as the code says, from byte 8 on: with 15 the time bytes
        // and what follows them appear as data.
        EXPECT_EQ(Bytes(frame->dataArea, frame->dataArea + row.len),
                  Bytes(record.begin() + 8, record.begin() + 8 + row.len));
    }
}

TEST(CreateRequest, NegativeBoardTimeMeansNow) {
    ConvertingDevice device;
    Bytes bytes = kExtRecord;
    // Bytes 16 to 19 hold the board time; all 0xFF reads as -1 when signed.
    bytes[16] = bytes[17] = bytes[18] = bytes[19] = 0xFF;
    auto request = Create(device, MakeRecord(bytes));
    ASSERT_TRUE(request);
    qbx::os::LocalTime now{};
    ASSERT_TRUE(qbx::os::ToLocalTime(qbx::os::CalendarTime(), &now));
    EXPECT_EQ(request->year, now.year);
    EXPECT_GE(request->millisecond, 0);
    EXPECT_LT(request->millisecond, 1000);
}

// ---- CreateRequest: error records and replies -------------------------------

struct CreateRow {
    const char* name;
    Bytes record;
    uint16_t type, subType;
    // An empty list leaves the data unchecked.
    Bytes data;             // expected leading data bytes
};

class CreateRequestRows : public ::testing::TestWithParam<CreateRow> {};

TEST_P(CreateRequestRows, GivesTypeSubtypeAndData) {
    const CreateRow& row = GetParam();
    ConvertingDevice device;
    // The 0xEE fill exposes bytes copied from beyond those a row lists, as where state_report
    // expects two trailing zeros.
    auto request = Create(device, MakeRecord(row.record, 0xEE));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, row.type);
    EXPECT_EQ(request->subType, row.subType);
    EXPECT_EQ(Bytes(request->dataArea, request->dataArea + row.data.size()), row.data);
}

// The bus error row moves record byte 3 (0x55) to data byte 6, while the state report is copied
// straight from byte 1. The status reply copies 14 bytes from byte 3, so 0x77 in byte 17 must not
// appear. Unrecognised error codes, commands and query kinds still give a request, with subtype 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CreateRequestRows,
    ::testing::Values(
        CreateRow{"bus_error", {0x02, 0x10, 0x02, 0x55, 0x08, 0x00, 0x7F, 0x03}, 3, 16,
                  {0x10, 0x02, 0x00, 0x08, 0x00, 0x7F, 0x55, 0x03}},
        CreateRow{"state_report", {0x02, 0x01, 0x02, 0x4C, 0x00, 0x00, 0x80}, 3, 1,
                  {0x01, 0x02, 0x4C, 0x00, 0x00, 0x80, 0x00, 0x00}},
        CreateRow{"error_code_3", {0x02, 0x03, 0x02, 0x4C, 0x00, 0x00, 0x80}, 3, 0,
                  {0, 0, 0, 0, 0, 0, 0, 0}},
        CreateRow{"status_reply",
                  {0x10, 0x03, 0x00, 0x02, 0x0C, 0x08, 0x05, 0x07, 0xAB, 0, 0x09, 1, 2, 3, 4, 5, 6,
                   0x77},
                  5, 1, {0x02, 0x0C, 0x08, 0x05, 0x07, 0xAB, 0, 0x09, 1, 2, 3, 4, 5, 6, 0}},
        CreateRow{"second_status_reply", {0x10, 0x03, 0x01, 0x09, 0x08}, 5, 2, {0x09, 0x08}},
        CreateRow{"reply_0x05", {0x10, 0x05, 0x00, 0x11, 0x22}, 5, 0, {}},
        CreateRow{"query_reply_kind_7", {0x10, 0x03, 0x07, 0x11, 0x22}, 5, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows above compare fields only; this checks the dynamic type of the object.
TEST(CreateRequest, StatusReplyIsAStatusRequest) {
    ConvertingDevice device;
    auto request = Create(device, MakeRecord({0x10, 0x03, 0x00, 0x02, 0x0C}));
    ASSERT_TRUE(request);
    EXPECT_NE(dynamic_cast<CStatusRequest*>(request.get()), nullptr);
}

TEST(CreateRequest, UnknownKindGivesNoRequest) {
    ConvertingDevice device;
    // Mostly near misses: values next to the defined kinds 0x01, 0x02 and 0x10.
    for (uint8_t kind : {0x00, 0x03, 0x0F, 0x11, 0xFF})
        EXPECT_FALSE(Create(device, MakeRecord({kind, 0x03, 0x02}))) << int(kind);
    EXPECT_EQ(device.CreateRequest(nullptr), nullptr);
}

struct VersionRow {
    Bytes record;
    // Without the "Firmware:" heading, which the test puts in front; the loader text is compared
    // whole.
    const char* firmware;
    const char* loader;
};

class VersionReply : public ::testing::TestWithParam<VersionRow> {};

// One version record has two results: the firmware text is stored in the device and its event
// signalled, while the loader text travels in the returned request.
TEST_P(VersionReply, DispatchesTheFirmwareTextAndReturnsTheLoaderText) {
    const VersionRow& row = GetParam();
    ConvertingDevice device;
    auto request = Create(device, MakeRecord(row.record));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, 5);
    EXPECT_EQ(request->subType, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(request->dataArea), row.loader);
    EXPECT_EQ(std::string(device.info.firmwareText), std::string("Firmware:\n") + row.firmware);
    // A zero timeout only polls, so the event must already be signalled when CreateRequest
    // returns.
    EXPECT_EQ(qbx::os::WaitOne(device.firmwareEvent, 0), 0) << "firmwareEvent not signalled";
}

// Byte 2 is 0x02 and marks the version reply. Bytes 3 and 4 (2, 5) give firmware 2.5, byte 5 the
// board type, and bytes 6 and 7 (1, 3) loader 1.3. A loader version of 0, 0 becomes "not
// available".
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionReply,
    ::testing::Values(
        VersionRow{{0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x01, 0x03},
                   "Vikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n"
                   "128 KByte ram (BoardType=0x7)",
                   "Vikobox, Firmware Loader\nVersion: 1.3\nZelmor Systemtechnik\n128 KByte ram"},
        VersionRow{{0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x00, 0x00},
                   "Vikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n"
                   "128 KByte ram (BoardType=0x7)",
                   "Vikobox, Firmware Loader\nVersion: not available\nZelmor Systemtechnik\n"
                   "128 KByte ram"}));

}  // namespace
