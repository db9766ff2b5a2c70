#ifndef QBX_FORMATS_DPM_MESSAGE_H
#define QBX_FORMATS_DPM_MESSAGE_H

// Pure encode and decode functions for the intelligent DPM board's normal
// messages, fast records, transfer blocks and device-control buffers (offsets
// in formats/dpm_layout.h). Plain fields in, bytes out, and back; every buffer
// is a fixed-size span, so no access can leave it. The driver and the emulated
// board both build and read their bytes here.
//
// Normal message:
//
//   byte  0      1         2   3     4 .. 4+n-1
//        +------+---------+---------+----------------------+
//        | type | channel | n (LE)  | d0 d1 ... (n <= 252) |
//        +------+---------+---------+----------------------+
//
// Normal frame (0x30 out, 0x36 in), n = 12:
//
//   d0 d1 | d2 d3 descriptor (BE)             | d4 .. d11
//   0  0  | id(11) << 5 | rtr << 4 | len(4)   | eight data bytes
//
// Fast record:
//
//   byte  0   1                   2                 3   4 .. 7          8 .. 15
//        +---+-------------------+-----------------+---+---------------+--------+
//        | 0 | channel<<4|layout | E R 0 0 len(4)  | 0 | id left-aligned| data  |
//        +---+-------------------+-----------------+---+---------------+--------+
//   standard: byte 4 = id >> 3, byte 5 = id << 5; extended: (id << 3) as BE32.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/can_frame.h"
#include "formats/dpm_layout.h"
#include "formats/report_fields.h"

