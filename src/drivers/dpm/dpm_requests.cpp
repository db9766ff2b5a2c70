// Moving and converting CMavixDevice's messages and fast records, on top of
// the pure DPM codec.
#include <qbxl2/mavix_device.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>

#include "formats/dpm_message.h"

using namespace qbx::dpm;

namespace {

// The two queue selectors. Any other value is refused: the methods returning long give
// QBX_E_INVALID_VALUE, CreateRequest gives null.
constexpr char kNormalQueue = 1;
constexpr char kFastQueue = 2;
constexpr long kNoDeviceTime = -1;

// These views pair the caller's pointer with a fixed size, so nothing here can notice a shorter
// buffer: it must hold kMessageSize or kRecordSize bytes, as the queue demands.
Message MessageAt(void* p) { return Message(static_cast<uint8_t*>(p), kMessageSize); }
Record RecordAt(void* p) { return Record(static_cast<uint8_t*>(p), kRecordSize); }

// A length above what a length code holds stays above 8, so the codec
// refuses it.
CanFrame FieldsOf(const CCANRequest& request) {
    CanFrame frame;
    frame.id = request.id;
    // The limit is applied before narrowing to eight bits; a plain cast would turn a length of 256
    // into 0 and pass it off as an empty frame.
    frame.dlc = uint8_t(std::min<unsigned>(request.len, kInfoLengthMask));
    frame.ext = request.ext != 0;
    frame.rtr = request.rtr != 0;
    // Both formats carry eight data bytes; the fast record all of them.
    std::memcpy(frame.data, request.dataArea, kFrameDataBytes);
    return frame;
}

}  // namespace

long CMavixDevice::TransmitRequest(void* message, char queue) {
    if (!message) return QBX_E_NULL_POINTER;
    BlockBytes block;
    if (queue == kNormalQueue) {
        PutMessage(block, MessageAt(message));
        return IOCtl(kIoctlWriteMessage, block.data(), block.size(), nullptr);
    }
    if (queue == kFastQueue) {
        PutRecord(block, RecordAt(message));
        return IOCtl(kIoctlWriteRecord, block.data(), block.size(), nullptr);
    }
    return QBX_E_INVALID_VALUE;
}

// Reads into a local block and hands the content on only after IOCtl succeeded, so a failed call
// leaves the caller's memory untouched. The two queues read the block status differently: 0 means
// empty on the fast queue but is accepted on the normal one.
long CMavixDevice::ReceiveRequest(void* message, char queue) {
    if (!message) return QBX_E_NULL_POINTER;
    if (queue != kNormalQueue && queue != kFastQueue) return QBX_E_INVALID_VALUE;
    BlockBytes block{};
    const uint32_t code = queue == kNormalQueue ? kIoctlReadMessage : kIoctlReadRecord;
    const long result = IOCtl(code, block.data(), block.size(), nullptr);
    if (result != QBX_OK) return result;
    if (queue == kFastQueue) {
        // The record is taken before the status is looked at, so only QBX_OK, not a changed
        // record, tells the caller that something arrived.
        TakeReceivedRecord(block, RecordAt(message));
        return BlockStatus(block) > 0 ? QBX_OK : QBX_E_EMPTY;
    }
    if (BlockStatus(block) < 0) return QBX_E_TRANSFER_FAILED;
    // A length field beyond the message is a damaged transfer: nothing is read.
    if (!TakeReceivedMessage(block, MessageAt(message))) return QBX_E_TRANSFER_FAILED;
    return QBX_OK;
}

// The request pointer is cast without a check and must point to a CCANRequest. An encoder's
// refusal, for example of a bad length, is returned as it stands.
long CMavixDevice::ConvertRequest(void* request, void* message, char queue) {
    if (!request || !message) return QBX_E_NULL_POINTER;
    const CanFrame frame = FieldsOf(*static_cast<const CCANRequest*>(request));
    if (queue == kNormalQueue) return EncodeFrameMessage(frame, kTypeFrameOut, channel, MessageAt(message));
    if (queue == kFastQueue) return EncodeFastRecord(frame, channel, fastIdLayout, RecordAt(message));
    return QBX_E_INVALID_VALUE;
}

