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
const unsigned kMaxFrameLength = 8;                 // data bytes a classic CAN frame carries
const unsigned kMaxFdFrameLength = 64;              // data bytes a CAN FD frame carries
const unsigned kFlagOff = 0;                        // ext and rtr are 0 or 1
const unsigned kFlagOn = 1;

// QBX_OK (0) for a frame that a CAN bus can carry; QBX_E_INVALID_VALUE (-16)
// when `ext`, `rtr`, `fd`, `brs` or `esi` is neither 0 nor 1, the identifier
// does not fit the format (standard above 0x7FF, extended above 0x1FFFFFFF),
// a classic frame has `len` above 8 or `brs`/`esi` set, or an FD frame is
// remote, has a length that is no FD length (0-8, 12, 16, 20, 24, 32, 48, 64)
// or goes to a device that carries no FD frames (`carriesFd` false).
QBX_API long CheckFrame(const CCANRequest& request, bool carriesFd = false);

}  // namespace qbx

#endif
