// Factory rows of the facade for the driver kinds whose drivers are not built
// yet: each row chooses the device-type code and creates no driver, so the
// facade answers as one without a driver.
#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>


