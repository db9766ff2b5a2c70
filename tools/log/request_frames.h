#ifndef QBX_TOOLS_LOG_REQUEST_FRAMES_H
#define QBX_TOOLS_LOG_REQUEST_FRAMES_H

// The library's frames and error reports as logged frames.
//
// Error report data area (the library's layout) and the error frame it becomes:
//   byte 0 code  1 error state   2 overrun   4 receive queue full
//                8 send queue full   16 bus error   other: unknown
//   byte 2 sr (error state)   3 mr   4 rxerr   5 txerr   6 ecc (bus error)   7 quota
//
//   code 1, sr bit 7 (bus status)      BUSOFF | CNT
//   code 1, otherwise                  CRTL | CNT, data[1] from sr bits 5/6 and the
//                                      counters: passive (>= 128), warning (>= 96),
//                                      back to active when neither; unspecified
//                                      when only sr bit 0 (off the bus) is set
//   code 2, 4                          CRTL, data[1] RX_OVERFLOW
//   code 8                             CRTL, data[1] TX_OVERFLOW
//   code 16                            PROT | BUSERROR | CNT; data[2] from ecc bits
//                                      7..6 (bit, form, stuff, other) and bit 5 clear
//                                      (sending: PROT_TX); data[3] ecc bits 4..0
//                                      (the segment, which SocketCAN's location
//                                      codes number the same way)
//   other                              CRTL, data[1] unspecified
// data[6] and data[7] hold txerr and rxerr whenever CNT is set.

#include <cstdint>

#include <qbxl2/report_layout.h>

#include "socketcan_frame.h"

class CCANDevice;
class CCANRequest;
class CErrRequest;
class CRequest;

namespace qbx::log {

namespace error_report {

// The report's bytes, codes and sr bits are those of qbxl2/report_layout.h.

// ecc fields.
constexpr uint8_t kEccKindMask = 0xC0;
constexpr uint8_t kEccBitError = 0x00;
constexpr uint8_t kEccFormError = 0x40;
constexpr uint8_t kEccStuffError = 0x80;
constexpr uint8_t kEccReceiving = 0x20;
constexpr uint8_t kEccSegmentMask = 0x1F;

// Error counter limits of CAN's fault confinement.
constexpr uint8_t kWarningLimit = 96;
constexpr uint8_t kPassiveLimit = 128;

}  // namespace error_report

// The error frame for the eight data bytes of an error report (time left 0).
LogFrame ErrorFrameFor(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]);

// Which error reports are error events as SocketCAN reports them. A state
// report counts where the state changes: a bus that has been error active
// since the start (or since its last return to it) gives no event when a
// board reports "error active" again, as boards do when the bus is switched on
// or off; warning, passive and bus-off reports are events as before, a return
// to error active is one (after bus-off, the kernel's "restarted"). Every
// other report (bus errors, overruns, ...) is an event.
class ErrorEvents {
public:
    enum class State : uint8_t { kActive, kWarning, kPassive, kBusOff };

    // True when `report` is an event, with its error frame in *frame (time
    // left 0); the state follows the report either way.
    bool Take(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], LogFrame* frame);
    // The same for an error report request at `time`.
    bool Take(const CErrRequest& request, LogTime time, LogFrame* frame);

private:
    State state_ = State::kActive;
};

// The state a state report gives (bus-off, passive, warning by the sr bits or
// the counters, else error active).
ErrorEvents::State StateOfReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]);

// A local date and time (the request's time-stamp fields) as seconds since
// 1970 UTC; false when the fields are not a valid time.
bool LocalTimeToLog(int year, int month, int day, int hour, int minute, int second,
                    int millisecond, int microsecond, LogTime* time);

// The time of a request: its time stamp, or `now` when it has none (all fields
// 0, as the simulated device leaves its error reports) or an invalid one.
LogTime RequestTime(const CRequest& request, LogTime now);
// True when the request carries a valid time stamp (then in *time).
bool StampedTime(const CRequest& request, LogTime* time);

// A frame request at `time`: a classic frame keeps at most 8 data bytes, an
// FD frame (fd set) at most 64, with its BRS and ESI flags and the length
// code of its length (bytes beyond the length 0).
LogFrame FrameFor(const CCANRequest& request, LogTime time);
// The frame's fields into a request for sending: identifier, ext, rtr, the
// length (a remote frame's is its length code), fd, brs, esi and the data
// bytes (WireLength() of them, at most 64); the request's other fields stay.
void FillRequest(const CanFrame& frame, CCANRequest* request);
// Whether the device's driver carries CAN FD frames (its fdFrames, known
// after Setup); false without a driver. Every board kind carries none.
bool DeviceCarriesFd(const CCANDevice& device);
// An error report at `time`.
LogFrame FrameFor(const CErrRequest& request, LogTime time);

// Drivers stamp requests on a clock of their own (a device's microseconds, or
// the start second plus the milliseconds since): it may run up to a second
// apart from the wall clock. Requests without a stamp are placed on the same
// clock, by the difference seen at the last stamped request, so that a log
// keeps its order.
class TimeAligner {
public:
    // A stamped request received at `now`: remembers the difference.
    void Stamped(LogTime stamp, LogTime now);
    // The time for an unstamped request received at `now`.
    LogTime Unstamped(LogTime now) const;

private:
    int64_t offsetMicros_ = 0;
};

// The current time.
LogTime Now();

}  // namespace qbx::log

#endif
