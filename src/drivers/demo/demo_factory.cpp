// Factory row "demo" of the facade.
#include <qbxl2/can_device.h>

// Until the simulated driver is built, the row chooses the kind but creates no driver.
long CCANDevice::CreateDemoDevice() { return 8; }
