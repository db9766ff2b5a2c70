#ifndef QBX_FORMATS_PCAN_RECORD_CODEC_H
#define QBX_FORMATS_PCAN_RECORD_CODEC_H

// Pure encode and decode functions for the 32-byte PeliCAN records and the
// device-control buffers that carry them, both directions: what the driver
// writes and reads, and what a board (or its stand-in) reads and writes. They
// know nothing of the library's classes: plain fields in, bytes out, and back.
// Every function takes its record as a fixed-size span, so no access can leave
// the record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "formats/byte_order.h"
#include "formats/can_frame.h"
#include "formats/pcan_record_layout.h"
#include "formats/report_fields.h"

namespace qbx::pcan {

using Record = std::span<uint8_t, kRecordSize>;
using ConstRecord = std::span<const uint8_t, kRecordSize>;

// The record that starts at `bytes` (a record inside a device-control buffer).
inline Record RecordAt(uint8_t* bytes) { return Record(bytes, kRecordSize); }
inline ConstRecord RecordAt(const uint8_t* bytes) { return ConstRecord(bytes, kRecordSize); }

// Largest length code a record can carry (4 bits); with kOffData it stays
// within the record.
constexpr unsigned kMaxLengthCode = kFrameInfoLengthMask;
static_assert(kOffData + kMaxLengthCode <= kRecordSize, "length code reaches past the record");

// Frames are the library's one CAN frame type (formats/can_frame.h): `dlc`
// the record's length code.
using qbx::CanFrame;

// A received frame's time (record bytes 16 to 19) when the board gives none.
constexpr int32_t kNoRecordTime = -1;

// Message record (kind 1):
//
//   byte  0      1            2   3   4 .. 7          8 .. 15      16 .. 19
//        +------+------------+---+---+---------------+------------+-------------+
//        | 0x01 | E R 0 0 L  | 0 | 0 | identifier LE | data bytes | time us LE  |
//        +------+------------+---+---+---------------+------------+-------------+
//   frame info: bit 7 E extended, bit 6 R remote, bits 3..0 L length code.
//   The time is written by the board in received records only.
//
// EncodeMessageRecord writes bytes 1 to 7 and the dlc data bytes from byte 8;
// byte 0 and every other byte are left as they are (the caller zeroes the
// record and sets the kind). Returns 0, or -16 when dlc is above 8 (a classic
// CAN frame), in which case nothing is written.
long EncodeMessageRecord(const CanFrame& frame, Record record);

// Reads the frame of a message record whatever byte 0 says: the length code
// as dlc, min(dlc, 8) data bytes.
// Inline, like the two below: the receive path runs them once per frame.
inline CanFrame DecodeMessageRecord(ConstRecord record) {
    CanFrame frame;
    const uint8_t info = record[kOffFrameInfo];
    frame.dlc = info & kFrameInfoLengthMask;
    frame.ext = (info & kFrameInfoExt) != 0;
    frame.rtr = (info & kFrameInfoRtr) != 0;
    frame.id = LoadLE32(&record[kOffId]);
    std::memcpy(frame.data, &record[kOffData], std::min<size_t>(frame.dlc, CanFrame::kMaxData));
    return frame;
}
// The data bytes as the length code counts them: a length code above 8 gives
// that many bytes from byte 8 on (at most 15, still inside the record), so the
// bytes after the eighth data byte appear as data.
inline std::span<const uint8_t> MessageRecordData(ConstRecord record) {
    return record.subspan(kOffData, record[kOffFrameInfo] & kFrameInfoLengthMask);
}
// The receive time in us (negative: none).
inline int32_t MessageRecordTime(ConstRecord record) { return int32_t(LoadLE32(&record[kOffTime])); }

// A received frame as the board writes it: the whole record, kind 1, frame
// info with the length code `frame.dlc & 0x0F`, the identifier, `dataBytes`
// data bytes (at most 8: a frame carries no more on the wire, a remote frame
// none) and the receive time; every other byte 0.
void EncodeReceivedMessageRecord(const CanFrame& frame, size_t dataBytes, int32_t timeUs,
                                 Record record);

// Error record (kind 2), from the hardware:
//
//   byte  0      1      2          3           4    5       6       7
//        +------+------+----------+-----------+----+-------+-------+-------+
//        | 0x02 | code | ctrl type| sr or ecc | mr | rxerr | txerr | quota |
//        +------+------+----------+-----------+----+-------+-------+-------+
//   code 1 state report (byte 3 sr), 2 overrun, 4 receive queue full,
//   8 send queue full, 16 bus error (byte 3 ecc, byte 7 quota).
//
// The error request built from it carries a subtype and the eight data bytes
// of the error report (qbxl2/report_layout.h): a state report the controller
// type, sr, mr, rxerr and txerr; a bus error the controller type, mr, rxerr,
// txerr, ecc and quota; the other known codes the code only. An unknown code
// gives subtype 0 and eight zero bytes.
constexpr size_t kErrorDataSize = QBX_ERROR_REPORT_SIZE;
struct ErrorFields {
    uint16_t subType = 0;
    uint8_t data[kErrorDataSize] = {};
};
ErrorFields DecodeErrorRecord(ConstRecord record);

// The controller's registers as a board reports them in error records and
// status replies (formats/report_fields.h).
using qbx::ReportFields;

// An error record as the board writes it: the whole record, kind 2, `code`,
// the controller type, byte 3 ecc for a bus error (code 16) and sr for every
// other code, mr, rxerr, txerr, and byte 7 the quota for a bus error (0 for
// the others); every other byte 0.
void EncodeErrorRecord(uint8_t code, const ReportFields& report, Record record);

// Reply record (kind 0x10) to a query command:
//
//   byte  0      1      2      3 .. 16
//        +------+------+------+------------------------------------------+
//        | 0x10 | 0x03 | kind | status bytes s0..s13 (kinds 0 and 1)     |
//        |      |      |      | 3 fw major, 4 fw minor, 5 board type,     |
//        |      |      |      | 6 loader major, 7 loader minor (kind 2)   |
//        +------+------+------+------------------------------------------+
//   Any other command byte, or another kind, is a reply without content.
enum class ReplyKind { Plain, Status, Status2, Version };
ReplyKind ClassifyReply(ConstRecord record);

// Copies s0..s13 (record bytes 3 to 16) into `out`, at most `size` bytes;
// returns the number copied.
size_t DecodeStatusReply(ConstRecord record, uint8_t* out, size_t size);

struct VersionFields {
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint8_t boardType = 0;
    uint8_t loaderMajor = 0;
    uint8_t loaderMinor = 0;
};
VersionFields DecodeVersionReply(ConstRecord record);

// The replies as the board writes them over the query record: the whole
// record, kind 0x10, command 0x03, the reply kind at byte 2, then the fields;
// every other byte 0. The status bytes s0..s7 are those of the status report
// (qbxl2/report_layout.h); s6 and s8..s13 are 0.
void EncodeStatusReply(uint8_t replyKind, const ReportFields& report, Record record);
void EncodeVersionReply(const VersionFields& version, Record record);

// The board's version texts, zero-terminated and cut to `size` bytes
// (the 256-byte data area of a request). Return the length of the text
// written (without the terminator), or 0 when `out` is null or `size` is 0.
//   firmware: "Vikobox, PCAN CAN Interface\nVersion: %i.%i\n" maker "\n"
//             "128 KByte ram (BoardType=0x%i)"
//   loader:   "Vikobox, Firmware Loader\nVersion: %i.%i\n" (or "Version: not
//             available" when both loader bytes are 0), maker "\n" "128 KByte ram"
extern const char* const kMakerLine;
size_t FormatFirmwareText(const VersionFields& version, char* out, size_t size);
size_t FormatLoaderText(const VersionFields& version, char* out, size_t size);

// Command records (kind 0x10):
//
//   byte  0      1        2      3 .. 18
//        +------+--------+------+---------------------------------------+
//        | 0x10 | command| arg0 | arguments, as each builder states     |
//        +------+--------+------+---------------------------------------+
//
// BuildCommand zeroes the record and writes bytes 0 to 2. SetCommandHead
// writes bytes 0 to 2 only, leaving the rest as the last reply left it.
void BuildCommand(Record record, uint8_t command, uint8_t arg0 = 0);
void SetCommandHead(Record record, uint8_t command, uint8_t arg0 = 0);
// Bit timing: byte 3 BTR1 (macro high byte), byte 4 BTR0 (macro low byte).
void BuildBitTimingCommand(Record record, uint16_t macro);
// Setup: bytes 3 to 6 the setup value, little-endian.
void BuildSetupCommand(Record record, uint32_t setupValue);
// Command with one argument byte at byte 3 (quota, listen-only mode).
void BuildByteArgCommand(Record record, uint8_t command, uint8_t value);
// Status query: byte 2 = 0, byte 3 = 2. Version query: byte 2 = 2.
void BuildStatusQuery(Record record);
void BuildVersionQuery(Record record);
// Filter rule. Kernel form: lower at 3, upper at 7, action at 11, all
// little-endian. USB form: lower at 3, upper at 7, action at 15, all big-endian.
enum class RuleForm { Kernel, Usb };
void BuildFilterRuleCommand(Record record, uint32_t lower, uint32_t upper, uint32_t action,
                            RuleForm form);

// The board's side of the commands above.
// Bit timing: the macro from byte 3 (BTR1) and byte 4 (BTR0).
uint16_t DecodeBitTimingCommand(ConstRecord record);
// Setup: the value at bytes 3 to 6.
uint32_t DecodeSetupCommand(ConstRecord record);
// The argument byte of a one-argument command (byte 3), and byte 2.
uint8_t CommandByteArg(ConstRecord record);
uint8_t CommandArg0(ConstRecord record);
// Which reply a query command asks for: byte 2 = 2 the version; byte 2 = 0
// with byte 3 = 2 the status; byte 2 = 1 the second status; anything else none.
enum class QueryKind { None, Status, Status2, Version };
QueryKind ClassifyQuery(ConstRecord record);
// A filter rule in either form.
struct RuleFields {
    uint32_t lower = 0;
    uint32_t upper = 0;
    uint32_t action = 0;
};
RuleFields DecodeFilterRuleCommand(ConstRecord record, RuleForm form);

// Device-control buffers:
//
//   byte  0 .. 3      4 .. 7      8 ..
//        +----------+-----------+----------------------------------------+
//        | reserved | count LE  | payload: records of 32 bytes, or the    |
//        |   (0)    |           | event handle (register, bytes 8..11 LE) |
//        +----------+-----------+----------------------------------------+
//   count: records to read / read, records sent, or the bytes pending.
//
// WriteIoctlHeader zeroes the header and writes the count; false when the
// buffer is shorter than the header.
bool WriteIoctlHeader(std::span<uint8_t> buffer, uint32_t count);
// The board's answer: writes the count only (the reserved bytes stay as the
// driver sent them); false when the buffer is shorter than the header.
bool WriteIoctlCount(std::span<uint8_t> buffer, uint32_t count);
// The count field of a buffer (pending bytes in a pending reply); 0 when the
// buffer is shorter than the header.
uint32_t ReadIoctlCount(std::span<const uint8_t> buffer);
// Records delivered by a read: (returned - 8) / 32, 0 when returned is below
// the header, and never more than `capacity` records.
uint32_t RecordsDelivered(uint32_t returnedBytes, uint32_t capacity);
// Register-event buffer: header with count 1, then the wait handle. Write
// gives false, Read 0, when the buffer is shorter than 12 bytes.
bool WriteRegisterEventBuffer(std::span<uint8_t> buffer, uint32_t handle);
uint32_t ReadRegisteredEvent(std::span<const uint8_t> buffer);

}  // namespace qbx::pcan

#endif
