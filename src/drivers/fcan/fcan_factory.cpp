// Factory of the row "fcan" of the facade. The FullCAN driver gets no facade, so it
// reports nothing to the facade's hooks.
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/fcan_device.h>

namespace qbx {

long CreateFCANDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CFCANDevice(facade.deviceName, nullptr);
    return QBX_DEVICE_TYPE_FULLCAN;
}

}  // namespace qbx
