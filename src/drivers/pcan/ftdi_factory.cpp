// Factory of the row "vikobox" of the facade.
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/ftdi_pcan_device.h>

namespace qbx {

long CreateFTDIPCANDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CFTDIPCANDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_USB_ADAPTER;
}

}  // namespace qbx
