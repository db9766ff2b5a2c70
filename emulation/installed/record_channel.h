#ifndef QBX_EMULATION_INSTALLED_RECORD_CHANNEL_H
#define QBX_EMULATION_INSTALLED_RECORD_CHANNEL_H

// A PeliCAN board's records for a transport of its own (the USB adapter's
// firmware) instead of its kernel driver: the same requests, built here, so
// every transport runs the one record logic (and a derived board's faults and
// log apply as to those requests).

#include <cstddef>
#include <cstdint>

#include "boards/pcan_board.h"

namespace qbx::emu::record_channel {

// Opens the board; `hook` is called whenever records wait, as the driver's
// event would be signalled.
void Open(board::PcanBoard& board, board::PcanBoard::SignalHook hook, void* context);
// The send-record request for one record; the reply is written over it.
bool Run(board::PcanBoard& board, uint8_t* record);
// The read request for up to `max` records (32 bytes each); 0 when refused.
size_t Take(board::PcanBoard& board, uint8_t* out, size_t max);

}  // namespace qbx::emu::record_channel

#endif
