// Frames and error reports of the library as logged frames.
#include "request_frames.h"

#include <chrono>
#include <cstring>

#include <atomic>

#include <qbxl2/can_device.h>
#include <qbxl2/requests.h>
#include <qbxl2/zelmor_device.h>

#include "platform/platform.h"

namespace qbx::log {

namespace {

using namespace error_report;
namespace sc = socketcan;

constexpr uint32_t kMicrosPerMilli = 1000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerMinute = 60;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the previous year. For 2024-03-01 the year stays 2024, era is 5, yearOfEra 24, dayOfYear 0
    // and dayOfEra 8766, so the result is 730485 + 8766 - 719468 = 19783.
    year -= month <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yearOfEra
    // within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so on.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 Gregorian years; 719468 is the day number of 1970-01-01
    // counted from 0000-03-01.
    return era * 146097 + dayOfEra - 719468;
}

// Pure calendar arithmetic with no time zone. The int64_t factors widen each product before it
// could overflow an int.
int64_t CivilSeconds(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * kSecondsPerHour + minute * kSecondsPerMinute +
           second;
}

// Local time minus UTC at `utc`, through the library's own (thread-safe)
// conversion, which the drivers stamp with.
bool ZoneOffsetAt(int64_t utc, int64_t* offset) {
    qbx::os::LocalTime local{};
    // The local fields are read back as if they were UTC, so the difference is the offset: in a
    // zone one hour ahead, `utc` 0 gives 01:00 and thus 3600.
    if (!qbx::os::ToLocalTime(utc, &local)) return false;
    *offset = CivilSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second) - utc;
    return true;
}

// Passive outranks warning, and only counters at the chosen limit set their bit. With rxerr 130
// and txerr 100 the limit is 128, so the result is kCrtlRxPassive alone and the send side's
// warning level is not reported.
uint8_t StateBits(uint8_t sr, uint8_t rxerr, uint8_t txerr) {
    bool passive = (sr & QBX_SR_ERROR_PASSIVE) != 0 || rxerr >= kPassiveLimit || txerr >= kPassiveLimit;
    bool warning = (sr & QBX_SR_ERROR_WARNING) != 0 || rxerr >= kWarningLimit || txerr >= kWarningLimit;
    uint8_t limit = passive ? kPassiveLimit : kWarningLimit;
    uint8_t rxBit = passive ? sc::kCrtlRxPassive : sc::kCrtlRxWarning;
    uint8_t txBit = passive ? sc::kCrtlTxPassive : sc::kCrtlTxWarning;
    if (!passive && !warning) return (sr & QBX_SR_OFF_BUS) ? sc::kCrtlUnspecified : sc::kCrtlActive;
    uint8_t bits = static_cast<uint8_t>((rxerr >= limit ? rxBit : 0) | (txerr >= limit ? txBit : 0));
    return bits != 0 ? bits : static_cast<uint8_t>(rxBit | txBit);   // the state bit without counters
}

// The kind and the direction are independent: ecc 0x40 is a form error with the receiving bit
// clear, giving kProtForm | kProtTx = 0x82. An unlisted kind keeps the unspecified type but can
// still carry the sending bit.
uint8_t ProtocolType(uint8_t ecc) {
    uint8_t type = sc::kProtUnspecified;
    switch (ecc & kEccKindMask) {
        case kEccBitError: type = sc::kProtBit; break;
        case kEccFormError: type = sc::kProtForm; break;
        case kEccStuffError: type = sc::kProtStuff; break;
        default: break;
    }
    return (ecc & kEccReceiving) ? type : static_cast<uint8_t>(type | sc::kProtTx);
}

// Adds its class to the ones already in `id`, so it must run after the caller has assigned `id`;
// an assignment afterwards would lose kErrCnt.
void SetCounters(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], LogFrame* frame) {
    frame->id |= sc::kErrCnt;
    frame->data[sc::kErrTxCounterByte] = report[QBX_ERROR_BYTE_TXERR];
    frame->data[sc::kErrRxCounterByte] = report[QBX_ERROR_BYTE_RXERR];
}

}  // namespace

