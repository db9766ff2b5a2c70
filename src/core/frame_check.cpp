// The frame check shared by the facade and every driver's Send.
#include <qbxl2/frame_check.h>
#include <qbxl2/result_codes.h>

#include "formats/can_frame.h"

namespace qbx {

namespace {

bool IsFlag(uint8_t value) { return value == kFlagOff || value == kFlagOn; }

long CheckLength(const CCANRequest& request, bool carriesFd) {
    if (request.fd == kFlagOff) {
        if (request.brs != kFlagOff || request.esi != kFlagOff) return QBX_E_INVALID_VALUE;
        return request.len > kMaxFrameLength ? QBX_E_INVALID_VALUE : QBX_OK;
    }
    if (!carriesFd || request.rtr != kFlagOff) return QBX_E_INVALID_VALUE;
    return IsCanFdLength(request.len) ? QBX_OK : QBX_E_INVALID_VALUE;
}

}  // namespace

long CheckFrame(const CCANRequest& request, bool carriesFd) {
    if (!IsFlag(request.ext) || !IsFlag(request.rtr)) return QBX_E_INVALID_VALUE;
    if (!IsFlag(request.fd) || !IsFlag(request.brs) || !IsFlag(request.esi)) return QBX_E_INVALID_VALUE;
    const unsigned long maxId = request.ext == kFlagOn ? kMaxExtendedId : kMaxStandardId;
    if (request.id > maxId) return QBX_E_INVALID_VALUE;
    return CheckLength(request, carriesFd);
}

}  // namespace qbx
