/*
 * Translates between CAN frames or controller status and the fixed-size records a driver exchanges
 * with the board. The encoders return a new zero-filled record, while the reply writers overwrite
 * the caller's query record in place. The functions keep no state, so they need no lock.
 */
#include "pcan_records.h"

#include <cstring>

namespace qbx::emu {

namespace {

constexpr uint32_t kStdIdMask = 0x7FF;
constexpr uint32_t kExtIdMask = 0x1FFFFFFF;

// Starts from zeros, so fields a caller doesn't set read as 0.
PcanRecord BlankErrorRecord(uint8_t code) {
    PcanRecord r{};
    r[pcan::kOffKind] = pcan::kKindError;
    r[pcan::kOffErrCode] = code;
    r[pcan::kOffErrControllerType] = sja1000::kControllerType;
    return r;
}

// Leaves out the status-or-ECC byte: state records put sr there, bus error records ecc.
void WriteRegisters(PcanRecord& r, const ControllerStatus& status) {
    r[pcan::kOffErrMr] = status.mr;
    r[pcan::kOffErrRxErr] = status.rxerr;
    r[pcan::kOffErrTxErr] = status.txerr;
}

}  // namespace

CanFrame DecodeMessageRecord(const uint8_t* record) {
    CanFrame f;
    uint8_t info = record[pcan::kOffFrameInfo];
    f.ext = (info & pcan::kFrameInfoExt) != 0;
    f.rtr = (info & pcan::kFrameInfoRtr) != 0;
    f.dlc = info & pcan::kFrameInfoLengthMask;
    // Needs ext decoded first, since it picks the mask. A standard frame with 0x801 in the id
    // field gets id 0x001, an extended one keeps 0x801.
    f.id = pcan::LoadLE32(record + pcan::kOffId) & (f.ext ? kExtIdMask : kStdIdMask);
    // WireLength works on the frame, so its flags and dlc must be set before this copy.
    std::memcpy(f.data, record + pcan::kOffData, f.WireLength());
    return f;
}

PcanRecord EncodeMessageRecord(const CanFrame& frame, int32_t timeUs) {
    PcanRecord r{};
    r[pcan::kOffKind] = pcan::kKindMessage;
    r[pcan::kOffFrameInfo] = uint8_t((frame.ext ? pcan::kFrameInfoExt : 0) |
                                     (frame.rtr ? pcan::kFrameInfoRtr : 0) |
                                     (frame.dlc & pcan::kFrameInfoLengthMask));
    pcan::StoreLE32(r.data() + pcan::kOffId, frame.id);
    std::memcpy(r.data() + pcan::kOffData, frame.data, frame.WireLength());
    // The cast keeps the bit pattern of a negative time: -1 is stored as 0xFFFFFFFF.
    pcan::StoreLE32(r.data() + pcan::kOffTime, uint32_t(timeUs));
    return r;
}

PcanRecord EncodeStateRecord(const ControllerStatus& status) {
    PcanRecord r = BlankErrorRecord(pcan::kErrState);
    r[pcan::kOffErrSrOrEcc] = status.sr;
    WriteRegisters(r, status);
    return r;
}

PcanRecord EncodeBusErrorRecord(const ControllerStatus& status, uint8_t quota) {
    PcanRecord r = BlankErrorRecord(pcan::kErrBus);
    r[pcan::kOffErrSrOrEcc] = status.ecc;
    WriteRegisters(r, status);
    r[pcan::kOffErrQuota] = quota;
    return r;
}

// The caller chooses the error code; the rest is laid out as in a state record.
PcanRecord EncodeErrorRecord(uint8_t code, const ControllerStatus& status) {
    PcanRecord r = BlankErrorRecord(code);
    r[pcan::kOffErrSrOrEcc] = status.sr;
    WriteRegisters(r, status);
    return r;
}

void WriteVersionReply(uint8_t* record, const PcanVersion& version) {
    // Clears from the first argument to the end of the record, so nothing of the query leaks into
    // the reply. It must come before the fields are written.
    std::memset(record + pcan::kOffArg0, 0, pcan::kRecordSize - pcan::kOffArg0);
    record[pcan::kOffKind] = pcan::kKindCommand;
    record[pcan::kOffCommand] = pcan::kCmdQuery;
    record[pcan::kOffReplyKind] = pcan::kReplyVersion;
    record[pcan::kOffVersionFwMajor] = version.firmwareMajor;
    record[pcan::kOffVersionFwMinor] = version.firmwareMinor;
    record[pcan::kOffVersionBoardType] = version.boardType;
    record[pcan::kOffVersionLoaderMajor] = version.loaderMajor;
    record[pcan::kOffVersionLoaderMinor] = version.loaderMinor;
}

void WriteStatusReply(uint8_t* record, uint8_t replyKind, const ControllerStatus& status,
                      uint8_t quota) {
    std::memset(record + pcan::kOffArg0, 0, pcan::kRecordSize - pcan::kOffArg0);
    record[pcan::kOffKind] = pcan::kKindCommand;
    record[pcan::kOffCommand] = pcan::kCmdQuery;
    record[pcan::kOffReplyKind] = replyKind;
    // The status indexes below count from this block, not from the start of the record.
    uint8_t* s = record + pcan::kOffStatusBytes;
    s[kStatusControllerType] = sja1000::kControllerType;
    s[kStatusSr] = status.sr;
    s[kStatusMr] = status.mr;
    s[kStatusRxErr] = status.rxerr;
    s[kStatusTxErr] = status.txerr;
    s[kStatusEcc] = status.ecc;
    s[kStatusQuota] = quota;
}

}  // namespace qbx::emu
