// The per-identifier counters, periods and changed-byte marks of `qbx stats`.
#include "id_stats.h"

#include <algorithm>

namespace qbx::tool {

namespace {

// Keeps a row per identifier, up to a fixed capacity, and turns a stream of frames into counts,
// periods and changed-byte marks. Add compares a data frame with the bytes stored in its row, then
// overwrites them; Snapshot copies the rows out and works out rates from the counts since the
// snapshot before, so taking one also starts the next rate interval.
constexpr double kMicrosPerSecond = 1e6;

// At most 64 (an FD frame), what a row holds.
uint8_t DataLength(const CanFrame& frame) {
    return static_cast<uint8_t>(std::min<unsigned>(frame.WireLength(), CanFrame::kMaxFdData));
}

}  // namespace

// Before 01 02 and now 01 03 04 set bits 1 and 2, so the result is 6; bytes lost when a frame
// shrinks leave no mark.
uint64_t ChangedBytes(const uint8_t* before, uint8_t beforeLen, const uint8_t* now, uint8_t nowLen) {
    uint64_t marks = 0;
    const uint8_t last = std::min<uint8_t>(nowLen, CanFrame::kMaxFdData);
    for (uint8_t i = 0; i < last; ++i)
        if (i >= beforeLen || before[i] != now[i]) marks |= uint64_t{1} << i;
    return marks;
}

IdStatsTable::IdStatsTable(int64_t startMicros, size_t capacity)
    : capacity_(capacity), snapshotMicros_(startMicros) {}

void IdStatsTable::Add(const CanFrame& frame, int64_t micros) {
    const IdKey key{frame.ext, frame.id};
    auto found = rows_.find(key);
    if (found == rows_.end()) {
        // A full table still updates the identifiers it already holds.
        if (rows_.size() >= capacity_) {
            ++otherFrames_;
            return;
        }
        found = rows_.emplace(key, Entry{}).first;
        found->second.row.key = key;
    } else {
        IdRow& row = found->second.row;
        row.periodMicros = micros - found->second.lastMicros;
    }
    IdRow& row = found->second.row;
    const uint8_t len = DataLength(frame);
    // Needs the previous row.rtr and count, so it must come before the updates below.
    const bool compare = row.count > 0 && !frame.rtr && !row.rtr;
    row.changed = compare ? ChangedBytes(row.data, row.len, frame.data, len) : 0;
    row.rtr = frame.rtr;
    row.len = frame.rtr ? frame.dlc : len;
    // Clears the tail that a longer earlier frame would leave behind.
    std::fill(std::begin(row.data), std::end(row.data), uint8_t{0});
    std::copy(frame.data, frame.data + len, row.data);
    ++row.count;
    found->second.lastMicros = micros;
}

std::vector<IdRow> IdStatsTable::Snapshot(int64_t nowMicros) {
    const double seconds = static_cast<double>(nowMicros - snapshotMicros_) / kMicrosPerSecond;
    std::vector<IdRow> rows;
    rows.reserve(rows_.size());
    for (auto& [key, entry] : rows_) {
        // A count of 150 against 100 at a snapshot 2 s ago gives 25 frames per second.
        const uint64_t frames = entry.row.count - entry.countAtSnapshot;
        entry.row.rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
        entry.countAtSnapshot = entry.row.count;
        rows.push_back(entry.row);
    }
    snapshotMicros_ = nowMicros;
    return rows;
}

}  // namespace qbx::tool
