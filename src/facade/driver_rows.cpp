// Factory rows of the facade for the driver kinds whose drivers are not built
// yet: each row chooses the device-type code and creates no driver, so the
// facade answers as one without a driver.
#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>

namespace {
constexpr uint32_t kIntelligentSetupFlags = 1;
}  // namespace

// "dpm" names: no second field -> the plain intelligent device (type 1); a
// second and a third field -> the device with those fields (type 4); a second
// field without a third never gets a driver (type 1).
long CCANDevice::CreateMavixDevice() {
    defaultSetupFlags = kIntelligentSetupFlags;
    if (secondNameField && thirdNameField) return QBX_DEVICE_TYPE_DPM_WITH_FIELDS;
    return QBX_DEVICE_TYPE_DPM;
}

long CCANDevice::CreateFTDIPCANDevice() { return QBX_DEVICE_TYPE_USB_ADAPTER; }
