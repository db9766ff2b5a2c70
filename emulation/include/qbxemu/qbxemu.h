#ifndef QBXEMU_QBXEMU_H
#define QBXEMU_QBXEMU_H

/* The entry points of libqbxemu.so (qbxemu.dll), the installed library of the
   emulated hardware. libqbxl2 loads it only when a device name it is asked to
   open is declared an emulated board (QBX_EMULATE or the configuration
   store), and calls qbxemu_add_device for that name.

   The library links no copy of libqbxl2: the device-namespace calls its boards
   make (registering, signalling wait objects, the device clock) go to the
   functions of the library instance that loaded it, handed in as a table. So
   it serves a program that links libqbxl2 statically just as one that links
   the shared library. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QBXEMU_INTERFACE_VERSION 3

class QBXDeviceStandIn;

/* The device namespace of the loading library. */
struct QbxEmuHost {
    uint32_t version; /* QBXEMU_INTERFACE_VERSION */
    long (*registerDevice)(const char* name, QBXDeviceStandIn* device);
    long (*unregisterDevice)(const char* name);
    bool (*signalWaitObject)(uint32_t handle);
    uint64_t (*deviceClockMicroseconds)(void);
};

/* One declared board: the name's kind by its prefix ("mpcan_", "dpm_",
   "fcan_", "vikobox" where the system has pseudo-terminals), the bus it sits
   on, the bus's bit rate (0: none declared), and a DPM board's firmware
   version text ("" for the default) and version words (first in the high
   half; 0 for the default).

   A USB adapter is reached through the USB library by its port, not through
   the device namespace: its port's path (a pseudo-terminal's slave) is
   written to portPath (at most portPathSize bytes with the terminating 0;
   "" for the other kinds). portPath may be null when portPathSize is 0. */
struct QbxEmuDevice {
    const char* name;
    const char* kindPrefix;
    const char* bus;
    uint32_t bitRateKbps;
    const char* firmwareText;
    uint32_t firmwareVersion;
    char* portPath;
    uint32_t portPathSize;
};

/* Results of qbxemu_add_device. */
#define QBXEMU_OK 0
#define QBXEMU_E_ARGUMENT (-1)    /* null, or another interface version */
#define QBXEMU_E_KIND (-2)        /* no emulated board of that kind */
#define QBXEMU_E_BUS (-3)         /* the bus cannot be reached (multicast socket) */
#define QBXEMU_E_REGISTER (-4)    /* the name is taken in the device namespace */
#define QBXEMU_E_PORT (-5)        /* no pseudo-terminal for a USB adapter's port */

/* Makes the board and registers it under its name; it stays for the life of
   the process. Adding a name that this library already registered is
   QBXEMU_OK. Thread-safe. */
typedef int (*QbxEmuAddDevice)(const struct QbxEmuHost* host, const struct QbxEmuDevice* device);
#define QBXEMU_ADD_DEVICE_SYMBOL "qbxemu_add_device"

/* One line about the emulation of a name ("emulated, bus bench at 250 kbit/s")
   is what the registered stand-in's DescribeDevice tells. */

#ifdef __cplusplus
}
#endif

#endif