LogFrame ErrorFrameFor(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]) {
    LogFrame frame;
    frame.error = true;
    frame.dlc = sc::kErrorFrameBytes;
    switch (report[QBX_ERROR_BYTE_CODE]) {
        case QBX_ERROR_STATE:
            if (report[QBX_ERROR_BYTE_SR] & QBX_SR_BUS_OFF) {
                frame.id = sc::kErrBusOff;
            } else {
                frame.id = sc::kErrCrtl;
                frame.data[sc::kErrCrtlByte] = StateBits(report[QBX_ERROR_BYTE_SR], report[QBX_ERROR_BYTE_RXERR], report[QBX_ERROR_BYTE_TXERR]);
            }
            SetCounters(report, &frame);
            break;
        case QBX_ERROR_BUS:
            frame.id = sc::kErrProt | sc::kErrBusError;
            frame.data[sc::kErrProtTypeByte] = ProtocolType(report[QBX_ERROR_BYTE_ECC]);
            frame.data[sc::kErrProtLocationByte] = report[QBX_ERROR_BYTE_ECC] & kEccSegmentMask;
            SetCounters(report, &frame);
            break;
        case QBX_ERROR_OVERRUN:
        case QBX_ERROR_RX_QUEUE_FULL:
            frame.id = sc::kErrCrtl;
            frame.data[sc::kErrCrtlByte] = sc::kCrtlRxOverflow;
            break;
        case QBX_ERROR_TX_QUEUE_FULL:
            frame.id = sc::kErrCrtl;
            frame.data[sc::kErrCrtlByte] = sc::kCrtlTxOverflow;
            break;
        default:
            frame.id = sc::kErrCrtl;
            frame.data[sc::kErrCrtlByte] = sc::kCrtlUnspecified;
            break;
    }
    return frame;
}

ErrorEvents::State StateOfReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]) {
    const uint8_t sr = report[QBX_ERROR_BYTE_SR];
    const uint8_t rxerr = report[QBX_ERROR_BYTE_RXERR];
    const uint8_t txerr = report[QBX_ERROR_BYTE_TXERR];
    if (sr & QBX_SR_BUS_OFF) return ErrorEvents::State::kBusOff;
    if ((sr & QBX_SR_ERROR_PASSIVE) != 0 || rxerr >= kPassiveLimit || txerr >= kPassiveLimit)
        return ErrorEvents::State::kPassive;
    if ((sr & QBX_SR_ERROR_WARNING) != 0 || rxerr >= kWarningLimit || txerr >= kWarningLimit)
        return ErrorEvents::State::kWarning;
    return ErrorEvents::State::kActive;
}

bool ErrorEvents::Take(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], LogFrame* frame) {
    if (report[QBX_ERROR_BYTE_CODE] != QBX_ERROR_STATE) {
        *frame = ErrorFrameFor(report);
        return true;
    }
    const State before = state_;
    state_ = StateOfReport(report);
    if (state_ != State::kActive) {
        *frame = ErrorFrameFor(report);
        return true;
    }
    if (before == State::kActive) return false;
    *frame = ErrorFrameFor(report);
    if (before == State::kBusOff) {   // the kernel's report of a restart from bus-off
        *frame = LogFrame{};
        frame->error = true;
        frame->dlc = sc::kErrorFrameBytes;
        frame->id = sc::kErrRestarted;
    } else {
        frame->data[sc::kErrCrtlByte] = sc::kCrtlActive;   // also when the report says off the bus
    }
    return true;
}

bool ErrorEvents::Take(const CErrRequest& request, LogTime time, LogFrame* frame) {
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) report[i] = request.dataArea[i];
    if (!Take(report, frame)) return false;
    frame->time = time;
    return true;
}

bool LocalTimeToLog(int year, int month, int day, int hour, int minute, int second, int millisecond,
                    int microsecond, LogTime* time) {
    // The year check also turns away an all-zero stamp, which is how callers recognise a request
    // without one. Second 60 is accepted for leap seconds and runs on into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || millisecond < 0 || millisecond > 999 ||
        microsecond < 0 || microsecond > 999)
        return false;
    // The local time read as UTC, less the zone's offset there; once more with
    // the offset at the result, for stamps near a change of summer time.
    const int64_t asUtc = CivilSeconds(year, month, day, hour, minute, second);
    int64_t offset = 0, corrected = 0;
    // Take a zone that goes from +1 h to +2 h at 01:00 UTC, and the local time 01:30 that day.
    // Read as UTC it falls after the change, so the first offset is 2 h; at the resulting 23:30
    // UTC the offset is 1 h, which gives the right answer, 00:30 UTC.
    if (!ZoneOffsetAt(asUtc, &offset) || !ZoneOffsetAt(asUtc - offset, &corrected)) return false;
    const int64_t seconds = asUtc - corrected;
    time->seconds = seconds;
    time->micros = static_cast<uint32_t>(millisecond) * kMicrosPerMilli + static_cast<uint32_t>(microsecond);
    return true;
}

