#ifndef QBXL2_RECORDS_H
#define QBXL2_RECORDS_H

#include "export.h"

// Device status, copied whole to the application by GetDeviceStatus. The
// counters wrap at 2^32.
struct __deviceStatus {
    uint8_t busUnavailable;          // 1 while the bus cannot carry frames
    uint32_t reportedStdMessages;
    uint32_t sentStdMessages;
    uint32_t reportedExtMessages;
    uint32_t sentExtMessages;
    uint32_t reportedStdBytes;
    uint32_t sentStdBytes;
    uint32_t reportedExtBytes;
    uint32_t sentExtBytes;
};

// Device information, copied whole to the application by GetDeviceInfo.
struct __deviceInfo {
    uint8_t infoByte0;
    uint8_t infoByte1;
    uint32_t infoLong0;
    uint8_t infoByte2;
    uint8_t infoByte3;
    uint32_t infoLong1;
    char firmwareText[256];
    char loaderText[256];
    uint8_t controllerType;          // 1 Intel 82527, 2 Philips SJA1000
    uint32_t capabilities;           // 0x4 automatic bit-rate detection, 0x8 listen-only mode
    uint16_t bitRate;                // kbit/s of the last BusOn, 0 after a macro
    uint8_t defaultFilterMask;
};

// One entry of a device enumeration; an empty name marks a free entry.
struct __devNameStringsWithDesc {
    char name[64];
    char description[64];
};

// Capability bits.
enum { QBX_CAP_AUTOBAUD = 0x4, QBX_CAP_LISTEN_ONLY = 0x8 };
// Setup flags.
enum { QBX_SETUP_FAST_QUEUES = 0x1, QBX_SETUP_ECHO = 0x2 };

#endif
