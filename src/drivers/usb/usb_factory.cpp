// Factory row "vikobox" of the facade.
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/ftdi_pcan_device.h>

long CCANDevice::CreateFTDIPCANDevice() {
    driver = new (std::nothrow) CFTDIPCANDevice(deviceName, this);
    return QBX_DEVICE_TYPE_USB_ADAPTER;
}
