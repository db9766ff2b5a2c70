// Encode and decode functions of the DPM board's messages, fast records and
// device-control buffers.
#include "formats/dpm_message.h"

#include <algorithm>
#include <cstring>

#include "formats/bus_timing.h"

namespace qbx::dpm {

namespace {

// The kData... offsets count from here, matching d0, d1 and so on in the layout drawing, while the
// kOff... offsets count from the start of the message. Adding a kData... offset to message.data()
// directly would land in the head.
uint8_t* Data(Message message) { return message.data() + kOffData; }
const uint8_t* Data(ConstMessage message) { return message.data() + kOffData; }

void SetLength(Message message, uint16_t length) {
    StoreLE16(message.data() + kOffLength, length);
}

// The identifier bytes 4..7 of a fast record (and of the detection command's
// test frame).
void StoreRecordId(uint8_t* out, uint32_t id, bool ext) {
    if (ext) {
        StoreBE32(out, id << kExtIdShift);
    } else {
        StoreBE16(out, uint16_t(id << kStdIdShift));
        out[2] = out[3] = 0;
    }
}

// Undoes StoreRecordId. The caller must take ext from the info byte first, because the same four
// bytes give different ids under the two shifts. A standard id comes from the first two bytes
// alone; the bits below the id are shifted out.
uint32_t LoadRecordId(const uint8_t* in, bool ext) {
    return ext ? LoadBE32(in) >> kExtIdShift : uint32_t(LoadBE16(in)) >> kStdIdShift;
}

uint8_t FrameInfo(const CanFrame& frame) {
    return uint8_t((frame.ext ? kInfoExt : 0) | (frame.rtr ? kInfoRtr : 0) |
                   (frame.dlc & kInfoLengthMask));
}

uint8_t CappedLength(unsigned code) { return uint8_t(std::min(code, kFrameDataBytes)); }

// Candidates for the detection command, each field 16-bit LE.
uint8_t* PutCandidate(uint8_t* out, const Candidate& c, bool active) {
    StoreLE16(out, c.macro);
    if (active) {
        StoreLE16(out + 2, c.tries);
        StoreLE16(out + 4, c.tryParam);
        return out + kActiveCandidateLength;
    }
    StoreLE16(out + 2, c.tryParam);
    return out + kPassiveCandidateLength;
}

// Must run before the header fields and candidates are written, because StartMessage clears the
// whole message. The length has to cover the header, the candidates and the two end-mark bytes.
void StartDetection(Message message, uint8_t mode, size_t length) {
    StartMessage(message, kTypeDetection, uint16_t(length));
    uint8_t* d = Data(message);
    d[0] = kDetectionGuard0;
    d[1] = kDetectionGuard1;
    d[kDataDetectionMode] = mode;
}

// Expects the position right after the last candidate. That makes the marks the last two of the n
// data bytes, which is where DetectionHeadValid looks for them.
void EndDetection(uint8_t* at) { at[0] = at[1] = kDetectionEndMark; }

}  // namespace

// ---- message head -------------------------------------------------------------

void StartMessage(Message message, uint8_t type, uint16_t length, uint8_t channel) {
    std::fill(message.begin(), message.end(), 0);
    message[kOffType] = type;
    message[kOffChannel] = channel;
    SetLength(message, length);
}

uint8_t MessageType(ConstMessage message) { return message[kOffType]; }

uint16_t MessageLength(ConstMessage message) { return LoadLE16(message.data() + kOffLength); }

// Code that uses n as an index or a copy count needs this check or a cap of its own, because the
// field can hold up to 65535.
bool LengthFits(ConstMessage message) { return MessageLength(message) <= kMaxDataLength; }

// ---- frames -------------------------------------------------------------------

long EncodeFrameMessage(const CanFrame& frame, uint8_t type, uint8_t channel, Message message) {
    if (frame.ext || frame.dlc > kFrameDataBytes) return kInvalidValue;
    StartMessage(message, type, kFrameLength, channel);
    const uint16_t descriptor = uint16_t(frame.id * 32 + (frame.rtr ? kDescriptorRtr : 0) + frame.dlc);
    StoreBE16(Data(message) + kDataDescriptor, descriptor);
    std::memcpy(Data(message) + kDataFrameBytes, frame.data, frame.dlc);
    return kOk;
}

CanFrame DecodeFrameMessage(ConstMessage message) {
    CanFrame frame;
    const uint16_t descriptor = LoadBE16(Data(message) + kDataDescriptor);
    frame.id = descriptor >> kDescriptorIdShift;
    frame.rtr = (descriptor & kDescriptorRtr) != 0;
    frame.dlc = CappedLength(descriptor & kDescriptorLengthMask);
    std::memcpy(frame.data, Data(message) + kDataFrameBytes, frame.dlc);
    return frame;
}

long EncodeFastRecord(const CanFrame& frame, uint8_t channel, uint8_t idLayout, Record record) {
    if (idLayout != kLayoutStandardOnly && idLayout != kLayoutBoth) return kNullPointer;
    if (frame.dlc > kFrameDataBytes) return kInvalidValue;
    if (frame.ext && idLayout == kLayoutStandardOnly) return kInvalidValue;
    std::fill(record.begin(), record.end(), 0);
    record[kOffRecordLayout] = uint8_t(channel * 16 + idLayout);
    record[kOffRecordInfo] = FrameInfo(frame);
    StoreRecordId(record.data() + kOffRecordId, frame.id, frame.ext);
    std::memcpy(record.data() + kOffRecordData, frame.data, kFrameDataBytes);
    return kOk;
}

CanFrame DecodeFastRecord(ConstRecord record) {
    CanFrame frame;
    const uint8_t info = record[kOffRecordInfo];
    frame.ext = (info & kInfoExt) != 0;
    frame.rtr = (info & kInfoRtr) != 0;
    frame.dlc = CappedLength(info & kInfoLengthMask);
    frame.id = LoadRecordId(record.data() + kOffRecordId, frame.ext);
    std::memcpy(frame.data, record.data() + kOffRecordData, frame.dlc);
    return frame;
}

// ---- commands, host to board -------------------------------------------------

void BuildCommand(Message message, uint8_t type) { StartMessage(message, type, 0); }

void BuildStatusQuery(Message message) {
    StartMessage(message, kTypeStatusQuery, kStatusQueryLength);
}

void BuildFrameFormat(Message message, uint8_t format) {
    StartMessage(message, kTypeConfigure, kFrameFormatLength);
    uint8_t* d = Data(message);
    d[0] = kFrameFormatTag0;
    d[1] = kFrameFormatTag1;
    d[kDataFrameFormat] = format;
}

void BuildAcceptanceRange(Message message, uint16_t lower, uint16_t upper, bool pass) {
    StartMessage(message, kTypeConfigure, kAcceptanceLength);
    uint8_t* d = Data(message);
    StoreLE16(d + kDataRangeLower, lower);
    StoreLE16(d + kDataRangeUpper, upper);
    d[kDataRangeAction] = pass ? kActionPass : kActionBlock;
}

// The timing travels as two separate register bytes, not as a 16-bit word. DecodeBitTiming joins
// them again with chip::MacroOf.
void BuildBitTiming(Message message, uint16_t macro) {
    StartMessage(message, kTypeBitTiming, kBitTimingLength);
    Data(message)[kDataBtr0] = chip::Btr0(macro);
    Data(message)[kDataBtr1] = chip::Btr1(macro);
}

void BuildBusErrorQuota(Message message, uint8_t quota) {
    StartMessage(message, kTypeBusErrorQuota, kQuotaLength);
    Data(message)[kDataQuota] = quota;
}

long BuildActiveDetection(Message message, const CanFrame& testFrame,
                          std::span<const Candidate> candidates) {
    if (candidates.size() > kMaxActiveCandidates) return kInvalidValue;
    const size_t length =
        kActiveHeaderLength + candidates.size() * kActiveCandidateLength + kEndMarkLength;
    StartDetection(message, kDetectionActive, length);
    uint8_t* d = Data(message);
    d[kDataTestFrameInfo] = FrameInfo(testFrame);
    StoreRecordId(d + kDataTestFrameId, testFrame.id, testFrame.ext);
    std::memcpy(d + kDataTestFrameBytes, testFrame.data, kFrameDataBytes);
    uint8_t* at = d + kActiveHeaderLength;
    for (const Candidate& c : candidates) at = PutCandidate(at, c, true);
    EndDetection(at);
    return kOk;
}

// Same scheme as the active form, but without a test frame and with shorter candidates, so more of
// them fit.
long BuildPassiveDetection(Message message, std::span<const Candidate> candidates) {
    if (candidates.size() > kMaxPassiveCandidates) return kInvalidValue;
    const size_t length =
        kPassiveHeaderLength + candidates.size() * kPassiveCandidateLength + kEndMarkLength;
    StartDetection(message, kDetectionPassive, length);
    uint8_t* at = Data(message) + kPassiveHeaderLength;
    for (const Candidate& c : candidates) at = PutCandidate(at, c, false);
    EndDetection(at);
    return kOk;
}

// ---- commands as the board reads them -----------------------------------------

ConfigureKind ClassifyConfigure(ConstMessage message) {
    const uint16_t n = MessageLength(message);
    const uint8_t* d = Data(message);
    if (n == kFrameFormatLength && d[0] == kFrameFormatTag0 && d[1] == kFrameFormatTag1) {
        return ConfigureKind::kFrameFormat;
    }
    if (n == kAcceptanceLength) return ConfigureKind::kAcceptanceRange;
    return ConfigureKind::kUnknown;
}

uint8_t DecodeFrameFormat(ConstMessage message) { return Data(message)[kDataFrameFormat]; }

AcceptanceRange DecodeAcceptanceRange(ConstMessage message) {
    const uint8_t* d = Data(message);
    AcceptanceRange range;
    range.lower = LoadLE16(d + kDataRangeLower);
    range.upper = LoadLE16(d + kDataRangeUpper);
    // Any action other than kActionPass reads as block.
    range.pass = d[kDataRangeAction] == kActionPass;
    return range;
}

uint16_t DecodeBitTiming(ConstMessage message) {
    return chip::MacroOf(Data(message)[kDataBtr0], Data(message)[kDataBtr1]);
}

uint8_t DecodeBusErrorQuota(ConstMessage message) { return Data(message)[kDataQuota]; }

namespace {

bool DetectionHeadValid(ConstMessage message, size_t header, size_t perCandidate) {
    const size_t n = MessageLength(message);
    const uint8_t* d = Data(message);
    // Both bounds must come first. The upper one keeps d[n - 1] inside the message; the lower one
    // stops the unsigned subtraction below from wrapping round to a huge value.
    if (n > kMaxDataLength || n < header + kEndMarkLength) return false;
    // The space between header and end mark must hold whole candidates. With six-byte active
    // candidates, 12 bytes left over pass as two, while 13 are refused.
    if ((n - header - kEndMarkLength) % perCandidate != 0) return false;
    if (d[0] != kDetectionGuard0 || d[1] != kDetectionGuard1) return false;
    return d[n - 2] == kDetectionEndMark && d[n - 1] == kDetectionEndMark;
}

Candidate LoadCandidate(const uint8_t* in, bool active) {
    Candidate c;
    c.macro = LoadLE16(in);
    if (active) {
        c.tries = LoadLE16(in + 2);
        c.tryParam = LoadLE16(in + 4);
    } else {
        // The passive form carries no tries field, so a single try is reported.
        c.tries = 1;
        c.tryParam = LoadLE16(in + 2);
    }
    return c;
}

}  // namespace

DetectionCommand DecodeDetection(ConstMessage message) {
    DetectionCommand command;
    const uint8_t* d = Data(message);
    command.active = d[kDataDetectionMode] == kDetectionActive;
    if (!command.active && d[kDataDetectionMode] != kDetectionPassive) return command;
    const size_t header = command.active ? kActiveHeaderLength : kPassiveHeaderLength;
    const size_t each = command.active ? kActiveCandidateLength : kPassiveCandidateLength;
    if (!DetectionHeadValid(message, header, each)) return command;
    command.count = (MessageLength(message) - header - kEndMarkLength) / each;
    for (size_t i = 0; i < command.count; ++i) {
        command.candidates[i] = LoadCandidate(d + header + i * each, command.active);
    }
    if (command.active) {
        const uint8_t info = d[kDataTestFrameInfo];
        command.testFrame.ext = (info & kInfoExt) != 0;
        command.testFrame.rtr = (info & kInfoRtr) != 0;
        command.testFrame.dlc = CappedLength(info & kInfoLengthMask);
        command.testFrame.id = LoadRecordId(d + kDataTestFrameId, command.testFrame.ext);
        std::memcpy(command.testFrame.data, d + kDataTestFrameBytes, kFrameDataBytes);
    }
    command.valid = true;
    return command;
}

// ---- replies and reports, board to host ------------------------------------

void BuildStatusReply(Message message, const StatusFields& s) {
    StartMessage(message, kTypeStatusReply, kStatusReplyLength);
    uint8_t* d = Data(message);
    StoreLE16(d + kDataStatusTag, kStatusReplyTag);
    d[kDataStatusControllerType] = s.controllerType;
    d[kDataStatusSr] = s.sr;
    d[kDataStatusMr] = s.mr;
    d[kDataStatusRxErr] = s.rxerr;
    d[kDataStatusTxErr] = s.txerr;
    d[kDataStatusEcc] = s.ecc;
    d[kDataStatusQuota] = s.quota;
}

bool DecodeStatusReply(ConstMessage message, StatusFields* s) {
    const uint8_t* d = Data(message);
    // The tag and the pointer are tested before any store, so a refused reply leaves the caller's
    // fields as they were.
    if (LoadLE16(d + kDataStatusTag) != kStatusReplyTag || !s) return false;
    s->controllerType = d[kDataStatusControllerType];
    s->sr = d[kDataStatusSr];
    s->mr = d[kDataStatusMr];
    s->rxerr = d[kDataStatusRxErr];
    s->txerr = d[kDataStatusTxErr];
    s->ecc = d[kDataStatusEcc];
    s->quota = d[kDataStatusQuota];
    return true;
}

void BuildErrorReport(Message message, const ErrorFields& e) {
    StartMessage(message, kTypeErrorReport, kErrorReportLength);
    uint8_t* d = Data(message);
    d[0] = e.code;
    d[1] = e.controllerType;
    d[2] = e.sr;
    d[3] = e.mr;
    d[4] = e.rxerr;
    d[5] = e.txerr;
}

ErrorFields DecodeErrorReport(ConstMessage message) {
    const uint8_t* d = Data(message);
    // Positional initialisation: the order here must follow the member order of ErrorFields as
    // well as the byte order in BuildErrorReport. Reordering the struct would silently swap
    // values.
    return ErrorFields{d[0], d[1], d[2], d[3], d[4], d[5]};
}

void BuildDetectionReport(Message message, uint8_t code, uint16_t macro) {
    StartMessage(message, kTypeDetectionReport, kDetectionReportLength);
    Data(message)[kDataReportCode] = code;
    StoreLE16(Data(message) + kDataReportMacro, macro);
}

DetectionReport DecodeDetectionReport(ConstMessage message) {
    const uint8_t* d = Data(message);
    const uint8_t code = d[kDataReportCode];
    DetectionReport report;
    // Active and passive runs report the same three outcomes, the passive ones with an extra bit.
    // Clearing it lets one set of tests serve both: 18 becomes 2 and is accepted, while 5 stays 5
    // and is refused. The result doesn't say which kind of run it was.
    const uint8_t base = code & uint8_t(~kReportPassiveBit);
    if (code > (kReportPassiveBit | kReportTrying) || base > kReportTrying) return report;
    report.known = true;
    if (base == kReportEnded) {
        // Returns before the macro is read, so macro stays 0 whatever the message holds there.
        report.status = kAutoBaudEnded;
        return report;
    }
    report.status = base == kReportDetected ? kAutoBaudDetected : kAutoBaudTrying;
    report.macro = LoadLE16(d + kDataReportMacro);
    return report;
}

size_t BuildVersionText(Message message, const char* text) {
    // One byte is kept back for the terminator: a 300-character text is cut to 251 and n becomes
    // 252. A null text counts as empty and gives n = 1.
    const size_t length = text ? std::min(std::strlen(text), kMaxDataLength - 1) : 0;
    StartMessage(message, kTypeVersionText, uint16_t(length + 1));
    // The terminating 0 isn't copied; it is already there from StartMessage's fill. For the same
    // reason text must not point into this message.
    if (length) std::memcpy(Data(message), text, length);
    return length;
}

size_t ExtractVersionText(ConstMessage message, char* out, size_t size) {
    if (!out || size == 0) return 0;
    // A damaged length is capped rather than refused, so the search for the 0 byte stays within
    // the data area.
    const size_t available = std::min<size_t>(MessageLength(message), kMaxDataLength);
    const uint8_t* d = Data(message);
    const uint8_t* end = std::find(d, d + available, uint8_t(0));
    // Leaves room for the terminator: size 1 yields an empty string.
    const size_t length = std::min<size_t>(size_t(end - d), size - 1);
    std::memcpy(out, d, length);
    out[length] = '\0';
    return length;
}

// ---- transfer block -----------------------------------------------------------

void PutMessage(Block block, ConstMessage message) {
    std::fill(block.begin(), block.end(), 0);
    std::copy(message.begin(), message.end(), block.begin() + kOffBlockMessage);
}

void PutRecord(Block block, ConstRecord record) {
    std::fill(block.begin(), block.end(), 0);
    std::copy(record.begin(), record.end(), block.begin() + kOffBlockRecord);
}

// Signed status values travel as their 32-bit pattern: -16 is stored as 0xFFFFFFF0 and read back
// as -16.
int32_t BlockStatus(ConstBlock block) { return int32_t(LoadLE32(block.data() + kOffBlockStatus)); }

void SetBlockStatus(Block block, int32_t status) {
    StoreLE32(block.data() + kOffBlockStatus, uint32_t(status));
}

// These overloads return views into the block, not copies. Writes through the mutable ones change
// the block, and a view must not outlive the block's storage.
ConstMessage BlockMessage(ConstBlock block) {
    return block.subspan<kOffBlockMessage, kMessageSize>();
}
Message BlockMessage(Block block) { return block.subspan<kOffBlockMessage, kMessageSize>(); }
ConstRecord BlockRecord(ConstBlock block) { return block.subspan<kOffBlockRecord, kRecordSize>(); }
Record BlockRecord(Block block) { return block.subspan<kOffBlockRecord, kRecordSize>(); }

bool TakeReceivedMessage(ConstBlock block, Message message) {
    const ConstMessage in = BlockMessage(block);
    if (!LengthFits(in)) return false;
    const uint16_t n = MessageLength(in);
    message[kOffType] = in[kOffType];
    // Only the length is set, not StartMessage called, because that would clear byte 1 and the
    // bytes past n, which keep their earlier contents here.
    SetLength(message, n);
    std::copy(in.begin() + kOffData, in.begin() + kOffData + n, message.begin() + kOffData);
    return true;
}

void TakeReceivedRecord(ConstBlock block, Record record) {
    const ConstRecord in = BlockRecord(block);
    // The skipped byte 0 isn't used by DecodeFastRecord.
    std::copy(in.begin() + 1, in.end(), record.begin() + 1);
}

// ---- other device-control buffers ---------------------------------------------

uint32_t BuildQueueConfig(std::span<uint8_t, kQueuesBufferSize> b, const QueueLengths& q) {
    std::fill(b.begin(), b.end(), 0);
    // Either length being nonzero selects the four-queue form, and then both go out as given:
    // queue3 = 0 with queue4 = 50 sends 0 and 50. In the two-queue form both places hold 1.
    const bool four = q.queue3 != 0 || q.queue4 != 0;
    StoreLE32(b.data() + kOffQueue1, uint32_t(q.queue1));
    StoreLE32(b.data() + kOffQueue4, four ? uint32_t(q.queue4) : 1u);
    StoreLE32(b.data() + kOffQueue3, four ? uint32_t(q.queue3) : 1u);
    StoreLE32(b.data() + kOffQueue2, uint32_t(q.queue2));
    return four ? kIoctlQueuesFour : kIoctlQueues;
}

QueueLengths DecodeQueueConfig(uint32_t code, std::span<const uint8_t, kQueuesBufferSize> b) {
    QueueLengths q;
    q.queue1 = int32_t(LoadLE32(b.data() + kOffQueue1));
    q.queue2 = int32_t(LoadLE32(b.data() + kOffQueue2));
    // For any other code queue3 and queue4 stay 0, so the 1s that BuildQueueConfig puts there
    // aren't taken for real lengths. Feeding the result back in selects the two-queue form again.
    if (code == kIoctlQueuesFour) {
        q.queue3 = int32_t(LoadLE32(b.data() + kOffQueue3));
        q.queue4 = int32_t(LoadLE32(b.data() + kOffQueue4));
    }
    return q;
}

void BuildSemaphores(std::span<uint8_t, kSemaphoresBufferSize> b, uint32_t first, uint32_t second) {
    std::fill(b.begin(), b.end(), 0);
    // A handle of 0 means that there is no semaphore, and its present byte is cleared to match.
    b[kOffSemaphore1Present] = first != 0 ? 1 : 0;
    b[kOffSemaphore2Present] = second != 0 ? 1 : 0;
    StoreLE32(b.data() + kOffSemaphore1, first);
    StoreLE32(b.data() + kOffSemaphore2, second);
}

SemaphoreHandles DecodeSemaphores(std::span<const uint8_t, kSemaphoresBufferSize> b) {
    SemaphoreHandles h;
    // The present byte decides, not the handle: a nonzero handle beside a 0 byte is ignored.
    if (b[kOffSemaphore1Present]) h.first = LoadLE32(b.data() + kOffSemaphore1);
    if (b[kOffSemaphore2Present]) h.second = LoadLE32(b.data() + kOffSemaphore2);
    return h;
}

void BuildFastQueues(std::span<uint8_t, kFastQueuesBufferSize> b, int32_t first, int32_t second) {
    std::fill(b.begin(), b.end(), 0);
    StoreLE32(b.data() + kOffFastQueue1, uint32_t(first));
    StoreLE32(b.data() + kOffFastQueue2, uint32_t(second));
}

QueueLengths DecodeFastQueues(std::span<const uint8_t, kFastQueuesBufferSize> b) {
    QueueLengths q;
    q.queue1 = int32_t(LoadLE32(b.data() + kOffFastQueue1));
    q.queue2 = int32_t(LoadLE32(b.data() + kOffFastQueue2));
    return q;
}

bool BuildNameFields(std::span<uint8_t, kNameFieldsBufferSize> b, const char* text, int32_t number) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    // Refused rather than cut, and tested before the fill so that the buffer stays unchanged.
    if (length > kMaxNameTextLength) return false;
    std::fill(b.begin(), b.end(), 0);
    for (size_t i = 0; i < length; ++i) {
        // The cast to signed char gives the same result whether plain char is signed or not: byte
        // 0xE4 becomes 0xFFE4. DecodeNameFields keeps the low byte and gets 0xE4 back.
        const int16_t wide = int16_t(static_cast<signed char>(text[i]));   // sign extension
        StoreLE16(b.data() + kOffNameText + 2 * i, uint16_t(wide));
    }
    StoreLE32(b.data() + kOffNameNumber, uint32_t(number));
    return true;
}

