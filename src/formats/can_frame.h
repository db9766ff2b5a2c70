#ifndef QBX_FORMATS_CAN_FRAME_H
#define QBX_FORMATS_CAN_FRAME_H

// One classic CAN frame, as every layer carries it: the CAN sockets, the
// boards' controller interface, the board formats' codecs and the tool's logs
// and frame syntax. No dependencies, so any layer may include it.
//
// `id` holds the identifier without flags (11 bits, or 29 with `ext`); an
// error frame (SocketCAN, `error` set) holds its error classes there and its
// 8 data bytes. `dlc` is the 4-bit length code (0..15): on the wire a data
// frame carries min(dlc, 8) bytes, a remote frame none.

#include <cstdint>

namespace qbx {

struct CanFrame {
    static constexpr unsigned kMaxData = 8;

    uint32_t id = 0;
    bool ext = false;
    bool rtr = false;
    uint8_t dlc = 0;
    uint8_t data[kMaxData] = {};
    bool error = false;
    // When the receiver took the frame off the bus, in microseconds of the
    // system's calendar clock; 0 when not known (the virtual bus gives none,
    // a CAN socket does). Not part of equality.
    uint64_t timeUs = 0;

    // The data bytes the frame carries on the wire.
    unsigned WireLength() const { return rtr ? 0u : (dlc > kMaxData ? kMaxData : dlc); }
};

// Frames are equal when everything that goes on the wire is equal.
inline bool operator==(const CanFrame& a, const CanFrame& b) {
    if (a.id != b.id || a.ext != b.ext || a.rtr != b.rtr || a.error != b.error || a.dlc != b.dlc) {
        return false;
    }
    for (unsigned i = 0; i < a.WireLength(); ++i) {
        if (a.data[i] != b.data[i]) {
            return false;
        }
    }
    return true;
}

// Frames are copied on every path: 24 bytes, no padding but after `error`.
static_assert(sizeof(CanFrame) == 24, "CanFrame grew");

}  // namespace qbx

#endif
