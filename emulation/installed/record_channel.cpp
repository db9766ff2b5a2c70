/*
 * Talks to a PeliCAN board through OnOpen and OnControl, building each request in a local buffer
 * and copying records out of the reply; Open comes first, since it opens the board and registers
 * the event behind the hook.
 */
#include "installed/record_channel.h"

#include <algorithm>
#include <cstring>

#include "formats/pcan_record_codec.h"

namespace qbx::emu::record_channel {

namespace {

// Any handle other than 0: the transport is told through its hook.
constexpr QBXHandle kChannelEvent = 1;

}  // namespace

void Open(board::PcanBoard& board, board::PcanBoard::SignalHook hook, void* context) {
    // Set before the board is opened, so that the hook is in place for anything the next calls
    // signal.
    board.SetSignalHook(hook, context);
    board.OnOpen();
    uint8_t registration[pcan::kRegisterBufferSize];
    pcan::WriteRegisterEventBuffer(registration, kChannelEvent);
    uint32_t returned = 0;
    board.OnControl(pcan::kIoctlRegisterEvent, registration, sizeof registration, &returned);
}

bool Run(board::PcanBoard& board, uint8_t* record) {
    uint8_t buffer[pcan::kOffIoctlPayload + pcan::kRecordSize];
    pcan::WriteIoctlHeader(buffer, 1);
    std::memcpy(buffer + pcan::kOffIoctlPayload, record, pcan::kRecordSize);
    uint32_t returned = 0;
    // A refused request leaves the caller's record as it was: the reply is copied back only on
    // success.
    if (!board.OnControl(pcan::kIoctlSendRecord, buffer, sizeof buffer, &returned)) return false;
    std::memcpy(record, buffer + pcan::kOffIoctlPayload, pcan::kRecordSize);
    return true;
}

size_t Take(board::PcanBoard& board, uint8_t* out, size_t max) {
    uint8_t buffer[pcan::kReadBufferSize];
    const uint32_t wanted = uint32_t(std::min<size_t>(max, pcan::kMaxRecordsPerRead));
    pcan::WriteIoctlHeader(buffer, wanted);
    uint32_t returned = 0;
    if (wanted == 0 || !board.OnControl(pcan::kIoctlReadRecords, buffer, sizeof buffer, &returned)) return 0;
    // Limited to the number asked for, so with max 3 at most 3 records are written to out,
    // whatever count the board returns.
    const uint32_t records = std::min(pcan::RecordsDelivered(returned, pcan::kMaxRecordsPerRead), wanted);
    std::memcpy(out, buffer + pcan::kOffIoctlPayload, records * pcan::kRecordSize);
    return records;
}

}  // namespace qbx::emu::record_channel
