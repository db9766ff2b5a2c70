/*
 * Builds one error frame from one report, even when the report's code byte has several bits set.
 * The frame starts with no error class; each condition then ORs its class into the identifier and
 * fills its own data bytes, so conditions add up instead of replacing each other. Time stamps come
 * from the report's local calendar fields, with the current time as the fallback, and both count
 * seconds from the same epoch.
 */
#include "socketcan_errors.h"

#include <chrono>
#include <ctime>

#include <qbxl2/report_layout.h>

namespace qbx::python {
namespace {

constexpr int32_t kFirstYear = 1970;

QueuedFrame ErrorFrame(uint32_t errorClass, double timestamp) {
    QueuedFrame frame;
    frame.error = true;
    frame.id = errorClass;
    frame.length = kErrFrameLength;
    frame.timestamp = timestamp;
    return frame;
}

void PutCounters(QueuedFrame& frame, const uint8_t* report) {
    frame.id |= kErrClassCounters;
    frame.data[kErrByteTxCounter] = report[QBX_ERROR_BYTE_TXERR];
    frame.data[kErrByteRxCounter] = report[QBX_ERROR_BYTE_RXERR];
}

// The controller state of an error state report: bus-off, or the warning and
// passive levels of whichever counter reached them (from the sr bits, or from
// the counters where a device sets no sr bit), or active again.
uint8_t CounterLevels(unsigned rx, unsigned tx, unsigned limit, uint8_t rxBit, uint8_t txBit) {
    // Both bits can be set at once, and 0 means neither counter reached the limit: rx 130 and tx
    // 20 with limit 128 give rxBit alone.
    return static_cast<uint8_t>((rx >= limit ? rxBit : 0) | (tx >= limit ? txBit : 0));
}

void PutState(QueuedFrame& frame, const uint8_t* report) {
    const uint8_t sr = report[QBX_ERROR_BYTE_SR];
    const unsigned rx = report[QBX_ERROR_BYTE_RXERR];
    const unsigned tx = report[QBX_ERROR_BYTE_TXERR];
    uint8_t ctrl = 0;
    if (sr & QBX_SR_BUS_OFF) {
        frame.id |= kErrClassBusOff;
    } else if (sr & QBX_SR_ERROR_PASSIVE) {
        ctrl = CounterLevels(rx, tx, kPassiveLimit, kCtrlRxPassive, kCtrlTxPassive);
    } else if (sr & QBX_SR_ERROR_WARNING) {
        ctrl = CounterLevels(rx, tx, kWarningLimit, kCtrlRxWarning, kCtrlTxWarning);
    } else {
        // Passive goes first, and warning is tried only if no counter reached 128: rx 100 and tx
        // 130 give kCtrlTxPassive alone, without a warning bit for rx.
        ctrl = CounterLevels(rx, tx, kPassiveLimit, kCtrlRxPassive, kCtrlTxPassive);
        if (!ctrl) ctrl = CounterLevels(rx, tx, kWarningLimit, kCtrlRxWarning, kCtrlTxWarning);
    }
    // Bus-off must not also read as active, so its ctrl stays 0 and the controller class is left
    // out.
    if (!ctrl && !(sr & QBX_SR_BUS_OFF)) ctrl = kCtrlActive;
    if (ctrl) frame.id |= kErrClassController;
    frame.data[kErrByteController] |= ctrl;
    PutCounters(frame, report);
}

void PutBusError(QueuedFrame& frame, const uint8_t* report) {
    const uint8_t ecc = report[QBX_ERROR_BYTE_ECC];
    static const uint8_t kTypes[4] = {kProtBit, kProtForm, kProtStuff, 0};
    frame.id |= kErrClassProtocol | kErrClassBusError;
    // The shift leaves 0 to 3, which always fits the table; 3 has no type bit of its own. For
    // example, ecc 0x9A gives index 2 (stuff), a clear direction bit (kProtTx) and location 0x1A,
    // so the type byte becomes 0x84.
    frame.data[kErrByteProtocolType] = kTypes[ecc >> kEccCodeShift];
    if (!(ecc & kEccDirectionRx)) frame.data[kErrByteProtocolType] |= kProtTx;
    frame.data[kErrByteProtocolLocation] = ecc & kEccSegmentMask;
    PutCounters(frame, report);
}

}  // namespace

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double RequestTimeSeconds(const CRequest& request) {
    // Some reports carry no time stamp (all fields 0): they are stamped now.
    if (request.year < kFirstYear || request.month < 1 || request.day < 1) return NowSeconds();
    // mktime is slow and takes a lock: the start of the hour is kept per
    // thread, and frames in the same hour only add their minutes and seconds.
    thread_local int32_t cachedKey[4] = {-1, -1, -1, -1};
    thread_local double cachedHour = 0;
    const int32_t key[4] = {request.year, request.month, request.day, request.hour};
    // Minutes and smaller fields are not in the key. The initial -1 never matches, since years
    // below 1970 returned above.
    if (key[0] != cachedKey[0] || key[1] != cachedKey[1] || key[2] != cachedKey[2] ||
        key[3] != cachedKey[3]) {
        std::tm local{};
        local.tm_year = request.year - 1900;
        local.tm_mon = request.month - 1;
        local.tm_mday = request.day;
        local.tm_hour = request.hour;
        // A negative value lets mktime work out whether daylight saving time applies at that local
        // time.
        local.tm_isdst = -1;
        const std::time_t hour = std::mktime(&local);
        // The key is stored only after a success, so a failed conversion never leaves a wrong hour
        // in the cache.
        if (hour == static_cast<std::time_t>(-1)) return NowSeconds();
        cachedHour = static_cast<double>(hour);
        for (int i = 0; i < 4; ++i) cachedKey[i] = key[i];
    }
    // Microseconds add to the milliseconds: 2 min 3 s, 4 ms and 5 us add 123.004005 to the hour.
    return cachedHour + request.minute * 60.0 + request.second +
           request.millisecond / 1e3 + request.microsecond / 1e6;
}

QueuedFrame ErrorReportFrame(const CRequest& report) {
    const uint8_t* bytes = report.dataArea;
    QueuedFrame frame = ErrorFrame(0, RequestTimeSeconds(report));
    const uint8_t code = bytes[QBX_ERROR_BYTE_CODE];
    // State and bus error may come together; both then write the same counter bytes from the same
    // report.
    if (code & QBX_ERROR_STATE) PutState(frame, bytes);
    if (code & QBX_ERROR_BUS) PutBusError(frame, bytes);
    if (code & (QBX_ERROR_OVERRUN | QBX_ERROR_RX_QUEUE_FULL)) {
        frame.id |= kErrClassController;
        // ORed in, so that the state bits PutState may have set in this byte survive.
        frame.data[kErrByteController] |= kCtrlRxOverflow;
    }
    if (code & QBX_ERROR_TX_QUEUE_FULL) {
        frame.id |= kErrClassController;
        frame.data[kErrByteController] |= kCtrlTxOverflow;
    }
    return frame;
}

bool IsActiveOnly(const QueuedFrame& frame) {
    // Exact comparison: one more class or controller bit, such as an overflow, makes the frame
    // count as more than active. A plain return to active has identifier 0x204 and controller byte
    // 0x40.
    return frame.id == (kErrClassController | kErrClassCounters) &&
           frame.data[kErrByteController] == kCtrlActive;
}

QueuedFrame RxOverflowFrame(double timestamp) {
    QueuedFrame frame = ErrorFrame(kErrClassController, timestamp);
    frame.data[kErrByteController] = kCtrlRxOverflow;
    return frame;
}

}  // namespace qbx::python
