// Factory row "demo" of the facade.
#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>
#include <qbxl2/device_codes.h>

#include <new>

long CCANDevice::CreateDemoDevice() {
    driver = new (std::nothrow) CDemoDevice(deviceName, this);
    return QBX_DEVICE_TYPE_SIMULATED;
}
