// Factory row "mpcan_" of the facade.
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/pcan_device.h>

long CCANDevice::CreatePCANDevice() {
    driver = new (std::nothrow) CPCANDevice(deviceName, this);
    return QBX_DEVICE_TYPE_PCAN;
}
