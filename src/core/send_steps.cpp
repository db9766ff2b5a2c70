#include "core/send_steps.h"

#include <qbxl2/frame_check.h>
#include <qbxl2/result_codes.h>

#include "core/atomic_fields.h"
#include "core/frame_counters.h"

namespace qbx {

long CheckSendRequest(const CCANRequest* request) {
    if (!request) return QBX_E_NULL_POINTER;
    return CheckFrame(*request);
}

long EchoAsSent(CZelmorCANDevice& driver, CCANRequest* request) {
    driver.GetTimeStamp(request, -1);
    request->direction = QBX_DIRECTION_TX;
    return driver.DispatchRequest(request);
}

long FinishSend(CZelmorCANDevice& driver, CCANRequest* request) {
    CountSentFrame(driver.status, *request);
    if (!(LoadField(driver.setupFlags) & QBX_SETUP_ECHO)) {
        delete request;
        return QBX_OK;
    }
    EchoAsSent(driver, request);
    return QBX_OK;
}

}  // namespace qbx
