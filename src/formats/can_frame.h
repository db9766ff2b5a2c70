#ifndef QBX_FORMATS_CAN_FRAME_H
#define QBX_FORMATS_CAN_FRAME_H

// One CAN frame, classic or CAN FD, as every layer carries it: the CAN
// sockets, the boards' controller interface, the board formats' codecs and the
// tool's logs and frame syntax. No dependencies, so any layer may include it.
//
// `id` holds the identifier without flags (11 bits, or 29 with `ext`); an
// error frame (SocketCAN, `error` set) holds its error classes there and its
// 8 data bytes. `dlc` is the 4-bit length code (0..15). A classic frame
// carries min(dlc, 8) bytes, a remote frame none; an FD frame (`fd` set)
// carries the FD length of its code (9..15: 12, 16, 20, 24, 32, 48, 64 bytes)
// and has no remote form. `brs` (bit-rate switch) and `esi` (error state
// indicator) belong to FD frames only.

#include <cstdint>

namespace qbx {

// The FD length of each length code.
constexpr uint8_t kCanFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The bytes an FD frame with length code `dlc` carries (codes above 15 count as 15).
constexpr unsigned CanFdLength(unsigned dlc) { return kCanFdLengths[dlc > 15 ? 15 : dlc]; }

// True for the lengths an FD frame can carry: 0-8, 12, 16, 20, 24, 32, 48, 64.
constexpr bool IsCanFdLength(unsigned len) {
    for (uint8_t l : kCanFdLengths) {
        if (l == len) return true;
    }
    return false;
}

// The smallest length code whose FD length holds `len` bytes (15 beyond 48).
constexpr uint8_t CanFdDlc(unsigned len) {
    for (uint8_t code = 0; code < 16; ++code) {
        if (kCanFdLengths[code] >= len) return code;
    }
    return 15;
}

struct CanFrame {
    static constexpr unsigned kMaxData = 8;      // a classic frame
    static constexpr unsigned kMaxFdData = 64;   // an FD frame

    uint32_t id = 0;
    bool ext = false;
    bool rtr = false;
    uint8_t dlc = 0;
    uint8_t data[kMaxFdData] = {};
    bool error = false;
    bool fd = false;
    bool brs = false;
    bool esi = false;
    // When the receiver took the frame off the bus, in microseconds of the
    // system's calendar clock; 0 when not known (the virtual bus gives none,
    // a CAN socket does). Not part of equality.
    uint64_t timeUs = 0;

    // The data bytes the frame carries on the wire.
    unsigned WireLength() const {
        if (fd) return CanFdLength(dlc);
        return rtr ? 0u : (dlc > kMaxData ? kMaxData : dlc);
    }
};

// Frames are equal when everything that goes on the wire is equal.
inline bool operator==(const CanFrame& a, const CanFrame& b) {
    if (a.id != b.id || a.ext != b.ext || a.rtr != b.rtr || a.error != b.error || a.dlc != b.dlc ||
        a.fd != b.fd || a.brs != b.brs || a.esi != b.esi) {
        return false;
    }
    for (unsigned i = 0; i < a.WireLength(); ++i) {
        if (a.data[i] != b.data[i]) {
            return false;
        }
    }
    return true;
}

// Frames are copied on every path: keep them small.
static_assert(sizeof(CanFrame) == 88, "CanFrame grew");

}  // namespace qbx

#endif
