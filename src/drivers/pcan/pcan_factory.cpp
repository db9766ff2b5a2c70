// Factory row "mpcan_" of the facade.
#include <qbxl2/can_device.h>

// Until the PeliCAN driver is built, the row chooses the kind but creates no driver.
long CCANDevice::CreatePCANDevice() { return 6; }
