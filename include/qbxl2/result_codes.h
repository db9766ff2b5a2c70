#ifndef QBXL2_RESULT_CODES_H
#define QBXL2_RESULT_CODES_H

#include "export.h"

// Every operation returns one of these codes: 0 for success, a negative value
// otherwise. QBX_DECLINED is not an error: a hook or a driver did not keep a
// request.
enum QBXResult {
    QBX_OK = 0,
    QBX_E_OPEN_FAILED = -1,          // opening the device or the USB adapter failed
    QBX_E_ALREADY_OPEN = -2,         // the device is already open
    QBX_E_NO_OBJECT = -3,            // thread started without object; queue layout or frame format invalid
    QBX_E_QUEUE_LENGTH = -4,         // a needed queue length is 0
    QBX_E_NULL_POINTER = -5,         // null record/request; semaphore without handle; thread failed to start
    QBX_E_NOT_OPEN = -6,             // no driver, or the device is not open; the USB write failed
    QBX_E_IOCTL_FAILED = -7,         // a device-control request failed; setting the USB latency failed
    QBX_E_WAIT_OBJECT = -8,          // making a wait object or starting the service thread failed
    QBX_E_EMPTY_NAME = -10,          // an empty device name
    QBX_E_NOT_SUPPORTED = -11,       // function not supported by the device
    QBX_E_TRANSFER_FAILED = -12,     // the kernel driver reported a failed transfer
    QBX_E_EMPTY = -13,               // list or FIFO empty, object not listed, or no record waiting
    QBX_DECLINED = -14,              // a hook or a driver's Send did not keep the request
    QBX_E_INVALID_VALUE = -16,       // wait-object kind, bit rate without macro, frame format, USB name
    QBX_E_TIMEOUT = -17,             // a wait timed out
    QBX_E_USB_LIBRARY = -20,         // loading the USB driver library failed
    QBX_E_USB_ENTRY_POINT = -21,     // an entry point of the USB driver library is missing
    QBX_E_SEMAPHORE = -22,           // the operating system refused a semaphore wait or release
    QBX_E_BUS_UNAVAILABLE = -23,     // the bus is unavailable for sending
    QBX_E_NO_MEMORY = -24,           // no memory for a list link or a FIFO copy
    QBX_E_DETECTION_RUNNING = -26,   // automatic bit-rate detection is already running
    QBX_E_NOT_IMPLEMENTED = -9999    // the operation is not implemented by this driver
};

// The constant's name for a code ("QBX_E_NOT_OPEN"), or "QBX_UNKNOWN" for a
// value that has none.
QBX_API const char* QBXResultName(long code);
// A short English description of a code, for tools and logs.
QBX_API const char* QBXResultMeaning(long code);

#endif
