#ifndef QBXL2_DEVICE_CODES_H
#define QBXL2_DEVICE_CODES_H

// Codes that name kinds of devices and of driver resources.

// Device-type codes: CCANDevice::deviceType after construction (0 without a
// driver kind), and CZelmorCANDevice::deviceType where a driver keeps it.
enum {
    QBX_DEVICE_TYPE_NONE = 0,
    QBX_DEVICE_TYPE_DPM = 1,                // intelligent DPM board
    QBX_DEVICE_TYPE_FULLCAN = 2,            // FullCAN board
    QBX_DEVICE_TYPE_DPM_WITH_FIELDS = 4,    // DPM board named with a second and third field
    QBX_DEVICE_TYPE_PCAN = 6,               // PeliCAN board behind a kernel driver
    QBX_DEVICE_TYPE_USB_ADAPTER = 7,        // PeliCAN USB adapter
    QBX_DEVICE_TYPE_SIMULATED = 8           // the simulated device
};

// Kinds of the wait objects a driver's Create makes (CCANWin32Device::waitObjectKind).
enum {
    QBX_WAIT_SEMAPHORES = 1,                // counting semaphores: every signal counts
    QBX_WAIT_EVENTS = 2                     // auto-reset events: signals collapse
};

#endif
