// The frame check shared by the facade and every driver's Send.
#include <qbxl2/frame_check.h>
#include <qbxl2/result_codes.h>

namespace qbx {

long CheckFrame(const CCANRequest& request) {
    if (request.ext != kFlagOff && request.ext != kFlagOn) return QBX_E_INVALID_VALUE;
    if (request.rtr != kFlagOff && request.rtr != kFlagOn) return QBX_E_INVALID_VALUE;
    const unsigned long maxId = request.ext == kFlagOn ? kMaxExtendedId : kMaxStandardId;
    if (request.id > maxId) return QBX_E_INVALID_VALUE;
    if (request.len > kMaxFrameLength) return QBX_E_INVALID_VALUE;
    return QBX_OK;
}

}  // namespace qbx
