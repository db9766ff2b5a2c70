#ifndef QBX_FORMATS_DPM_LAYOUT_H
#define QBX_FORMATS_DPM_LAYOUT_H

// Byte layout of what an intelligent DPM board and its kernel driver exchange:
// normal messages, fast records, the 280-byte transfer block and the other
// device-control buffers. The driver and the emulated board both use these
// names. Multi-byte values are little-endian unless a comment says otherwise.
//
// Normal message (256 bytes, 4 + n used):
//   +0 type | +1 channel | +2,+3 n (0..252) | +4.. data d0, d1, ...
// Fast record (16 bytes):
//   +0 unused | +1 channel << 4 | id layout | +2 frame info | +3 0
//   +4..+7 identifier, left-aligned, big-endian | +8..+15 data
// Transfer block (280 bytes):
//   +0..+3 status (signed, from the kernel driver on reads) | +4..+7 0
//   +8..+263 one normal message | +264..+279 one fast record

#include <cstddef>
#include <cstdint>

#include <qbxl2/report_layout.h>

#include "formats/byte_order.h"

namespace qbx::dpm {

// ---- normal message ---------------------------------------------------------
constexpr size_t kMessageSize = 256;
constexpr size_t kOffType = 0;
constexpr size_t kOffChannel = 1;
constexpr size_t kOffLength = 2;
constexpr size_t kOffData = 4;
constexpr size_t kMaxDataLength = kMessageSize - kOffData;   // 252

// Message types, host to board.
constexpr uint8_t kTypeReset = 0x02;
constexpr uint8_t kTypeVersionQuery = 0x04;
constexpr uint8_t kTypeStatusQuery = 0x0A;
constexpr uint8_t kTypeConfigure = 0x10;      // frame format (n 3) or acceptance range (n 5)
constexpr uint8_t kTypeFrameOut = 0x30;
constexpr uint8_t kTypeBitTiming = 0x41;
constexpr uint8_t kTypeBusOff = 0x42;
constexpr uint8_t kTypeBusOn = 0x43;
constexpr uint8_t kTypeBusErrorQuota = 0x47;
constexpr uint8_t kTypeDetection = 0x48;
// Message types, board to host.
constexpr uint8_t kTypeVersionText = 0x04;
constexpr uint8_t kTypeStatusReply = 0x0A;
constexpr uint8_t kTypeFrameIn = 0x36;
constexpr uint8_t kTypeErrorReport = 0x37;
constexpr uint8_t kTypeDetectionReport = 0x48;

// Status query: d0 = d1 = 0.
constexpr uint16_t kStatusQueryLength = 2;
// Frame-format selection: d0 0xF0, d1 0x00, d2 the format.
constexpr uint16_t kFrameFormatLength = 3;
constexpr uint8_t kFrameFormatTag0 = 0xF0;
constexpr uint8_t kFrameFormatTag1 = 0x00;
constexpr size_t kDataFrameFormat = 2;
constexpr uint8_t kFormatNormal = 1;
constexpr uint8_t kFormatFast = 2;
// Acceptance range: d0,d1 lower, d2,d3 upper (16-bit each), d4 action.
constexpr uint16_t kAcceptanceLength = 5;
constexpr size_t kDataRangeLower = 0;
constexpr size_t kDataRangeUpper = 2;
constexpr size_t kDataRangeAction = 4;
constexpr uint8_t kActionPass = 3;
constexpr uint8_t kActionBlock = 0;
constexpr uint16_t kDefaultRangeLower = 0;
constexpr uint16_t kDefaultRangeUpper = 0x7FF;
// Bit timing: d0 = d1 = 0, d2 BTR0 (macro low byte), d3 BTR1 (macro high byte).
constexpr uint16_t kBitTimingLength = 4;
constexpr size_t kDataBtr0 = 2;
constexpr size_t kDataBtr1 = 3;
// Bus-error quota: d0 = 0, d1 the quota.
constexpr uint16_t kQuotaLength = 2;
constexpr size_t kDataQuota = 1;

// Normal frame (types 0x30 and 0x36): d0, d1 0; d2, d3 the descriptor
// (big-endian: bits 15..5 identifier, bit 4 remote, bits 3..0 length);
// d4..d11 the eight data bytes.
constexpr uint16_t kFrameLength = 12;
constexpr size_t kDataDescriptor = 2;
constexpr size_t kDataFrameBytes = 4;
constexpr unsigned kDescriptorIdShift = 5;
constexpr uint16_t kDescriptorRtr = 0x10;
constexpr uint16_t kDescriptorLengthMask = 0x0F;
constexpr uint32_t kStandardIdMask = 0x7FF;
constexpr unsigned kFrameDataBytes = 8;

// Status reply: d0,d1 the word 4; d2 controller type; d3 sr; d4 mr; d5 rxerr;
// d6 txerr; d7 ecc; d8 quota.
constexpr uint16_t kStatusReplyTag = 4;
constexpr uint16_t kStatusReplyLength = 9;
constexpr size_t kDataStatusTag = 0;
constexpr size_t kDataStatusControllerType = 2;
constexpr size_t kDataStatusSr = 3;
constexpr size_t kDataStatusMr = 4;
constexpr size_t kDataStatusRxErr = 5;
constexpr size_t kDataStatusTxErr = 6;
constexpr size_t kDataStatusEcc = 7;
constexpr size_t kDataStatusQuota = 8;

// Error report: d0 code, d1 controller type, d2 sr, d3 mr, d4 rxerr, d5 txerr.
constexpr uint16_t kErrorReportLength = 6;
constexpr uint8_t kErrorInternal = QBX_ERROR_STATE;    // also the controller's state reports
constexpr uint8_t kErrorOverrun = QBX_ERROR_OVERRUN;
constexpr uint8_t kErrorReceiveQueueFull = QBX_ERROR_RX_QUEUE_FULL;
constexpr uint8_t kErrorSendQueueFull = QBX_ERROR_TX_QUEUE_FULL;
constexpr uint8_t kErrorBus = QBX_ERROR_BUS;

// Detection report: d0 code, d1,d2 a bit-rate macro (codes 1, 2, 17, 18).
constexpr uint16_t kDetectionReportLength = 3;
constexpr size_t kDataReportCode = 0;
constexpr size_t kDataReportMacro = 1;
constexpr uint8_t kReportEnded = 0;
constexpr uint8_t kReportDetected = 1;
constexpr uint8_t kReportTrying = 2;
// The same three reports with the passive-run bit.
constexpr uint8_t kReportPassiveBit = 0x10;

// Detection command: d0,d1 the guard, d2 the mode, then the mode's bytes, the
// candidates and the end mark 0xFF, 0xFF. The guard is what the firmware
// expects in front of every detection command, in both forms.
constexpr uint8_t kDetectionGuard0 = 0x5A;
constexpr uint8_t kDetectionGuard1 = 0xA5;
constexpr uint8_t kDetectionActive = 0x80;
constexpr uint8_t kDetectionPassive = 0x40;
constexpr uint8_t kDetectionEndMark = 0xFF;
constexpr size_t kDataDetectionMode = 2;
// Active: d3 frame information, d4..d7 identifier (as in a fast record),
// d8..d15 data, then 6 bytes per candidate: macro, tries, tryParam.
constexpr size_t kDataTestFrameInfo = 3;
constexpr size_t kDataTestFrameId = 4;
constexpr size_t kDataTestFrameBytes = 8;
constexpr size_t kActiveHeaderLength = 16;
constexpr size_t kActiveCandidateLength = 6;
// Passive: 4 bytes per candidate from d3 on: macro, tryParam.
constexpr size_t kPassiveHeaderLength = 3;
constexpr size_t kPassiveCandidateLength = 4;
constexpr size_t kEndMarkLength = 2;
constexpr size_t kMaxActiveCandidates =
    (kMaxDataLength - kActiveHeaderLength - kEndMarkLength) / kActiveCandidateLength;   // 39
constexpr size_t kMaxPassiveCandidates =
    (kMaxDataLength - kPassiveHeaderLength - kEndMarkLength) / kPassiveCandidateLength;  // 61

// ---- fast record ------------------------------------------------------------
constexpr size_t kRecordSize = 16;
constexpr size_t kOffRecordLayout = 1;     // bits 7..4 channel, bits 3..0 id layout
constexpr size_t kOffRecordInfo = 2;
constexpr size_t kOffRecordId = 4;
constexpr size_t kOffRecordData = 8;
constexpr unsigned kRecordChannelShift = 4;
constexpr uint8_t kInfoExt = 0x80;
constexpr uint8_t kInfoRtr = 0x40;
constexpr uint8_t kInfoLengthMask = 0x0F;
constexpr unsigned kExtIdShift = 3;        // 29-bit identifier left-aligned in 32 bits
constexpr unsigned kStdIdShift = 5;        // 11-bit identifier left-aligned in 16 bits
constexpr uint8_t kLayoutStandardOnly = 0;
constexpr uint8_t kLayoutBoth = 1;

// ---- transfer block ---------------------------------------------------------
constexpr size_t kBlockSize = 280;
constexpr size_t kOffBlockStatus = 0;
constexpr size_t kOffBlockMessage = 8;
constexpr size_t kOffBlockRecord = 264;
static_assert(kOffBlockMessage + kMessageSize == kOffBlockRecord, "block layout");
static_assert(kOffBlockRecord + kRecordSize == kBlockSize, "block layout");

// ---- device-control codes (device type 0x22, buffered, any access) ----------
constexpr uint32_t kIoctlReadMessage = 0x222400;
constexpr uint32_t kIoctlReadRecord = 0x222404;
constexpr uint32_t kIoctlWriteMessage = 0x22240C;
constexpr uint32_t kIoctlWriteRecord = 0x222418;
constexpr uint32_t kIoctlResetQueues = 0x222420;      // no buffer
constexpr uint32_t kIoctlQueues = 0x222424;           // 20 bytes, two queues
constexpr uint32_t kIoctlQueuesFour = 0x222428;       // 20 bytes, four queues
constexpr uint32_t kIoctlSemaphores = 0x22242C;       // 16 bytes
constexpr uint32_t kIoctlFastQueues = 0x222434;       // 16 bytes
constexpr uint32_t kIoctlNameFields = 0x22244C;       // 48 bytes
constexpr uint32_t kIoctlVersion = 0x222458;          // 8 bytes
constexpr uint32_t kIoctlNameFieldsDone = 0x2224A4;   // no buffer

// Every buffer starts with 4 bytes reserved for the kernel driver.
constexpr size_t kOffIoctlArgs = 4;
// Queue configuration: +4 queueLength1, +8 second, +12 third, +16 queueLength2.
// Two-queue form: +8 and +12 carry 1. Four-queue form: +8 queueLength4,
// +12 queueLength3.
constexpr size_t kQueuesBufferSize = 20;
constexpr size_t kOffQueue1 = 4;
constexpr size_t kOffQueue4 = 8;
constexpr size_t kOffQueue3 = 12;
constexpr size_t kOffQueue2 = 16;
// Semaphores: +4 first present, +5 second present, +8 first handle, +12 second.
constexpr size_t kSemaphoresBufferSize = 16;
constexpr size_t kOffSemaphore1Present = 4;
constexpr size_t kOffSemaphore2Present = 5;
constexpr size_t kOffSemaphore1 = 8;
constexpr size_t kOffSemaphore2 = 12;
// Fast queues: +4 fastQueueLength1, +8 fastQueueLength2, +12 0.
constexpr size_t kFastQueuesBufferSize = 16;
constexpr size_t kOffFastQueue1 = 4;
constexpr size_t kOffFastQueue2 = 8;
// Name fields: +0..+39 the text as 16-bit characters ending in a 16-bit 0,
// +40 the number, +44 0.
constexpr size_t kNameFieldsBufferSize = 48;
constexpr size_t kOffNameText = 0;
constexpr size_t kNameTextUnits = 20;
constexpr size_t kMaxNameTextLength = kNameTextUnits - 1;   // 19
constexpr size_t kOffNameNumber = 40;
// Version: +4,+5 the first word, +6,+7 the second.
constexpr size_t kVersionBufferSize = 8;
constexpr size_t kOffVersion1 = 4;
constexpr size_t kOffVersion2 = 6;

}  // namespace qbx::dpm

#endif
