#ifndef QBX_CORE_BUS_ON_STEPS_H
#define QBX_CORE_BUS_ON_STEPS_H

// The first step every board driver's BusOn shares, inline.

#include <qbxl2/zelmor_device.h>

#include "core/atomic_fields.h"

namespace qbx {

// The macro a BusOn asks for: `bitRate` itself when `isMacro`, else the
// driver's macro for that many kbit/s (0 when it has none: the caller gives
// -16). The rate is kept for GetDeviceInfo, which reads it on other threads:
// the kbit/s asked for, 0 after a macro.
inline uint16_t BusOnMacro(CZelmorCANDevice& driver, unsigned short bitRate, unsigned char isMacro) {
    StoreField(driver.info.bitRate, isMacro ? 0 : bitRate);
    return isMacro ? bitRate : driver.GetBitRateMacro(bitRate);
}

}  // namespace qbx

#endif