bool StampedTime(const CRequest& request, LogTime* time) {
    return LocalTimeToLog(request.year, request.month, request.day, request.hour, request.minute, request.second,
                          request.millisecond, request.microsecond, time);
}

// StampedTime leaves `time` untouched on failure, so the result is either a complete stamp or
// `now`, never a mixture.
LogTime RequestTime(const CRequest& request, LogTime now) {
    LogTime time;
    return StampedTime(request, &time) ? time : now;
}

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// A single signed count lets two times be subtracted without borrowing between seconds and micros.
int64_t TotalMicros(LogTime time) { return time.seconds * kMicrosPerSecond + time.micros; }

}  // namespace

// Each call replaces the difference, with no averaging. A stamp of 10.2 s received at 10.9 s
// stores -700000, and an unstamped request at 11.0 s is then placed at 10.3 s. Before the first
// call the difference is 0 and Unstamped returns `now`.
void TimeAligner::Stamped(LogTime stamp, LogTime now) { offsetMicros_ = TotalMicros(stamp) - TotalMicros(now); }

LogTime TimeAligner::Unstamped(LogTime now) const {
    int64_t micros = TotalMicros(now) + offsetMicros_;
    // A negative total would leave a negative remainder, which the cast to uint32_t would turn
    // into a huge micros value.
    if (micros < 0) micros = 0;
    return LogTime{micros / kMicrosPerSecond, static_cast<uint32_t>(micros % kMicrosPerSecond)};
}

LogFrame FrameFor(const CCANRequest& request, LogTime time) {
    LogFrame frame;
    frame.time = time;
    frame.ext = request.ext != 0;
    frame.id = request.id & (frame.ext ? sc::kEffMask : sc::kSffMask);
    if (request.fd != 0) {
        // No remote form; the bytes up to the length, zeros up to its code's length.
        const unsigned len = request.len > sc::kMaxFdDataBytes ? sc::kMaxFdDataBytes : request.len;
        frame.fd = true;
        frame.brs = request.brs != 0;
        frame.esi = request.esi != 0;
        frame.dlc = CanFdDlc(len);
        std::memcpy(frame.data, request.dataArea, len);
        return frame;
    }
    frame.rtr = request.rtr != 0;
    frame.dlc = static_cast<uint8_t>(request.len > sc::kMaxDataBytes ? sc::kMaxDataBytes : request.len);
    if (!frame.rtr)
        for (uint8_t i = 0; i < frame.dlc; ++i) frame.data[i] = request.dataArea[i];
    return frame;
}

void FillRequest(const CanFrame& frame, CCANRequest* request) {
    request->id = frame.id;
    request->ext = frame.ext ? 1 : 0;
    request->rtr = frame.rtr && !frame.fd ? 1 : 0;
    request->fd = frame.fd ? 1 : 0;
    request->brs = frame.fd && frame.brs ? 1 : 0;
    request->esi = frame.fd && frame.esi ? 1 : 0;
    const unsigned bytes = frame.WireLength();   // at most 64: the frame's array and the area hold them
    static_assert(sizeof frame.data <= sizeof request->dataArea, "the data area holds every frame");
    request->len = static_cast<uint16_t>(request->rtr ? frame.dlc : bytes);
    std::memcpy(request->dataArea, frame.data, bytes);
    request->data = request->dataArea;
}

bool DeviceCarriesFd(const CCANDevice& device) {
    CZelmorCANDevice* driver = device.driver;
    if (!driver) return false;
    // The driver sets the field on its own thread; read it as the library does.
    return std::atomic_ref<uint8_t>(driver->fdFrames).load(std::memory_order_relaxed) != 0;
}

LogFrame FrameFor(const CErrRequest& request, LogTime time) {
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    // ErrorFrameFor takes a reference to an array of exactly this size, so the report bytes are
    // copied into one first.
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) report[i] = request.dataArea[i];
    LogFrame frame = ErrorFrameFor(report);
    // Set after the conversion, because ErrorFrameFor returns a whole new frame whose time is 0.
    frame.time = time;
    return frame;
}

LogTime Now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // Both parts come from one clock reading, so they cannot disagree at a second boundary:
    // 1500000 becomes 1 s and 500000 micros.
    return LogTime{micros / 1000000, static_cast<uint32_t>(micros % 1000000)};
}

}  // namespace qbx::log
