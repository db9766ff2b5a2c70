#ifndef QBX_TOOLS_ID_STATS_H
#define QBX_TOOLS_ID_STATS_H

// The per-identifier view of `qbx stats`, as cansniffer keeps it: for each
// identifier (standard and extended ones apart) the frames counted, the time
// between its last two frames, its last data bytes and which of them differ
// from the frame before. Times are microseconds on any steady clock; the
// caller serialises the calls.
//
// Changed bytes: byte i is marked when the last frame carries it and either
// the frame before did not (the frame grew) or carried another value. The
// first frame of an identifier, and a remote frame, mark nothing.
//
// The table holds at most its capacity of identifiers (a generator of random
// extended identifiers would otherwise grow it without end); frames of further
// identifiers are only counted (OtherFrames).

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "formats/can_frame.h"

namespace qbx::tool {

constexpr size_t kDefaultIdCapacity = 4096;

struct IdKey {
    bool ext;
    uint32_t id;
    bool operator<(const IdKey& other) const {
        return ext != other.ext ? !ext : id < other.id;   // standard identifiers first
    }
};

// One identifier as a snapshot shows it.
struct IdRow {
    IdKey key;
    bool rtr = false;
    uint8_t len = 0;                    // data bytes (an FD frame up to 64), or a remote frame's length code
    uint8_t data[CanFrame::kMaxFdData] = {};
    uint64_t changed = 0;               // bit i: data byte i changed
    uint64_t count = 0;                 // frames since the start
    double rate = 0;                    // frames per second in the last interval
    int64_t periodMicros = -1;          // between the last two frames; -1 before the second
};

class IdStatsTable {
public:
    explicit IdStatsTable(int64_t startMicros, size_t capacity = kDefaultIdCapacity);

    // A frame (not an error frame) that arrived at `micros`.
    void Add(const CanFrame& frame, int64_t micros);
    // Every identifier in order (standard first, then by value); the rates
    // cover the time since the previous snapshot (or the start), which this
    // one ends.
    std::vector<IdRow> Snapshot(int64_t nowMicros);

    size_t Size() const { return rows_.size(); }
    uint64_t OtherFrames() const { return otherFrames_; }

private:
    struct Entry {
        IdRow row;
        int64_t lastMicros = 0;
        uint64_t countAtSnapshot = 0;
    };

    std::map<IdKey, Entry> rows_;
    size_t capacity_;
    uint64_t otherFrames_ = 0;
    int64_t snapshotMicros_;
};

// Bit i set when byte i of `now` (of `nowLen` bytes) is new or differs from
// `before` (of `beforeLen` bytes).
uint64_t ChangedBytes(const uint8_t* before, uint8_t beforeLen, const uint8_t* now, uint8_t nowLen);

}  // namespace qbx::tool

#endif
