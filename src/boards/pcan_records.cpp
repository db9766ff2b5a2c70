#include "pcan_records.h"

#include <cstring>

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

CanFrame DecodeMessageRecord(const uint8_t* record) {
    const pcan::FrameFields fields = pcan::DecodeMessageRecord(pcan::RecordAt(record));
    CanFrame f;
    f.ext = fields.ext != 0;
    f.rtr = fields.rtr != 0;
    f.dlc = uint8_t(fields.len);
    f.id = fields.id & (f.ext ? kExtIdMask : kStdIdMask);
    std::memcpy(f.data, fields.data, f.WireLength());
    return f;
}

PcanRecord EncodeMessageRecord(const CanFrame& frame, int32_t timeUs) {
    pcan::FrameFields fields;
    fields.id = frame.id;
    fields.len = frame.dlc;
    fields.ext = frame.ext ? 1 : 0;
    fields.rtr = frame.rtr ? 1 : 0;
    fields.timeUs = timeUs;
    std::memcpy(fields.data, frame.data, frame.WireLength());
    PcanRecord r;
    pcan::EncodeReceivedMessageRecord(fields, frame.WireLength(), r);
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
