// Conversions between CPCANDevice's records and the library's requests, on top
// of the pure record codec.
#include <qbxl2/pcan_device.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <qbxl2/result_codes.h>

#include "formats/pcan_record_codec.h"

using namespace qbx::pcan;

namespace {

constexpr long kNoDeviceTime = -1;

}  // namespace

long CPCANDevice::ConvertRequest(void* record, void* request) {
    if (!record || !request) return QBX_E_NULL_POINTER;
    const CCANRequest* frame = static_cast<const CCANRequest*>(request);
    // The codec refuses a length above 8 (and one a length code cannot hold).
    if (frame->len > kMaxClassicLength) return QBX_E_INVALID_VALUE;
    CanFrame fields;
    fields.id = frame->id;
    fields.dlc = uint8_t(frame->len);
    fields.ext = frame->ext != 0;
    fields.rtr = frame->rtr != 0;
    std::memcpy(fields.data, frame->dataArea, fields.dlc);
    return EncodeMessageRecord(fields, RecordAt(static_cast<uint8_t*>(record)));
}

namespace {

// The pieces of CreateRequest, one per record kind. Each returns null when no
// memory is left.

template <typename Request>
Request* NewRequest(uint32_t reserved, uint16_t type, uint16_t subType) {
    Request* request = new (std::nothrow) Request(long(reserved));
    if (!request) return nullptr;
    request->type = type;
    request->subType = subType;
    return request;
}

CRequest* MessageRequest(CCANWin32Device* device, ConstRecord record) {
    CCANRequest* request = new (std::nothrow) CCANRequest(long(device->startTicks));
    if (!request) return nullptr;
    const CanFrame frame = DecodeMessageRecord(record);
    const std::span<const uint8_t> data = MessageRecordData(record);
    request->type = QBX_REQUEST_CAN;
    request->id = frame.id;
    request->len = frame.dlc;
    request->ext = frame.ext ? 1 : 0;
    request->rtr = frame.rtr ? 1 : 0;
    device->GetTimeStamp(request, MessageRecordTime(record));
    static_assert(kMaxLengthCode <= sizeof request->dataArea, "data area too small");
    std::memcpy(request->dataArea, data.data(), data.size());
    return request;
}

CRequest* ErrorRequest(CCANWin32Device* device, ConstRecord record) {
    CErrRequest* request = NewRequest<CErrRequest>(device->startTicks, QBX_REQUEST_ERROR, 0);
    if (!request) return nullptr;
    device->GetTimeStamp(request, kNoDeviceTime);
    const ErrorFields error = DecodeErrorRecord(record);
    request->subType = error.subType;
    std::memcpy(request->dataArea, error.data, sizeof error.data);
    return request;
}

// A status reply becomes a status request that travels as a control reply
// (type 5, subtype 1), so the status hooks receive an object of their own class.
template <typename Request>
CRequest* StatusRequest(CCANWin32Device* device, ConstRecord record, uint16_t subType) {
    Request* request = NewRequest<Request>(device->startTicks, QBX_REQUEST_CONTROL, subType);
    if (!request) return nullptr;
    device->GetTimeStamp(request, kNoDeviceTime);
    DecodeStatusReply(record, request->dataArea, sizeof request->dataArea);
    return request;
}

CCtrlRequest* TextRequest(CCANWin32Device* device, uint16_t subType) {
    CCtrlRequest* request = NewRequest<CCtrlRequest>(device->startTicks, QBX_REQUEST_CONTROL, subType);
    if (request) device->GetTimeStamp(request, kNoDeviceTime);
    return request;
}

}  // namespace

CRequest* CPCANDevice::CreateRequest(void* recordBytes) {
    if (!recordBytes) return nullptr;
    const ConstRecord record = RecordAt(static_cast<const uint8_t*>(recordBytes));
    switch (record[kOffKind]) {
    case kKindMessage: return MessageRequest(this, record);
    case kKindError: return ErrorRequest(this, record);
    case kKindCommand: break;
    default: return nullptr;   // unknown kind: the caller skips the record
    }

    switch (ClassifyReply(record)) {
    case ReplyKind::Status: return StatusRequest<CStatusRequest>(this, record, QBX_CONTROL_STATUS);
    case ReplyKind::Status2: return StatusRequest<CCtrlRequest>(this, record, QBX_CONTROL_STATUS_2);
    case ReplyKind::Plain: return TextRequest(this, 0);
    case ReplyKind::Version: break;
    }

    // The version reply gives two texts: the firmware text is dispatched here
    // (the dispatcher keeps it as firmwareText and signals firmwareEvent), the
    // loader text is returned for the caller to dispatch.
    const VersionFields version = DecodeVersionReply(record);
    if (CCtrlRequest* firmware = TextRequest(this, QBX_CONTROL_FIRMWARE_VERSION)) {
        FormatFirmwareText(version, reinterpret_cast<char*>(firmware->dataArea),
                           sizeof firmware->dataArea);
        DispatchRequest(firmware);   // the dispatcher owns it from here on
    }
    CCtrlRequest* loader = TextRequest(this, QBX_CONTROL_LOADER_VERSION);
    if (loader) {
        FormatLoaderText(version, reinterpret_cast<char*>(loader->dataArea), sizeof loader->dataArea);
    }
    return loader;
}
