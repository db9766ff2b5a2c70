// Factory row "demo" of the facade.
#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>

#include <new>

namespace {
constexpr long kTypeSimulated = 8;   // device-type code of the simulated device
}  // namespace

long CCANDevice::CreateDemoDevice() {
    driver = new (std::nothrow) CDemoDevice(deviceName, this);
    return kTypeSimulated;
}
