#include "pcan_records.h"

#include <algorithm>

namespace qbx::board {

namespace {

constexpr uint32_t kStdIdMask = 0x7FF;
constexpr uint32_t kExtIdMask = 0x1FFFFFFF;

pcan::ReportFields Report(const ControllerStatus& status, uint8_t quota) {
    pcan::ReportFields report;
    report.controllerType = sja1000::kControllerType;
    report.sr = status.sr;
    report.mr = status.mr;
    report.rxerr = status.rxerr;
    report.txerr = status.txerr;
    report.ecc = status.ecc;
    report.quota = quota;
    return report;
}

}  // namespace

// The frame as it goes on the wire: the identifier within its format, no data
// bytes beyond what the frame carries.
CanFrame DecodeMessageRecord(const uint8_t* record) {
    CanFrame f = pcan::DecodeMessageRecord(pcan::RecordAt(record));
    f.id &= f.ext ? kExtIdMask : kStdIdMask;
    std::fill(f.data + f.WireLength(), f.data + CanFrame::kMaxData, uint8_t(0));
    return f;
}

PcanRecord EncodeMessageRecord(const CanFrame& frame, int32_t timeUs) {
    PcanRecord r;
    pcan::EncodeReceivedMessageRecord(frame, frame.WireLength(), timeUs, r);
    return r;
}

PcanRecord EncodeStateRecord(const ControllerStatus& status) {
    return EncodeErrorRecord(pcan::kErrState, status);
}

PcanRecord EncodeBusErrorRecord(const ControllerStatus& status, uint8_t quota) {
    PcanRecord r;
    pcan::EncodeErrorRecord(pcan::kErrBus, Report(status, quota), r);
    return r;
}

PcanRecord EncodeErrorRecord(uint8_t code, const ControllerStatus& status) {
    PcanRecord r;
    pcan::EncodeErrorRecord(code, Report(status, 0), r);
    return r;
}

void WriteVersionReply(uint8_t* record, const pcan::VersionFields& version) {
    pcan::EncodeVersionReply(version, pcan::RecordAt(record));
}

void WriteStatusReply(uint8_t* record, uint8_t replyKind, const ControllerStatus& status,
                      uint8_t quota) {
    pcan::EncodeStatusReply(replyKind, Report(status, quota), pcan::RecordAt(record));
}

}  // namespace qbx::board
