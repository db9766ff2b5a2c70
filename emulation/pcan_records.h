#ifndef QBX_EMULATION_PCAN_RECORDS_H
#define QBX_EMULATION_PCAN_RECORDS_H

// The board side of the 32-byte PeliCAN records (offsets in
// drivers/pcan/pcan_record_layout.h):
//
//   message  | 01 | info: b7 ext, b6 rtr, b3..0 dlc | 00 00 | id LE32 | data .. | +16 time us LE32
//   error    | 02 | code | type 02 | sr or ecc | mr | rxerr | txerr | quota | 0 ..
//   version  | 10 | 03 | 02 | fw major | fw minor | board type | loader major | loader minor | 0 ..
//   status   | 10 | 03 | 00 or 01 | s0 .. s13 (+3..+16) | 0 ..
//
// Status bytes the board reports: s0 controller type (2), s1 sr, s2 mr,
// s3 rxerr, s4 txerr, s5 ecc (last bus error), s6 0, s7 bus-error quota,
// s8..s13 0.

#include <array>
#include <cstdint>

#include "can_controller.h"
#include "drivers/pcan/pcan_record_layout.h"

namespace qbx::emu {

using PcanRecord = std::array<uint8_t, pcan::kRecordSize>;

struct PcanVersion {
    uint8_t firmwareMajor = 2;
    uint8_t firmwareMinor = 5;
    uint8_t boardType = 7;
    uint8_t loaderMajor = 1;
    uint8_t loaderMinor = 3;
};

// The frame of a message record as the controller puts it on the wire: the
// identifier cut to 11 or 29 bits, the length code kept, at most 8 data bytes.
CanFrame DecodeMessageRecord(const uint8_t* record);
// A received frame with its time in microseconds.
PcanRecord EncodeMessageRecord(const CanFrame& frame, int32_t timeUs);
// Error records: a state report (code 1), a bus error (code 16) with the
// remaining quota, or any other code with the controller's registers.
PcanRecord EncodeStateRecord(const ControllerStatus& status);
PcanRecord EncodeBusErrorRecord(const ControllerStatus& status, uint8_t quota);
PcanRecord EncodeErrorRecord(uint8_t code, const ControllerStatus& status);
// Replies written over a query command record.
void WriteVersionReply(uint8_t* record, const PcanVersion& version);
void WriteStatusReply(uint8_t* record, uint8_t replyKind, const ControllerStatus& status,
                      uint8_t quota);

// Status byte positions within s0..s13.
constexpr size_t kStatusControllerType = 0;
constexpr size_t kStatusSr = 1;
constexpr size_t kStatusMr = 2;
constexpr size_t kStatusRxErr = 3;
constexpr size_t kStatusTxErr = 4;
constexpr size_t kStatusEcc = 5;
constexpr size_t kStatusQuota = 7;

}  // namespace qbx::emu

#endif
