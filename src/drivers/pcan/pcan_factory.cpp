// Factory of the row "mpcan_" of the facade.
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/pcan_device.h>

namespace qbx {

long CreatePCANDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CPCANDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_PCAN;
}

}  // namespace qbx