namespace qbx::dpm {

using Message = std::span<uint8_t, kMessageSize>;
using ConstMessage = std::span<const uint8_t, kMessageSize>;
using Record = std::span<uint8_t, kRecordSize>;
using ConstRecord = std::span<const uint8_t, kRecordSize>;
using Block = std::span<uint8_t, kBlockSize>;
using ConstBlock = std::span<const uint8_t, kBlockSize>;
using MessageBytes = std::array<uint8_t, kMessageSize>;
using RecordBytes = std::array<uint8_t, kRecordSize>;
using BlockBytes = std::array<uint8_t, kBlockSize>;

// Result codes the codec gives (the library's values).
constexpr long kOk = 0;
constexpr long kNullPointer = -5;
constexpr long kInvalidValue = -16;

// Frames are the library's one CAN frame type (formats/can_frame.h); both
// formats carry a length code of 0..8 as `dlc`.
using qbx::CanFrame;

// ---- message head -------------------------------------------------------------

// Zeroes the message and writes type, channel and n.
void StartMessage(Message message, uint8_t type, uint16_t length, uint8_t channel = 0);
uint8_t MessageType(ConstMessage message);
// The length field as it stands (may exceed 252 in a damaged message).
uint16_t MessageLength(ConstMessage message);
bool LengthFits(ConstMessage message);

// ---- frames -------------------------------------------------------------------

// Normal frame of `type` (kTypeFrameOut from the host, kTypeFrameIn from the
// board). -16 for an extended frame (the format has 11-bit identifiers only)
// or a dlc above 8; nothing is written then.
long EncodeFrameMessage(const CanFrame& frame, uint8_t type, uint8_t channel, Message message);
// Reads the descriptor and data; a length code above 8 gives dlc 8 (the
// message holds eight data bytes).
CanFrame DecodeFrameMessage(ConstMessage message);

// -16 for an extended frame with the standard-only layout or a dlc above 8;
// -5 for a layout other than 0 and 1. Nothing is written on failure.
long EncodeFastRecord(const CanFrame& frame, uint8_t channel, uint8_t idLayout, Record record);
// A length code above 8 gives dlc 8: the record holds eight data bytes.
CanFrame DecodeFastRecord(ConstRecord record);

// ---- commands, host to board -------------------------------------------------

void BuildCommand(Message message, uint8_t type);   // n = 0: reset, version query, bus on/off
void BuildStatusQuery(Message message);
void BuildFrameFormat(Message message, uint8_t format);
void BuildAcceptanceRange(Message message, uint16_t lower, uint16_t upper, bool pass);
void BuildBitTiming(Message message, uint16_t macro);
void BuildBusErrorQuota(Message message, uint8_t quota);

struct Candidate {
    uint16_t macro = 0;
    uint16_t tries = 0;
    uint16_t tryParam = 0;
};
// -16 when the candidates do not fit the 252 data bytes (more than 39 active
// or 61 passive); the message is left untouched then.
long BuildActiveDetection(Message message, const CanFrame& testFrame,
                          std::span<const Candidate> candidates);
long BuildPassiveDetection(Message message, std::span<const Candidate> candidates);

// ---- commands as the board reads them -----------------------------------------

enum class ConfigureKind { kFrameFormat, kAcceptanceRange, kUnknown };
ConfigureKind ClassifyConfigure(ConstMessage message);
uint8_t DecodeFrameFormat(ConstMessage message);
struct AcceptanceRange {
    uint16_t lower = 0;
    uint16_t upper = 0;
    bool pass = false;    // action 3
};
AcceptanceRange DecodeAcceptanceRange(ConstMessage message);
uint16_t DecodeBitTiming(ConstMessage message);
uint8_t DecodeBusErrorQuota(ConstMessage message);

struct DetectionCommand {
    bool valid = false;      // guard, mode, length and end mark as expected
    bool active = false;
    CanFrame testFrame;   // active runs only
    size_t count = 0;
    std::array<Candidate, kMaxPassiveCandidates> candidates{};
};
DetectionCommand DecodeDetection(ConstMessage message);

// ---- replies and reports, board to host ------------------------------------

// The controller's registers of a status reply (formats/report_fields.h).
using StatusFields = qbx::ReportFields;
void BuildStatusReply(Message message, const StatusFields& status);
// False when d0, d1 are not the word 4.
bool DecodeStatusReply(ConstMessage message, StatusFields* status);

struct ErrorFields {
    uint8_t code = 0;
    uint8_t controllerType = 0;
    uint8_t sr = 0;
    uint8_t mr = 0;
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
};
void BuildErrorReport(Message message, const ErrorFields& error);
ErrorFields DecodeErrorReport(ConstMessage message);

void BuildDetectionReport(Message message, uint8_t code, uint16_t macro);
// Report codes as the autobaud status they stand for.
constexpr uint16_t kAutoBaudTrying = 1;
constexpr uint16_t kAutoBaudEnded = 2;
constexpr uint16_t kAutoBaudDetected = 3;
struct DetectionReport {
    bool known = false;     // codes 0..2 and 16..18
    uint16_t status = 0;
    uint16_t macro = 0;     // 0 for "ended without result"
};
DetectionReport DecodeDetectionReport(ConstMessage message);

// The text and its 0 byte, cut to fit the message. Returns the text length.
size_t BuildVersionText(Message message, const char* text);
// Copies the text up to its 0 byte, or up to the end of the message's data
// when it has none, and ends it with a 0; cut to `size` bytes. Returns the
// length copied (0 for a null or empty `out`).
size_t ExtractVersionText(ConstMessage message, char* out, size_t size);

// ---- transfer block -----------------------------------------------------------

// Zeroes the block and copies the message (or record) into its part.
void PutMessage(Block block, ConstMessage message);
void PutRecord(Block block, ConstRecord record);
int32_t BlockStatus(ConstBlock block);
void SetBlockStatus(Block block, int32_t status);
ConstMessage BlockMessage(ConstBlock block);
Message BlockMessage(Block block);
ConstRecord BlockRecord(ConstBlock block);
Record BlockRecord(Block block);
// What a normal-queue read hands on: type, n and n data bytes (byte 1 is left
// as it is). False, with `message` untouched, when n exceeds 252.
bool TakeReceivedMessage(ConstBlock block, Message message);
// Record bytes 1..15 (byte 0 is left as it is).
void TakeReceivedRecord(ConstBlock block, Record record);

// ---- other device-control buffers ---------------------------------------------

struct QueueLengths {
    int32_t queue1 = 0, queue2 = 0, queue3 = 0, queue4 = 0;
};
// Fills the 20-byte buffer and returns the code to send: the two-queue form
// when queue3 and queue4 are 0, else the four-queue form.
uint32_t BuildQueueConfig(std::span<uint8_t, kQueuesBufferSize> buffer, const QueueLengths& q);
// As the board reads either form.
QueueLengths DecodeQueueConfig(uint32_t code, std::span<const uint8_t, kQueuesBufferSize> buffer);

void BuildSemaphores(std::span<uint8_t, kSemaphoresBufferSize> buffer, uint32_t first,
                     uint32_t second);
struct SemaphoreHandles {
    uint32_t first = 0, second = 0;   // 0 when the present byte is 0
};
SemaphoreHandles DecodeSemaphores(std::span<const uint8_t, kSemaphoresBufferSize> buffer);

void BuildFastQueues(std::span<uint8_t, kFastQueuesBufferSize> buffer, int32_t first,
                     int32_t second);
QueueLengths DecodeFastQueues(std::span<const uint8_t, kFastQueuesBufferSize> buffer);   // queue1, queue2

// False (nothing written) when `text` is null or longer than 19 characters.
// Each character is widened with sign extension.
bool BuildNameFields(std::span<uint8_t, kNameFieldsBufferSize> buffer, const char* text,
                     int32_t number);
// The text narrowed back (at most 19 characters and a 0) and the number.
int32_t DecodeNameFields(std::span<const uint8_t, kNameFieldsBufferSize> buffer, char* text,
                         size_t size);

struct VersionWords {
    uint16_t first = 0, second = 0;
};
void PutVersionWords(std::span<uint8_t, kVersionBufferSize> buffer, VersionWords words);
VersionWords DecodeVersionWords(std::span<const uint8_t, kVersionBufferSize> buffer);

}  // namespace qbx::dpm

#endif
