#ifndef QBX_TOOLS_LOG_BUS_LOAD_H
#define QBX_TOOLS_LOG_BUS_LOAD_H

// Bus load from the frames seen, as can-utils' canbusload computes it in its
// worst-case mode: each frame's length in bits including the 3-bit interframe
// space, plus the most stuff bits its stuffed part can need (one after every
// four bits, the first one counted after five).
//
//   standard frame, n data bytes:  47 + 8n bits, of which 34 + 8n are stuffed
//   extended frame, n data bytes:  67 + 8n bits, of which 54 + 8n are stuffed
//   stuff bits (worst case):       (stuffed - 1) / 4
//
// A remote frame carries no data bits whatever its length code. Examples:
// standard, 8 bytes: 111 + 24 = 135 bits; extended, 0 bytes: 67 + 13 = 80 bits.
// A CAN FD frame is counted by the same rule with all its data bytes, as if
// every bit went at the nominal rate (an upper bound where the frame switches
// to a faster data rate; its longer CRC is not counted).

#include <cstdint>

#include "socketcan_frame.h"

namespace qbx::log {

namespace bus_bits {

constexpr uint32_t kStandardFixed = 47;
constexpr uint32_t kStandardStuffed = 34;
constexpr uint32_t kExtendedFixed = 67;
constexpr uint32_t kExtendedStuffed = 54;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kStuffPeriod = 4;

}  // namespace bus_bits

// Bits on the bus of one frame with worst-case stuffing; 0 for an error frame.
constexpr uint32_t WorstCaseFrameBits(bool ext, bool rtr, uint8_t len) {
    using namespace bus_bits;
    uint32_t dataBits = rtr ? 0 : kBitsPerByte * (len > socketcan::kMaxDataBytes ? socketcan::kMaxDataBytes : len);
    uint32_t fixed = ext ? kExtendedFixed : kStandardFixed;
    uint32_t stuffed = (ext ? kExtendedStuffed : kStandardStuffed) + dataBits;
    return fixed + dataBits + (stuffed - 1) / kStuffPeriod;
}

// An FD frame of `len` data bytes (up to 64), by the rule above.
constexpr uint32_t FdFrameBits(bool ext, uint32_t len) {
    using namespace bus_bits;
    uint32_t dataBits = kBitsPerByte * (len > socketcan::kMaxFdDataBytes ? socketcan::kMaxFdDataBytes : len);
    uint32_t fixed = ext ? kExtendedFixed : kStandardFixed;
    uint32_t stuffed = (ext ? kExtendedStuffed : kStandardStuffed) + dataBits;
    return fixed + dataBits + (stuffed - 1) / kStuffPeriod;
}

inline uint32_t WorstCaseFrameBits(const LogFrame& frame) {
    if (frame.error) return 0;
    return frame.fd ? FdFrameBits(frame.ext, frame.WireLength()) : WorstCaseFrameBits(frame.ext, frame.rtr, frame.dlc);
}

static_assert(WorstCaseFrameBits(false, false, 8) == 135);
static_assert(WorstCaseFrameBits(true, false, 0) == 80);
static_assert(FdFrameBits(false, 8) == 135);

// Load in percent of `bitsPerSecond` when `bits` went by in `seconds`.
inline double BusLoadPercent(uint64_t bits, double seconds, double bitsPerSecond) {
    if (seconds <= 0 || bitsPerSecond <= 0) return 0;
    return 100.0 * static_cast<double>(bits) / (seconds * bitsPerSecond);
}

}  // namespace qbx::log

#endif
