#ifndef QBX_CORE_FRAME_COUNTERS_H
#define QBX_CORE_FRAME_COUNTERS_H

// The frame and byte counters of __deviceStatus, kept per identifier format.
// A driver thread counts what it reports while the application's thread counts
// what it sends, so every update is atomic.

#include <qbxl2/records.h>
#include <qbxl2/requests.h>

#include "core/atomic_fields.h"

namespace qbx {

// A frame the device reported (received, or echoed as transmitted).
inline void CountReportedFrame(__deviceStatus& status, const CCANRequest& frame) {
    if (frame.ext) {
        AddToField(status.reportedExtMessages, 1u);
        AddToField(status.reportedExtBytes, frame.len);
    } else {
        AddToField(status.reportedStdMessages, 1u);
        AddToField(status.reportedStdBytes, frame.len);
    }
}

// A frame the device took for sending.
inline void CountSentFrame(__deviceStatus& status, const CCANRequest& frame) {
    if (frame.ext) {
        AddToField(status.sentExtMessages, 1u);
        AddToField(status.sentExtBytes, frame.len);
    } else {
        AddToField(status.sentStdMessages, 1u);
        AddToField(status.sentStdBytes, frame.len);
    }
}

}  // namespace qbx

#endif
