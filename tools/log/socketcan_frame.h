#ifndef QBX_TOOLS_LOG_SOCKETCAN_FRAME_H
#define QBX_TOOLS_LOG_SOCKETCAN_FRAME_H

// One logged frame, and the SocketCAN conventions that the candump log and the
// pcap file share: the flag bits of the 32-bit CAN identifier word and the
// error classes of an error frame, as Linux defines them (linux/can.h and
// linux/can/error.h). Written out here so that the tools build anywhere.
//
// CAN identifier word (can_id):
//   bit 31  EFF  extended frame (29-bit identifier)
//   bit 30  RTR  remote transmission request
//   bit 29  ERR  error frame: bits 28..0 hold the error classes below
//   bits 28..0   the identifier (11 bits for a standard frame)
//
// CAN FD frame (struct canfd_frame): can_id as above (no RTR), the length in
// bytes (0-8, 12, 16, 20, 24, 32, 48, 64), a flags byte, two reserved bytes
// and 64 data bytes; flags bit 0 BRS (bit-rate switch), bit 1 ESI (error
// state indicator), bit 2 FDF (marks an FD frame; newer kernels set it). The
// candump log and cansend write the BRS and ESI bits as the hex digit after
// "##".
//
// Error frame: can_id = ERR | classes, 8 data bytes:
//   data[1]  controller problems (class CRTL)
//   data[2]  protocol violation type (class PROT)
//   data[3]  protocol violation location (class PROT)
//   data[6]  transmit error counter   data[7]  receive error counter (class CNT)

#include <cstdint>

#include "formats/can_frame.h"

namespace qbx::log {

namespace socketcan {

constexpr uint32_t kEffFlag = 0x80000000u;
constexpr uint32_t kRtrFlag = 0x40000000u;
constexpr uint32_t kErrFlag = 0x20000000u;
constexpr uint32_t kSffMask = 0x000007FFu;
constexpr uint32_t kEffMask = 0x1FFFFFFFu;
constexpr uint32_t kErrMask = 0x1FFFFFFFu;
constexpr uint8_t kMaxDataBytes = 8;
constexpr uint8_t kErrorFrameBytes = 8;     // CAN_ERR_DLC
constexpr uint8_t kMaxFdDataBytes = 64;     // CANFD_MAX_DLEN

// CAN FD flags (canfd_frame.flags).
constexpr uint8_t kFdBrs = 0x01;            // CANFD_BRS
constexpr uint8_t kFdEsi = 0x02;            // CANFD_ESI
constexpr uint8_t kFdFdf = 0x04;            // CANFD_FDF

// Error classes (in can_id).
constexpr uint32_t kErrTxTimeout = 0x001;
constexpr uint32_t kErrLostArbitration = 0x002;
constexpr uint32_t kErrCrtl = 0x004;
constexpr uint32_t kErrProt = 0x008;
constexpr uint32_t kErrTrx = 0x010;
constexpr uint32_t kErrAck = 0x020;
constexpr uint32_t kErrBusOff = 0x040;
constexpr uint32_t kErrBusError = 0x080;
constexpr uint32_t kErrRestarted = 0x100;
constexpr uint32_t kErrCnt = 0x200;

// Error frame data bytes.
constexpr int kErrCrtlByte = 1;
constexpr int kErrProtTypeByte = 2;
constexpr int kErrProtLocationByte = 3;
constexpr int kErrTxCounterByte = 6;
constexpr int kErrRxCounterByte = 7;

// data[1], controller problems.
constexpr uint8_t kCrtlUnspecified = 0x00;
constexpr uint8_t kCrtlRxOverflow = 0x01;
constexpr uint8_t kCrtlTxOverflow = 0x02;
constexpr uint8_t kCrtlRxWarning = 0x04;
constexpr uint8_t kCrtlTxWarning = 0x08;
constexpr uint8_t kCrtlRxPassive = 0x10;
constexpr uint8_t kCrtlTxPassive = 0x20;
constexpr uint8_t kCrtlActive = 0x40;

// data[2], protocol violation type.
constexpr uint8_t kProtUnspecified = 0x00;
constexpr uint8_t kProtBit = 0x01;
constexpr uint8_t kProtForm = 0x02;
constexpr uint8_t kProtStuff = 0x04;
constexpr uint8_t kProtTx = 0x80;           // the violation happened while sending

}  // namespace socketcan

// Seconds and microseconds since 1970-01-01 00:00 UTC.
struct LogTime {
    int64_t seconds = 0;
    uint32_t micros = 0;   // 0 to 999999
};

// A frame or an error frame as the logs hold it: the library's one CAN frame
// (`dlc` 0 to 8; a remote frame's is its length code, with no data; an error
// frame's is 8; an FD frame's is its FD length code, WireLength() bytes) with
// the log's time.
struct LogFrame : CanFrame {
    LogTime time;

    // The data bytes the frame carries (an error frame its 8).
    unsigned DataLength() const { return error ? socketcan::kErrorFrameBytes : WireLength(); }
    // The canfd_frame flags of an FD frame (FDF, BRS, ESI); 0 for others.
    uint8_t FdFlags() const {
        if (!fd) return 0;
        return static_cast<uint8_t>(socketcan::kFdFdf | (brs ? socketcan::kFdBrs : 0) | (esi ? socketcan::kFdEsi : 0));
    }

    // The SocketCAN identifier word with its flags.
    uint32_t CanId() const {
        if (error) return socketcan::kErrFlag | (id & socketcan::kErrMask);
        uint32_t word = ext ? (socketcan::kEffFlag | (id & socketcan::kEffMask)) : (id & socketcan::kSffMask);
        return rtr ? (word | socketcan::kRtrFlag) : word;
    }
};

// The same time and the same frame (data bytes only up to `dlc`, and none for
// remote frames).
inline bool operator==(const LogFrame& a, const LogFrame& b) {
    return a.time.seconds == b.time.seconds && a.time.micros == b.time.micros &&
           static_cast<const CanFrame&>(a) == static_cast<const CanFrame&>(b);
}

}  // namespace qbx::log

#endif
