#ifndef QBX_BOARDS_PCAN_RECORDS_H
#define QBX_BOARDS_PCAN_RECORDS_H

// The board side of the 32-byte PeliCAN records: the controller's frames and
// registers in and out of the record codec of the library
// (formats/pcan_record_codec.h, where the byte layouts are drawn). Nothing here
// knows an offset; the board and the driver share one codec.
//
// Status bytes the board reports: s0 controller type (2), s1 sr, s2 mr,
// s3 rxerr, s4 txerr, s5 ecc (last bus error), s6 0, s7 bus-error quota,
// s8..s13 0 (the status report of qbxl2/report_layout.h).

#include <array>
#include <cstdint>

#include "can_controller.h"
#include "formats/pcan_record_codec.h"

namespace qbx::board {

using PcanRecord = std::array<uint8_t, pcan::kRecordSize>;

// The version the board reports unless configured otherwise: firmware 2.5,
// board type 7, loader 1.3.
constexpr pcan::VersionFields kPcanBoardVersion{2, 5, 7, 1, 3};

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
void WriteVersionReply(uint8_t* record, const pcan::VersionFields& version);
void WriteStatusReply(uint8_t* record, uint8_t replyKind, const ControllerStatus& status,
                      uint8_t quota);

}  // namespace qbx::board

#endif
