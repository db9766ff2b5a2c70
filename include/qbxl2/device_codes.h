#ifndef QBXL2_DEVICE_CODES_H
#define QBXL2_DEVICE_CODES_H

// Codes that name kinds of devices and of driver resources.

// Device-type codes: CCANDevice::deviceType after construction (0 without a
// driver kind), and CZelmorCANDevice::deviceType where a driver keeps it.
// The key in a device name that chooses each kind stands beside its code; a
// name is searched for the keys in the order "socketcan_", "dpm", "fcan",
// "vikobox", "mpcan_", "demo", each anywhere in the name (the enumeration
// lists the CAN interfaces last).
enum {
    QBX_DEVICE_TYPE_NONE = 0,
    QBX_DEVICE_TYPE_DPM = 1,                // "dpm": intelligent DPM board
    QBX_DEVICE_TYPE_FULLCAN = 2,            // "fcan": FullCAN board
    QBX_DEVICE_TYPE_DPM_WITH_FIELDS = 4,    // "dpm": DPM board named with a second and third field
    QBX_DEVICE_TYPE_PCAN = 6,               // "mpcan_": PeliCAN board behind a kernel driver
    QBX_DEVICE_TYPE_USB_ADAPTER = 7,        // "vikobox": PeliCAN USB adapter
    QBX_DEVICE_TYPE_SIMULATED = 8,          // "demo": the simulated device
    QBX_DEVICE_TYPE_CAN_INTERFACE = 9       // "socketcan_": a Linux CAN interface itself (Linux only)
};

// Kinds of the wait objects a driver's Create makes (CCANWin32Device::waitObjectKind).
enum {
    QBX_WAIT_SEMAPHORES = 1,                // counting semaphores: every signal counts
    QBX_WAIT_EVENTS = 2                     // auto-reset events: signals collapse
};

// The largest latency budget a driver takes, in microseconds (100 ms).
enum { QBX_MAX_LATENCY_BUDGET_US = 100000 };

#endif
