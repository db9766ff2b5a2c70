#ifndef QBX_FORMATS_FCAN_SEND_BLOCK_LAYOUT_H
#define QBX_FORMATS_FCAN_SEND_BLOCK_LAYOUT_H

// Byte layout of the 16-byte send block that the FullCAN driver hands to the
// kernel driver of an Intel 82527 board, and its device-control code. The
// driver and the emulated board both use these names.
//
//   byte  0 .. 3          4     5     6     7     8 .. 15
//        +---------------+-----+-----+-----+-----+--------------------------+
//        | identifier LE | len |  0  |  1  |  0  | len data bytes, rest 0   |
//        +---------------+-----+-----+-----+-----+--------------------------+
//
// The block carries neither an extended nor a remote flag.

#include <cstddef>
#include <cstdint>

namespace qbx::fcan {

constexpr size_t kBlockSize = 16;

constexpr size_t kOffId = 0;          // 32-bit little-endian
constexpr size_t kIdSize = 4;
constexpr size_t kOffLen = 4;         // the low 8 bits of the length
constexpr size_t kOffReserved0 = 5;   // always 0
constexpr size_t kOffMarker = 6;      // always kMarkerValue
constexpr size_t kOffReserved1 = 7;   // always 0
constexpr size_t kOffData = 8;
constexpr size_t kMaxData = kBlockSize - kOffData;   // 8: a classic CAN frame

constexpr uint8_t kMarkerValue = 1;

// Windows device-control code: device type, function, transfer method and
// access, packed as the Windows headers do.
constexpr uint32_t kIoctlDeviceType = 0x22;
constexpr uint32_t kIoctlFunctionSend = 0x90C;
constexpr uint32_t kIoctlMethodBuffered = 0;
constexpr uint32_t kIoctlAccessWrite = 2;
constexpr uint32_t kIoctlSendBlock = kIoctlDeviceType << 16 | kIoctlAccessWrite << 14 |
                                     kIoctlFunctionSend << 2 | kIoctlMethodBuffered;
static_assert(kIoctlSendBlock == 0x22A430, "FullCAN send code");

}  // namespace qbx::fcan

#endif