int32_t DecodeNameFields(std::span<const uint8_t, kNameFieldsBufferSize> b, char* text, size_t size) {
    size_t i = 0;
    // Writing the bound as i + 1 < size leaves room for the terminator and, unlike size - 1, can't
    // wrap when size is 0. With size 5 at most four characters are copied.
    for (; text && i + 1 < size && i < kMaxNameTextLength; ++i) {
        const uint16_t unit = LoadLE16(b.data() + kOffNameText + 2 * i);
        if (unit == 0) break;
        text[i] = char(unit & 0xFF);
    }
    // Also reached when the text is cut or empty. With a null text or size 0 nothing is stored,
    // and the number is still returned.
    if (text && size > 0) text[i] = '\0';
    return int32_t(LoadLE32(b.data() + kOffNameNumber));
}

// Stores just the two words, without clearing the buffer first as the builders above do.
void PutVersionWords(std::span<uint8_t, kVersionBufferSize> b, VersionWords words) {
    StoreLE16(b.data() + kOffVersion1, words.first);
    StoreLE16(b.data() + kOffVersion2, words.second);
}

VersionWords DecodeVersionWords(std::span<const uint8_t, kVersionBufferSize> b) {
    return VersionWords{LoadLE16(b.data() + kOffVersion1), LoadLE16(b.data() + kOffVersion2)};
}

}  // namespace qbx::dpm
