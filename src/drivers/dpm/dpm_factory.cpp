// Factory row "dpm" of the facade.
#include <climits>
#include <cstdlib>
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/mavix_device.h>

namespace {
constexpr uint32_t kIntelligentSetupFlags = QBX_SETUP_FAST_QUEUES;

// The decimal number at the start of the field, 0 if there is none.
int LeadingNumber(const char* field) {
    const long value = std::strtol(field, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}
}  // namespace

// No second field: the plain intelligent device (type 1). A second and a
// third field: the device with those fields (type 4). A second field without a
// third gets no driver (type 1).
long CCANDevice::CreateMavixDevice() {
    defaultSetupFlags = kIntelligentSetupFlags;
    if (secondNameField && thirdNameField) {
        driver = new (std::nothrow)
            CMavixDevice(deviceName, secondNameField, LeadingNumber(thirdNameField), this);
        return QBX_DEVICE_TYPE_DPM_WITH_FIELDS;
    }
    if (!secondNameField) driver = new (std::nothrow) CMavixDevice(deviceName, 0, this);
    return QBX_DEVICE_TYPE_DPM;
}