namespace {

// type and subType are set after construction and so override what the constructor chose. Null
// means no memory, and callers test for it before touching the object.
template <typename Request, typename... Args>
Request* NewRequest(uint16_t type, uint16_t subType, Args... args) {
    Request* request = new (std::nothrow) Request(args...);
    if (!request) return nullptr;
    request->type = type;
    request->subType = subType;
    return request;
}

CRequest* FrameRequest(CCANWin32Device* device, const CanFrame& frame) {
    CCANRequest* request = NewRequest<CCANRequest>(QBX_REQUEST_CAN, 0, 0L);
    if (!request) return nullptr;
    request->direction = QBX_DIRECTION_RX;
    request->id = frame.id;
    request->len = frame.dlc;
    request->ext = frame.ext ? 1 : 0;
    request->rtr = frame.rtr ? 1 : 0;
    device->GetTimeStamp(request, kNoDeviceTime);
    // The size comes from dlc alone, so the decoder of either queue must deliver one that fits
    // both data areas.
    std::memcpy(request->dataArea, frame.data, frame.dlc);
    return request;
}

CRequest* VersionRequest(ConstMessage message) {
    CCtrlRequest* request = NewRequest<CCtrlRequest>(QBX_REQUEST_CONTROL, QBX_CONTROL_FIRMWARE_VERSION, 0L);
    if (request) {
        ExtractVersionText(message, reinterpret_cast<char*>(request->dataArea), sizeof request->dataArea);
    }
    return request;
}

// A status reply travels as a control reply (type 5); with an SJA1000 it is a
// status report (subtype 1) for OnStatus, with another controller a plain
// control reply for OnControl.
CRequest* StatusRequest(CCANWin32Device* device, ConstMessage message) {
    StatusFields s;
    if (!DecodeStatusReply(message, &s)) return nullptr;
    // Decoding came first, so a refused reply allocates nothing. The object starts with subtype 0,
    // and with another controller it leaves that way, timestamped but with no report written.
    CStatusRequest* request = NewRequest<CStatusRequest>(QBX_REQUEST_CONTROL, 0, 0L);
    if (!request) return nullptr;
    device->GetTimeStamp(request, kNoDeviceTime);
    if (s.controllerType != QBX_CONTROLLER_SJA1000) return request;
    request->subType = QBX_CONTROL_STATUS;
    qbx::WriteStatusReport(s, qbx::StatusReportBytes(request->dataArea, QBX_STATUS_REPORT_SIZE));
    return request;
}

CRequest* ErrorRequest(CCANWin32Device* device, ConstMessage message) {
    const ErrorFields e = DecodeErrorReport(message);
    CErrRequest* request = NewRequest<CErrRequest>(QBX_REQUEST_ERROR, 1, 0L);
    if (!request) return nullptr;
    device->GetTimeStamp(request, kNoDeviceTime);
    const qbx::ReportFields registers{e.controllerType, e.sr, e.mr, e.rxerr, e.txerr};
    qbx::WriteStateReport(e.code, registers, qbx::ErrorReportBytes(request->dataArea, QBX_ERROR_REPORT_SIZE));
    return request;
}

CRequest* DetectionRequest(ConstMessage message) {
    const DetectionReport report = DecodeDetectionReport(message);
    if (!report.known) return nullptr;
    // Built without NewRequest, which would overwrite the subtype the constructor leaves.
    CAutoBaudRequest* request = new (std::nothrow) CAutoBaudRequest(report.macro, report.status, 0);
    if (request) request->type = QBX_REQUEST_AUTOBAUD;
    return request;
}

}  // namespace

// Null covers several cases the caller cannot tell apart: no bytes, an unknown queue or message
// type, a reply the decoder refuses, or no memory. Otherwise the new request belongs to the
// caller. Fast records go through no type switch and are decoded as frames.
CRequest* CMavixDevice::CreateRequest(void* bytes, char queue) {
    if (!bytes) return nullptr;
    if (queue == kFastQueue) {
        return FrameRequest(this, DecodeFastRecord(ConstRecord(static_cast<const uint8_t*>(bytes), kRecordSize)));
    }
    if (queue != kNormalQueue) return nullptr;
    const ConstMessage message(static_cast<const uint8_t*>(bytes), kMessageSize);
    switch (MessageType(message)) {
    case kTypeVersionText: return VersionRequest(message);
    case kTypeStatusReply: return StatusRequest(this, message);
    case kTypeFrameIn: return FrameRequest(this, DecodeFrameMessage(message));
    case kTypeErrorReport: return ErrorRequest(this, message);
    case kTypeDetectionReport: return DetectionRequest(message);
    default: return nullptr;
    }
}
