#ifndef QBX_CORE_SEND_STEPS_H
#define QBX_CORE_SEND_STEPS_H

// The steps every driver's Send shares around its own transfer of the frame,
// inline: they are on the path of every frame sent.

#include <qbxl2/frame_check.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include "core/atomic_fields.h"
#include "core/frame_counters.h"

namespace qbx {

// First: -5 for no request, then the frame check (-16 for a frame no CAN bus
// can carry, or an FD frame on a device that carries none); 0 when the driver
// may send it. The request stays the caller's.
inline long CheckSendRequest(const CZelmorCANDevice& driver, const CCANRequest* request) {
    if (!request) return QBX_E_NULL_POINTER;
    return CheckFrame(*request, LoadField(driver.fdFrames) != 0);
}

// Hands a sent frame back as transmitted: stamped now, direction TX, through
// the dispatcher, which (or a hook) owns it from then on; a hook may even
// destroy the driver, so the caller touches nothing of it afterwards.
// Returns what the dispatcher returned.
inline long EchoAsSent(CZelmorCANDevice& driver, CCANRequest* request) {
    driver.GetTimeStamp(request, -1);
    request->direction = QBX_DIRECTION_TX;
    return driver.DispatchRequest(request);
}

// Last, once the frame went out: counted as sent, then destroyed, or echoed
// when setup flag 0x2 is on. Returns 0; the request is no longer the caller's.
inline long FinishSend(CZelmorCANDevice& driver, CCANRequest* request) {
    CountSentFrame(driver.status, *request);
    if (!(LoadField(driver.setupFlags) & QBX_SETUP_ECHO)) {
        delete request;
        return QBX_OK;
    }
    EchoAsSent(driver, request);
    return QBX_OK;
}

// A driver's Send around its own transfer (`transfer(frame)`: 0 when the
// device took the frame): checked first; a frame that was not transferred is
// neither counted nor echoed, the caller keeps the request and learns the
// error; one that was is finished as above.
template <class Transfer>
long SendThrough(CZelmorCANDevice& driver, CCANRequest* request, Transfer transfer) {
    const long checked = CheckSendRequest(driver, request);
    if (checked != QBX_OK) return checked;
    const long result = transfer(*request);
    if (result != QBX_OK) return result;
    return FinishSend(driver, request);
}

}  // namespace qbx

#endif
