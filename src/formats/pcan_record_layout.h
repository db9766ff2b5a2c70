#ifndef QBX_FORMATS_PCAN_RECORD_LAYOUT_H
#define QBX_FORMATS_PCAN_RECORD_LAYOUT_H

// Byte layout of the 32-byte PeliCAN records and of the device-control buffers
// that carry them. The driver and the emulated board both use these names,
// through the codec in pcan_record_codec.h (the drawn layouts are there).
//
// Message record (kind 1):
//   +0 kind | +1 frame info: b7 ext, b6 rtr, b3..0 length code | +2,+3 0
//   +4..+7 identifier (LE) | +8.. data | +16..+19 receive time in us (LE, signed)
// Error record (kind 2):
//   +0 kind | +1 code | +2 controller type | +3 sr (state) or ecc (bus error)
//   +4 mr | +5 rxerr | +6 txerr | +7 quota
// Command record (kind 0x10), and its reply with the same kind:
//   +0 kind | +1 command | +2.. arguments (see below)

#include <cstddef>
#include <cstdint>

#include <qbxl2/report_layout.h>

#include "formats/byte_order.h"

namespace qbx::pcan {

constexpr size_t kRecordSize = 32;

// Record kinds (byte 0).
constexpr uint8_t kKindMessage = 1;
constexpr uint8_t kKindError = 2;
constexpr uint8_t kKindCommand = 0x10;

// Common offsets.
constexpr size_t kOffKind = 0;
constexpr size_t kOffCommand = 1;
constexpr size_t kOffArg0 = 2;      // first argument byte of a command
constexpr size_t kOffArg1 = 3;
constexpr size_t kOffArg2 = 4;

// Message record.
constexpr size_t kOffFrameInfo = 1;
constexpr size_t kOffId = 4;
constexpr size_t kOffData = 8;
constexpr size_t kOffTime = 16;
constexpr size_t kMaxRecordData = kRecordSize - kOffData;   // 24
constexpr uint8_t kFrameInfoExt = 0x80;
constexpr uint8_t kFrameInfoRtr = 0x40;
constexpr uint8_t kFrameInfoLengthMask = 0x0F;
constexpr unsigned kMaxClassicLength = 8;

// Error record.
constexpr size_t kOffErrCode = 1;
constexpr size_t kOffErrControllerType = 2;
constexpr size_t kOffErrSrOrEcc = 3;
constexpr size_t kOffErrMr = 4;
constexpr size_t kOffErrRxErr = 5;
constexpr size_t kOffErrTxErr = 6;
constexpr size_t kOffErrQuota = 7;
// Error codes at +1: those of the error report.
constexpr uint8_t kErrState = QBX_ERROR_STATE;
constexpr uint8_t kErrOverrun = QBX_ERROR_OVERRUN;
constexpr uint8_t kErrRxQueueFull = QBX_ERROR_RX_QUEUE_FULL;
constexpr uint8_t kErrTxQueueFull = QBX_ERROR_TX_QUEUE_FULL;
constexpr uint8_t kErrBus = QBX_ERROR_BUS;

// Commands (byte 1 of a command record).
constexpr uint8_t kCmdBitTiming = 0x00;    // +3 BTR1 (macro high), +4 BTR0 (macro low)
constexpr uint8_t kCmdStart = 0x01;
constexpr uint8_t kCmdStop = 0x02;
constexpr uint8_t kCmdQuery = 0x03;        // +2 = 2 version; +2 = 0 and +3 = 2 status
constexpr uint8_t kCmdSetup = 0x04;        // +3..+6 setup value (LE)
constexpr uint8_t kCmdBusErrorQuota = 0x05;  // +3 quota
constexpr uint8_t kCmdListenOnly = 0x07;   // +3 mode
constexpr uint8_t kCmdFilterRule = 0x0A;   // see the filter-rule offsets
constexpr uint8_t kCmdTermination = 0x11;  // +2 1 on, 0 off
constexpr uint8_t kCmdReset = 0x30;

constexpr uint8_t kQueryVersion = 2;       // at +2
constexpr uint8_t kQueryStatusSelector = 2;  // at +3 with +2 = 0

// Replies to the query command (+1 = 3, +2 = reply kind).
constexpr uint8_t kReplyStatus = 0;
constexpr uint8_t kReplyStatus2 = 1;
constexpr uint8_t kReplyVersion = 2;
constexpr size_t kOffReplyKind = 2;
constexpr size_t kOffStatusBytes = 3;      // s0..s13 at +3..+16, s0..s7 as a status report
constexpr size_t kStatusByteCount = 14;
constexpr size_t kOffVersionFwMajor = 3;
constexpr size_t kOffVersionFwMinor = 4;
constexpr size_t kOffVersionBoardType = 5;
constexpr size_t kOffVersionLoaderMajor = 6;
constexpr size_t kOffVersionLoaderMinor = 7;

// Filter-rule command: kernel driver form (little-endian) and USB form (big-endian).
constexpr size_t kOffRuleLower = 3;
constexpr size_t kOffRuleUpper = 7;
constexpr size_t kOffRuleActionKernel = 11;
constexpr size_t kOffRuleActionUsb = 15;
// The default rule loaded before the standard-identifier rules: every
// standard identifier, with the default filter mask as its action.
constexpr uint32_t kDefaultRuleLower = 0;
constexpr uint32_t kDefaultRuleUpper = 0x7FF;

// Device-control codes: device type 0x22, functions 0x901..0x905, buffered, any access.
constexpr uint32_t kIoctlReadRecords = 0x222404;
constexpr uint32_t kIoctlSendRecord = 0x222408;
constexpr uint32_t kIoctlRegisterEvent = 0x22240C;
constexpr uint32_t kIoctlPending = 0x222414;

// Device-control buffers: an 8-byte header (4 reserved bytes, 32-bit LE count).
constexpr size_t kIoctlHeaderSize = 8;
constexpr size_t kOffIoctlCount = 4;
constexpr size_t kOffIoctlPayload = 8;
constexpr size_t kReadBufferSize = 1256;
constexpr size_t kSendBufferSize = 648;
constexpr size_t kRegisterBufferSize = 12;
constexpr size_t kPendingBufferSize = 20;
constexpr uint32_t kMaxRecordsPerRead = 20;

}  // namespace qbx::pcan

#endif
