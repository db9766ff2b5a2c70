#ifndef QBXUSB_TYPES_H
#define QBXUSB_TYPES_H

/*
 * The types, result codes and flags of the FTDI D2XX interface as libqbxusb.so
 * (and any D2XX library loaded in its place) is called. C and C++11; no
 * operating-system header, so code above the platform layer may include it.
 *
 * Choices for the 32-bit D2XX words on a 64-bit host:
 * - DWORD is a 32-bit unsigned integer (uint32_t), as in the vendor's Linux
 *   headers; every count and mask argument is a DWORD.
 * - FT_HANDLE is a pointer (void*). libqbxusb.so never dereferences it: it is
 *   a token looked up in the library's own table of open ports.
 * - FT_STATUS is a DWORD. Callers compare it only with FT_OK (0); the other
 *   values below are the D2XX codes, for messages.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef void* FT_HANDLE;
typedef DWORD FT_STATUS;

/* Result codes (the D2XX numbering), as FT_STATUS values. */
#define FT_OK ((FT_STATUS)0)
#define FT_INVALID_HANDLE ((FT_STATUS)1)
#define FT_DEVICE_NOT_FOUND ((FT_STATUS)2)
#define FT_DEVICE_NOT_OPENED ((FT_STATUS)3)
#define FT_IO_ERROR ((FT_STATUS)4)
#define FT_INSUFFICIENT_RESOURCES ((FT_STATUS)5)
#define FT_INVALID_PARAMETER ((FT_STATUS)6)
#define FT_INVALID_BAUD_RATE ((FT_STATUS)7)
#define FT_DEVICE_NOT_OPENED_FOR_ERASE ((FT_STATUS)8)
#define FT_DEVICE_NOT_OPENED_FOR_WRITE ((FT_STATUS)9)
#define FT_FAILED_TO_WRITE_DEVICE ((FT_STATUS)10)
#define FT_EEPROM_READ_FAILED ((FT_STATUS)11)
#define FT_EEPROM_WRITE_FAILED ((FT_STATUS)12)
#define FT_EEPROM_ERASE_FAILED ((FT_STATUS)13)
#define FT_EEPROM_NOT_PRESENT ((FT_STATUS)14)
#define FT_EEPROM_NOT_PROGRAMMED ((FT_STATUS)15)
#define FT_INVALID_ARGS ((FT_STATUS)16)
#define FT_NOT_SUPPORTED ((FT_STATUS)17)
#define FT_OTHER_ERROR ((FT_STATUS)18)

/* FT_ListDevices flags. libqbxusb.so supports FT_LIST_NUMBER_ONLY. */
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_LIST_ALL 0x20000000u

/* FT_SetEventNotification mask bits. */
#define FT_EVENT_RXCHAR 1u
#define FT_EVENT_MODEM_STATUS 2u
#define FT_EVENT_LINE_STATUS 4u

/* The nine entry points, as pointers for a table filled with dlsym/GetProcAddress.
 * FT_SetEventNotification's last argument is an EVENT_HANDLE* (qbxusb.h). */
typedef FT_STATUS (*PFT_Open)(int deviceNumber, FT_HANDLE* handle);
typedef FT_STATUS (*PFT_Close)(FT_HANDLE handle);
typedef FT_STATUS (*PFT_ListDevices)(void* arg1, void* arg2, DWORD flags);
typedef FT_STATUS (*PFT_Read)(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned);
typedef FT_STATUS (*PFT_Write)(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
typedef FT_STATUS (*PFT_GetQueueStatus)(FT_HANDLE handle, DWORD* rxBytes);
typedef FT_STATUS (*PFT_GetStatus)(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus);
typedef FT_STATUS (*PFT_SetEventNotification)(FT_HANDLE handle, DWORD mask, void* event);
typedef FT_STATUS (*PFT_SetLatencyTimer)(FT_HANDLE handle, unsigned char latencyMs);

/* libqbxusb.so's emulated adapters (QbxUsbSetEmulatedPorts in qbxusb.h). */
typedef struct QbxUsbEmulatedPorts {
    int (*count)(void);
    long (*port)(int number, char* path, unsigned long size);
} QbxUsbEmulatedPorts;
typedef void (*PQbxUsbSetEmulatedPorts)(const QbxUsbEmulatedPorts* ports);
#define QBXUSB_SET_EMULATED_PORTS_SYMBOL "QbxUsbSetEmulatedPorts"

#ifdef __cplusplus
}
#endif

#endif
