#include "formats/pcan_record_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <qbxl2/result_codes.h>

#include "formats/bus_timing.h"

namespace qbx::pcan {

const char* const kMakerLine = "Zelmor Systemtechnik";

// ---- message records --------------------------------------------------------

namespace {

// Bytes 1 to 7: frame info, two zero bytes, identifier.
void WriteFrameHead(const CanFrame& frame, Record record) {
    uint8_t info = uint8_t(frame.dlc & kFrameInfoLengthMask);
    if (frame.ext) info |= kFrameInfoExt;
    if (frame.rtr) info |= kFrameInfoRtr;
    record[kOffFrameInfo] = info;
    record[kOffFrameInfo + 1] = 0;
    record[kOffFrameInfo + 2] = 0;
    StoreLE32(&record[kOffId], frame.id);
}

}  // namespace

long EncodeMessageRecord(const CanFrame& frame, Record record) {
    if (frame.dlc > kMaxClassicLength) return QBX_E_INVALID_VALUE;
    WriteFrameHead(frame, record);
    std::memcpy(&record[kOffData], frame.data, frame.dlc);
    return QBX_OK;
}

void EncodeReceivedMessageRecord(const CanFrame& frame, size_t dataBytes, int32_t timeUs,
                                 Record record) {
    std::fill(record.begin(), record.end(), uint8_t(0));
    record[kOffKind] = kKindMessage;
    WriteFrameHead(frame, record);
    std::memcpy(&record[kOffData], frame.data, std::min<size_t>(dataBytes, kMaxClassicLength));
    StoreLE32(&record[kOffTime], uint32_t(timeUs));
}

// ---- error records ----------------------------------------------------------

namespace {

// The registers an error record carries: byte 3 is ecc for a bus error, else sr.
ReportFields ErrorRecordFields(ConstRecord record) {
    ReportFields r;
    const bool busError = record[kOffErrCode] == kErrBus;
    r.controllerType = record[kOffErrControllerType];
    (busError ? r.ecc : r.sr) = record[kOffErrSrOrEcc];
    r.mr = record[kOffErrMr];
    r.rxerr = record[kOffErrRxErr];
    r.txerr = record[kOffErrTxErr];
    r.quota = busError ? record[kOffErrQuota] : 0;
    return r;
}

}  // namespace

ErrorFields DecodeErrorRecord(ConstRecord record) {
    ErrorFields out;
    const uint8_t code = record[kOffErrCode];
    const ErrorReportBytes data(out.data);
    switch (code) {
    case kErrState: WriteStateReport(code, ErrorRecordFields(record), data); break;
    case kErrBus: WriteBusErrorReport(code, ErrorRecordFields(record), data); break;
    case kErrOverrun:
    case kErrRxQueueFull:
    case kErrTxQueueFull: data[QBX_ERROR_BYTE_CODE] = code; break;
    default: return out;   // unknown code: subtype 0, all data 0
    }
    out.subType = code;
    return out;
}

// The code is written without a check; one that DecodeErrorRecord does not know comes back from
// there as subtype 0.
void EncodeErrorRecord(uint8_t code, const ReportFields& report, Record record) {
    std::fill(record.begin(), record.end(), uint8_t(0));
    const bool busError = code == kErrBus;
    record[kOffKind] = kKindError;
    record[kOffErrCode] = code;
    record[kOffErrControllerType] = report.controllerType;
    record[kOffErrSrOrEcc] = busError ? report.ecc : report.sr;
    record[kOffErrMr] = report.mr;
    record[kOffErrRxErr] = report.rxerr;
    record[kOffErrTxErr] = report.txerr;
    record[kOffErrQuota] = busError ? report.quota : 0;
}

// ---- replies ----------------------------------------------------------------

ReplyKind ClassifyReply(ConstRecord record) {
    // Byte 0 is not examined. A query and its reply share bytes 0 to 2, so a version query that
    // has not been answered yet also classifies as Version; call this on a completed reply.
    if (record[kOffCommand] != kCmdQuery) return ReplyKind::Plain;
    switch (record[kOffReplyKind]) {
    case kReplyStatus: return ReplyKind::Status;
    case kReplyStatus2: return ReplyKind::Status2;
    case kReplyVersion: return ReplyKind::Version;
    default: return ReplyKind::Plain;
    }
}

size_t DecodeStatusReply(ConstRecord record, uint8_t* out, size_t size) {
    if (!out) return 0;
    // A size of 8 yields s0 to s7, and a size of 20 stops at 14, leaving the remaining bytes of
    // out as they were.
    const size_t n = std::min(size, kStatusByteCount);
    std::memcpy(out, &record[kOffStatusBytes], n);
    return n;
}

VersionFields DecodeVersionReply(ConstRecord record) {
    VersionFields v;
    v.firmwareMajor = record[kOffVersionFwMajor];
    v.firmwareMinor = record[kOffVersionFwMinor];
    v.boardType = record[kOffVersionBoardType];
    v.loaderMajor = record[kOffVersionLoaderMajor];
    v.loaderMinor = record[kOffVersionLoaderMinor];
    return v;
}

namespace {

// Wipes the query when the reply is built over it, so anything still needed from its arguments
// must be read before this call.
void BeginQueryReply(uint8_t replyKind, Record record) {
    std::fill(record.begin(), record.end(), uint8_t(0));
    record[kOffKind] = kKindCommand;
    record[kOffCommand] = kCmdQuery;
    record[kOffReplyKind] = replyKind;
}

}  // namespace

void EncodeStatusReply(uint8_t replyKind, const ReportFields& report, Record record) {
    BeginQueryReply(replyKind, record);
    static_assert(QBX_STATUS_REPORT_SIZE <= kStatusByteCount, "status report beyond s13");
    WriteStatusReport(report, record.subspan<kOffStatusBytes, QBX_STATUS_REPORT_SIZE>());
}

void EncodeVersionReply(const VersionFields& v, Record record) {
    BeginQueryReply(kReplyVersion, record);
    record[kOffVersionFwMajor] = v.firmwareMajor;
    record[kOffVersionFwMinor] = v.firmwareMinor;
    record[kOffVersionBoardType] = v.boardType;
    record[kOffVersionLoaderMajor] = v.loaderMajor;
    record[kOffVersionLoaderMinor] = v.loaderMinor;
}

namespace {

// snprintf's result is the length it wanted; the text actually written is
// at most size - 1 characters.
size_t Written(int wanted, size_t size) {
    // A negative result is an snprintf failure and counts as no text. Otherwise 80 wanted
    // characters in a 64-byte buffer give 63. The size must not be 0, or size - 1 would wrap; both
    // callers return earlier in that case.
    if (wanted < 0) return 0;
    return std::min(size_t(wanted), size - 1);
}

}  // namespace

size_t FormatFirmwareText(const VersionFields& v, char* out, size_t size) {
    if (!out || size == 0) return 0;
    const int wanted = std::snprintf(
        out, size, "Vikobox, PCAN CAN Interface\nVersion: %i.%i\n%s\n128 KByte ram (BoardType=0x%i)",
        int(v.firmwareMajor), int(v.firmwareMinor), kMakerLine, int(v.boardType));
    return Written(wanted, size);
}

size_t FormatLoaderText(const VersionFields& v, char* out, size_t size) {
    if (!out || size == 0) return 0;
    int wanted;
    // Both bytes must be 0 to count as missing; a loader 0.3 is still printed as a version.
    if (v.loaderMajor == 0 && v.loaderMinor == 0) {
        wanted = std::snprintf(out, size,
                               "Vikobox, Firmware Loader\nVersion: not available\n%s\n128 KByte ram",
                               kMakerLine);
    } else {
        wanted = std::snprintf(out, size,
                               "Vikobox, Firmware Loader\nVersion: %i.%i\n%s\n128 KByte ram",
                               int(v.loaderMajor), int(v.loaderMinor), kMakerLine);
    }
    return Written(wanted, size);
}

// ---- commands ---------------------------------------------------------------

void SetCommandHead(Record record, uint8_t command, uint8_t arg0) {
    record[kOffKind] = kKindCommand;
    record[kOffCommand] = command;
    record[kOffArg0] = arg0;
}

// The other builders start here and add their arguments afterwards; the reverse order would erase
// them. Bytes they do not set go out as 0.
void BuildCommand(Record record, uint8_t command, uint8_t arg0) {
    std::fill(record.begin(), record.end(), uint8_t(0));
    SetCommandHead(record, command, arg0);
}

void BuildBitTimingCommand(Record record, uint16_t macro) {
    BuildCommand(record, kCmdBitTiming);
    // The high byte comes first, against the little-endian order of the setup command: macro
    // 0x2F14 puts 0x2F at byte 3 and 0x14 at byte 4.
    record[kOffArg1] = chip::Btr1(macro);
    record[kOffArg2] = chip::Btr0(macro);
}

void BuildSetupCommand(Record record, uint32_t setupValue) {
    BuildCommand(record, kCmdSetup);
    // Byte 3 is not aligned for a 32-bit value, which is why it is stored byte by byte.
    StoreLE32(&record[kOffArg1], setupValue);
}

void BuildByteArgCommand(Record record, uint8_t command, uint8_t value) {
    BuildCommand(record, command);
    record[kOffArg1] = value;
}

void BuildStatusQuery(Record record) {
    BuildByteArgCommand(record, kCmdQuery, kQueryStatusSelector);
}

void BuildVersionQuery(Record record) { BuildCommand(record, kCmdQuery, kQueryVersion); }

// An upper limit of 0x7FF is sent as 00 00 07 FF in the USB form and as FF 07 00 00 in the kernel
// form. The USB action lies four bytes further on, so bytes 11 to 14 stay 0 there.
void BuildFilterRuleCommand(Record record, uint32_t lower, uint32_t upper, uint32_t action,
                            RuleForm form) {
    BuildCommand(record, kCmdFilterRule);
    if (form == RuleForm::Usb) {
        StoreBE32(&record[kOffRuleLower], lower);
        StoreBE32(&record[kOffRuleUpper], upper);
        StoreBE32(&record[kOffRuleActionUsb], action);
    } else {
        StoreLE32(&record[kOffRuleLower], lower);
        StoreLE32(&record[kOffRuleUpper], upper);
        StoreLE32(&record[kOffRuleActionKernel], action);
    }
}

uint16_t DecodeBitTimingCommand(ConstRecord record) {
    // BTR0 is passed first although it lies second in the record; exchanging the two would swap
    // the macro's bytes.
    return chip::MacroOf(record[kOffArg2], record[kOffArg1]);
}

uint32_t DecodeSetupCommand(ConstRecord record) { return LoadLE32(&record[kOffArg1]); }

uint8_t CommandByteArg(ConstRecord record) { return record[kOffArg1]; }

uint8_t CommandArg0(ConstRecord record) { return record[kOffArg0]; }

// The command byte is left to the caller. A status query needs its selector at byte 3 as well, so
// a bare query with zero arguments gives None.
QueryKind ClassifyQuery(ConstRecord record) {
    switch (record[kOffArg0]) {
    case kQueryVersion: return QueryKind::Version;
    case kReplyStatus2: return QueryKind::Status2;
    case kReplyStatus:
        return record[kOffArg1] == kQueryStatusSelector ? QueryKind::Status : QueryKind::None;
    default: return QueryKind::None;
    }
}

// Nothing in the record tells the form, so it must match the one used to build it. Reading a USB
// rule as Kernel turns 0x7FF into 0xFF070000 and takes the action from the wrong bytes.
RuleFields DecodeFilterRuleCommand(ConstRecord record, RuleForm form) {
    RuleFields rule;
    if (form == RuleForm::Usb) {
        rule.lower = LoadBE32(&record[kOffRuleLower]);
        rule.upper = LoadBE32(&record[kOffRuleUpper]);
        rule.action = LoadBE32(&record[kOffRuleActionUsb]);
    } else {
        rule.lower = LoadLE32(&record[kOffRuleLower]);
        rule.upper = LoadLE32(&record[kOffRuleUpper]);
        rule.action = LoadLE32(&record[kOffRuleActionKernel]);
    }
    return rule;
}

// ---- device-control buffers -------------------------------------------------

bool WriteIoctlHeader(std::span<uint8_t> buffer, uint32_t count) {
    if (buffer.size() < kIoctlHeaderSize) return false;
    // Clears the 8 header bytes only, so payload already in the buffer survives.
    std::fill_n(buffer.begin(), kIoctlHeaderSize, uint8_t(0));
    StoreLE32(&buffer[kOffIoctlCount], count);
    return true;
}

bool WriteIoctlCount(std::span<uint8_t> buffer, uint32_t count) {
    if (buffer.size() < kIoctlHeaderSize) return false;
    StoreLE32(&buffer[kOffIoctlCount], count);
    return true;
}

uint32_t ReadIoctlCount(std::span<const uint8_t> buffer) {
    // A short buffer gives the same 0 as a real count of zero; callers that must tell them apart
    // have to check the size themselves.
    if (buffer.size() < kIoctlHeaderSize) return 0;
    return LoadLE32(&buffer[kOffIoctlCount]);
}

uint32_t RecordsDelivered(uint32_t returnedBytes, uint32_t capacity) {
    // Without this test the unsigned subtraction would wrap for a short answer and report up to
    // capacity records that did not arrive. With 104 bytes the result is (104 - 8) / 32 = 3; 110
    // bytes also give 3, as a partial record is dropped.
    if (returnedBytes < kIoctlHeaderSize) return 0;
    return std::min<uint32_t>((returnedBytes - kIoctlHeaderSize) / kRecordSize, capacity);
}

bool WriteRegisterEventBuffer(std::span<uint8_t> buffer, uint32_t handle) {
    // Checking for all 12 bytes first means the header write below cannot fail, so its result
    // needs no test, and a short buffer is left unchanged.
    if (buffer.size() < kRegisterBufferSize) return false;
    WriteIoctlHeader(buffer, 1);
    StoreLE32(&buffer[kOffIoctlPayload], handle);
    return true;
}

uint32_t ReadRegisteredEvent(std::span<const uint8_t> buffer) {
    if (buffer.size() < kRegisterBufferSize) return 0;
    return LoadLE32(&buffer[kOffIoctlPayload]);
}

}  // namespace qbx::pcan
