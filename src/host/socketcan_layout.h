#ifndef QBX_HOST_SOCKETCAN_LAYOUT_H
#define QBX_HOST_SOCKETCAN_LAYOUT_H

// The numbers of Linux's CAN frame identifier and error frame (linux/can.h,
// linux/can/error.h): a kernel interface, spelled out here because nothing
// above src/platform includes an OS header.

#include <cstdint>

namespace qbx::host::socketcan {

// Identifier word of a frame.
constexpr uint32_t kExtendedFlag = 0x80000000u;   // CAN_EFF_FLAG
constexpr uint32_t kRemoteFlag = 0x40000000u;     // CAN_RTR_FLAG
constexpr uint32_t kErrorFlag = 0x20000000u;      // CAN_ERR_FLAG
constexpr uint32_t kStandardIdMask = 0x7FFu;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFFu;

// Error classes (the identifier of an error frame).
constexpr uint32_t kErrTxTimeout = 0x001;
constexpr uint32_t kErrLostArbitration = 0x002;   // data[0]: bit number
constexpr uint32_t kErrController = 0x004;        // data[1]: kCtrl*
constexpr uint32_t kErrProtocol = 0x008;          // data[2]: kProt*, data[3]: location
constexpr uint32_t kErrTransceiver = 0x010;
constexpr uint32_t kErrNoAck = 0x020;
constexpr uint32_t kErrBusOff = 0x040;
constexpr uint32_t kErrBusError = 0x080;
constexpr uint32_t kErrRestarted = 0x100;
constexpr uint32_t kErrCounters = 0x200;          // data[6]: txerr, data[7]: rxerr

// Error frame data bytes.
constexpr unsigned kDataController = 1;
constexpr unsigned kDataProtocolType = 2;
constexpr unsigned kDataProtocolLocation = 3;
constexpr unsigned kDataTxCounter = 6;
constexpr unsigned kDataRxCounter = 7;

// data[1], controller problems.
constexpr uint8_t kCtrlRxOverflow = 0x01;
constexpr uint8_t kCtrlTxOverflow = 0x02;
constexpr uint8_t kCtrlRxWarning = 0x04;
constexpr uint8_t kCtrlTxWarning = 0x08;
constexpr uint8_t kCtrlRxPassive = 0x10;
constexpr uint8_t kCtrlTxPassive = 0x20;
constexpr uint8_t kCtrlActive = 0x40;

// data[2], protocol violation types.
constexpr uint8_t kProtBit = 0x01;
constexpr uint8_t kProtForm = 0x02;
constexpr uint8_t kProtStuff = 0x04;
constexpr uint8_t kProtBit0 = 0x08;
constexpr uint8_t kProtBit1 = 0x10;
constexpr uint8_t kProtOverload = 0x20;
constexpr uint8_t kProtActive = 0x40;
constexpr uint8_t kProtTx = 0x80;        // the error happened while transmitting

// data[3], the location: the kernel's codes are the SJA1000's ECC segment
// codes (5 bits), e.g. 0x02 ID28..21, 0x19 ACK slot.
constexpr uint8_t kLocationMask = 0x1F;
constexpr uint8_t kLocationAckSlot = 0x19;

}  // namespace qbx::host::socketcan

#endif
