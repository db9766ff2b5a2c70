// The board's records for a transport other than its kernel driver
// (installed/record_channel.h), as members of the test board.
#include "pcan_board.h"

#include "installed/record_channel.h"

namespace qbx::emu {

void PcanBoard::OpenRecordChannel(SignalHook hook, void* context) { record_channel::Open(*this, hook, context); }

bool PcanBoard::RunRecordRequest(uint8_t* record) { return record_channel::Run(*this, record); }

size_t PcanBoard::TakeRecords(uint8_t* out, size_t max) { return record_channel::Take(*this, out, max); }

}  // namespace qbx::emu
