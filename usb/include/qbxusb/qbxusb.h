#ifndef QBXUSB_H
#define QBXUSB_H

/*
 * libqbxusb.so: the nine FTDI D2XX entry points that the USB adapter driver
 * uses, served over serial ports (the kernel's FTDI serial driver presents an
 * adapter as /dev/ttyUSBn). C and C++11.
 *
 * Adapters: adapter N is the N-th port of the list named by QBX_USB_PORTS
 * (':'-separated device paths; set but empty means no port) that FT_Open can
 * take: entries that are missing, no character device (a file, FIFO or
 * folder), no terminal (/dev/null) or cannot be opened are left out (a port
 * held exclusively by another opener counts), else the ttys
 * whose USB device has the FTDI vendor id 0403, found under
 * $QBX_USB_SYSFS_ROOT (default /sys) in class/tty, sorted by name with digit
 * runs compared as numbers (ttyUSB2 before ttyUSB10). No port: count 0.
 *
 * Entry points (all thread-safe; bad arguments give D2XX codes, never a crash):
 * - FT_ListDevices(&count, NULL, FT_LIST_NUMBER_ONLY): the number of ports.
 *   Other flags give FT_NOT_SUPPORTED.
 * - FT_Open(n, &handle): opens port n in raw mode (no echo, no line editing,
 *   8 data bits, no parity, no flow control; the speed is left as it is) and
 *   exclusively (flock and TIOCEXCL): a second open of the same port gives
 *   FT_DEVICE_NOT_OPENED. A bad index gives FT_DEVICE_NOT_FOUND. Only
 *   character devices that are terminals are opened.
 * - FT_Read(h, buf, n, &got): returns when n bytes were read or when the read
 *   time-out (QBX_USB_READ_TIMEOUT_MS, default 1000 ms, counted from the call)
 *   has passed, with FT_OK and the bytes read so far. It gives FT_IO_ERROR
 *   when nothing could be read because the port has gone (hang-up, unplugged)
 *   or was closed by FT_Close on another thread, which wakes it. The driver
 *   asks only for bytes that FT_GetStatus showed waiting, so it never waits.
 * - FT_Write(h, buf, n, &done): writes until n bytes are taken or the same
 *   time-out has passed; FT_OK with the count taken (possibly fewer than n,
 *   when the other side does not read); FT_IO_ERROR as for FT_Read.
 * - FT_GetQueueStatus(h, &rx), FT_GetStatus(h, &rx, &tx, &events): bytes in
 *   the receive and transmit queues; events has FT_EVENT_RXCHAR while the
 *   receive queue is not empty.
 * - FT_SetEventNotification(h, mask, EVENT_HANDLE*): with FT_EVENT_RXCHAR in
 *   mask, one thread per port signals the event each time bytes arrive (lock
 *   eMutex, set iVar to 1, signal eCondVar, unlock); bytes left unread do not
 *   signal again until more arrive. A new event is signalled at once when
 *   bytes are already waiting. The event may be given again (replacing the
 *   old one, which is then no longer touched). A mask without
 *   FT_EVENT_RXCHAR stops the notifications. Modem and line status changes
 *   are not reported.
 * - FT_SetLatencyTimer(h, ms): writes ms to the FTDI serial driver's sysfs
 *   attribute device/latency_timer of the port's tty (found through
 *   dev/char/MAJOR:MINOR under the sysfs root). A port without that attribute
 *   succeeds; a write that is refused succeeds only if the attribute already
 *   holds ms (a udev rule may set it), else FT_IO_ERROR.
 * - FT_Close(h): stops the notification thread (waiting a bounded time),
 *   restores the port's terminal settings and closes it. Afterwards the
 *   handle is refused with FT_INVALID_HANDLE, also if it is used again.
 *
 * Handles are never dereferenced: a null, stale or random handle gives
 * FT_INVALID_HANDLE.
 */

#include <pthread.h>

#include "qbxusb_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The D2XX event structure on Linux. The caller initialises the condition
 * and the mutex; the library only signals it and must not be handed an
 * event that is destroyed before FT_Close (or before notifications are
 * switched off). */
typedef struct _EVENT_HANDLE {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
} EVENT_HANDLE;

#if defined(QBXUSB_BUILDING_LIBRARY)
#define QBXUSB_API __attribute__((visibility("default")))
#else
#define QBXUSB_API
#endif

QBXUSB_API FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle);
QBXUSB_API FT_STATUS FT_Close(FT_HANDLE handle);
QBXUSB_API FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags);
QBXUSB_API FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned);
QBXUSB_API FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
QBXUSB_API FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes);
QBXUSB_API FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus);
QBXUSB_API FT_STATUS FT_SetEventNotification(FT_HANDLE handle, DWORD mask, void* event);
QBXUSB_API FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char latencyMs);

/* Not a D2XX entry point (a vendor's library lacks it): the QBX_USB_PORTS
 * entries left out of the adapters, one line each, "PATH\tREASON\n"
 * (reasons: "missing", "a regular file", "a FIFO", "a directory", "not a
 * character device", "not a terminal", or the open's error text). Writes at
 * most size - 1 bytes and a terminating 0 (nothing when size is 0); returns
 * the length of the whole text. */
QBXUSB_API unsigned long QbxUsbSkippedPorts(char* text, unsigned long size);

/* Not a D2XX entry point either: emulated adapters. The library that loads
 * this one (libqbxl2, where adapters are declared emulated) hands in two
 * calls, asked anew on every FT_Open and FT_ListDevices:
 * - count(): one past the highest emulated adapter number (0: none). The
 *   adapter count FT_ListDevices gives is at least that.
 * - port(n, path, size): for an emulated adapter n, the length of its port's
 *   path written to path (a pseudo-terminal's slave, at most size - 1 bytes
 *   and a terminating 0), or 0 when it cannot be opened now; -1 when n is not
 *   emulated. An emulated number is opened at that path instead of the n-th
 *   port of the list above; FT_Open gives FT_DEVICE_NOT_FOUND for 0.
 * The table (qbxusb_types.h) must stay valid while set; null takes it back. */
QBXUSB_API void QbxUsbSetEmulatedPorts(const QbxUsbEmulatedPorts* ports);

#ifdef __cplusplus
}
#endif

#endif
