#ifndef QBXL2_PYTHON_SOCKETCAN_ERRORS_H
#define QBXL2_PYTHON_SOCKETCAN_ERRORS_H

// The library's reports as python-can frames: error reports become error
// frames laid out as SocketCAN's (linux/can/error.h: the error class in the
// identifier, details in the data bytes), which python-can's tools know, and
// the requests' local time stamps become seconds since the epoch.

#include <cstdint>

#include <qbxl2/requests.h>

#include "frame_queue.h"

namespace qbx::python {

// Error classes (the identifier of an error frame).
constexpr uint32_t kErrClassController = 0x004;
constexpr uint32_t kErrClassProtocol = 0x008;
constexpr uint32_t kErrClassBusOff = 0x040;
constexpr uint32_t kErrClassBusError = 0x080;
constexpr uint32_t kErrClassCounters = 0x200;

// Data byte 1: controller problems.
constexpr uint8_t kCtrlRxOverflow = 0x01;
constexpr uint8_t kCtrlTxOverflow = 0x02;
constexpr uint8_t kCtrlRxWarning = 0x04;
constexpr uint8_t kCtrlTxWarning = 0x08;
constexpr uint8_t kCtrlRxPassive = 0x10;
constexpr uint8_t kCtrlTxPassive = 0x20;
constexpr uint8_t kCtrlActive = 0x40;

// Data byte 2: protocol error type; byte 3: its location (the SJA1000's
// segment code, as SocketCAN's sja1000 driver passes it on).
constexpr uint8_t kProtBit = 0x01;
constexpr uint8_t kProtForm = 0x02;
constexpr uint8_t kProtStuff = 0x04;
constexpr uint8_t kProtTx = 0x80;

constexpr int kErrByteController = 1;
constexpr int kErrByteProtocolType = 2;
constexpr int kErrByteProtocolLocation = 3;
constexpr int kErrByteTxCounter = 6;
constexpr int kErrByteRxCounter = 7;
constexpr uint8_t kErrFrameLength = 8;

// Error counter limits of a CAN controller.
constexpr unsigned kWarningLimit = 96;
constexpr unsigned kPassiveLimit = 128;

// SJA1000 error code capture register fields.
constexpr uint8_t kEccCodeShift = 6;
constexpr uint8_t kEccDirectionRx = 0x20;
constexpr uint8_t kEccSegmentMask = 0x1F;

double NowSeconds();
// The request's local date and time as seconds since the epoch.
double RequestTimeSeconds(const CRequest& request);
// A library error report (data bytes per qbxl2/report_layout.h).
QueuedFrame ErrorReportFrame(const CRequest& report);
// An error frame that says only that the controller is error-active.
bool IsActiveOnly(const QueuedFrame& frame);
// The frame that stands for frames the queue had no room for.
QueuedFrame RxOverflowFrame(double timestamp);

}  // namespace qbx::python

#endif
