// Factory of the row "demo" of the facade.
#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>
#include <qbxl2/device_codes.h>

#include <new>

namespace qbx {

long CreateDemoDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CDemoDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_SIMULATED;
}

}  // namespace qbx
