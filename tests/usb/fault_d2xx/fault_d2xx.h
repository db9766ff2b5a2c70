#ifndef QBX_TESTS_FAULT_D2XX_H
#define QBX_TESTS_FAULT_D2XX_H

/*
 * A fault-injecting D2XX library for tests (libqbxusb_fault.so). Its nine
 * entry points forward to libqbxusb.so (or to the file named by
 * QBX_FAULT_D2XX_TARGET), so it serves the same ports (QBX_USB_PORTS, ...),
 * and inject the failures a serial port cannot show. Load it in place of
 * qbxusb.dll with QBX_LIBRARY_QBXUSB=<path of libqbxusb_fault.so>.
 *
 * Switches: an environment setting of that name, read on every call ("1" or
 * a number), or QbxFaultD2xxSet(name, value), which wins over the setting
 * until it is set to -1.
 *   QBX_FAULT_D2XX_OPEN        FT_Open gives FT_DEVICE_NOT_OPENED, opens nothing
 *   QBX_FAULT_D2XX_LATENCY     FT_SetLatencyTimer gives FT_IO_ERROR
 *   QBX_FAULT_D2XX_WRITE_ZERO  FT_Write gives FT_OK with 0 bytes written
 *   QBX_FAULT_D2XX_WRITE_FAIL  FT_Write gives FT_IO_ERROR
 *   QBX_FAULT_D2XX_WRITE_CHUNK N: each FT_Write takes at most N bytes
 *   QBX_FAULT_D2XX_READ_FAIL   FT_Read gives FT_IO_ERROR
 *   QBX_FAULT_D2XX_READ_CHUNK  N: each FT_Read returns at most N bytes (the
 *                              rest stays in the receive queue)
 *   QBX_FAULT_D2XX_EVENT       FT_SetEventNotification gives FT_IO_ERROR
 *   QBX_FAULT_D2XX_STATUS      FT_GetStatus gives FT_IO_ERROR
 *   QBX_FAULT_D2XX_LIST        FT_ListDevices gives FT_IO_ERROR
 *
 * An admit hook (QbxFaultD2xxSetAdmit) is asked first in FT_Open (no bytes)
 * and FT_Write (the bytes to write): 0 refuses the call, which then gives
 * FT_DEVICE_NOT_OPENED or FT_IO_ERROR (nothing written), as a board's fault
 * injection refuses its requests. The hook runs under a lock, so once
 * QbxFaultD2xxSetAdmit(NULL, NULL) has returned it is called no more.
 *
 * Variants libqbxusb_fault_no_<entry point>.so (e.g.
 * libqbxusb_fault_no_FT_GetQueueStatus.so) lack that one entry point.
 *
 * The control functions below are found with dlsym on the loaded library.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PQbxFaultD2xxSet)(const char* name, long value);
typedef long (*PQbxFaultD2xxCalls)(const char* entryPoint);
typedef void (*PQbxFaultD2xxReset)(void);
typedef int (*PQbxFaultD2xxAdmit)(void* context, const char* entryPoint, const unsigned char* bytes,
                                  unsigned long length);
typedef void (*PQbxFaultD2xxSetAdmit)(PQbxFaultD2xxAdmit admit, void* context);
typedef long (*PQbxFaultD2xxOpenHandles)(void);

/* Sets switch `name` (one of the names above); -1 returns it to its setting. */
void QbxFaultD2xxSet(const char* name, long value);
/* How often the entry point named (e.g. "FT_Write") was called; -1 for an unknown name. */
long QbxFaultD2xxCalls(const char* entryPoint);
/* Clears every QbxFaultD2xxSet and every call count. */
void QbxFaultD2xxReset(void);
/* Installs (or with NULL removes) the admit hook. */
void QbxFaultD2xxSetAdmit(PQbxFaultD2xxAdmit admit, void* context);
/* Handles opened and not closed yet (successful FT_Open minus FT_Close). */
long QbxFaultD2xxOpenHandles(void);

#ifdef __cplusplus
}
#endif

#endif
