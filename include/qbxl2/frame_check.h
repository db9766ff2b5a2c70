#ifndef QBXL2_FRAME_CHECK_H
#define QBXL2_FRAME_CHECK_H

// The one check of a frame before it goes to a device. Every path that hands a
// frame to a device calls it first: the facade's four Send operations and every
// driver's own Send (applications may call drivers directly).

#include "export.h"
#include "requests.h"

namespace qbx {

const unsigned long kMaxStandardId = 0x7FFul;       // 11-bit identifier
const unsigned long kMaxExtendedId = 0x1FFFFFFFul;  // 29-bit identifier
const unsigned kMaxFrameLength = 8;                 // data bytes a CAN frame carries
const unsigned kFlagOff = 0;                        // ext and rtr are 0 or 1
const unsigned kFlagOn = 1;

// QBX_OK (0) for a frame that a CAN bus can carry; QBX_E_INVALID_VALUE (-16)
// when `ext` or `rtr` is neither 0 nor 1, the identifier does not fit the
// format (standard above 0x7FF, extended above 0x1FFFFFFF) or `len` is above 8.
QBX_API long CheckFrame(const CCANRequest& request);

}  // namespace qbx

#endif
