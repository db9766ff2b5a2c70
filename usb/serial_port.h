#ifndef QBXUSB_SERIAL_PORT_H
#define QBXUSB_SERIAL_PORT_H

// One open serial port: raw, exclusive, non-blocking descriptor with reads and
// writes bounded by a time-out. Several threads may call it at once; Close()
// wakes calls that wait and makes later ones fail, the descriptor itself is
// closed by the destructor, after the last caller has let go.

#include <termios.h>

#include <atomic>
#include <memory>
#include <string>

#include "qbxusb/qbxusb_types.h"

namespace qbx::usb {

class SerialPort {
public:
    // Opens `path` (a character device that is a terminal) raw and exclusive.
    // On failure gives null and sets `status`.
    static std::unique_ptr<SerialPort> Open(const std::string& path, int timeoutMs, FT_STATUS& status);

    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Both return when all bytes are done or the time-out has passed, with
    // FT_OK and the count done; FT_IO_ERROR when nothing was done because the
    // port hung up, failed or was closed meanwhile.
    FT_STATUS Read(unsigned char* buffer, DWORD wanted, DWORD& got);
    FT_STATUS Write(const unsigned char* buffer, DWORD count, DWORD& written);
    FT_STATUS QueueSizes(DWORD& receive, DWORD& transmit) const;
    FT_STATUS SetLatency(unsigned char milliseconds) const;

    // Wakes waiting reads and writes; every later call fails.
    void Close();
    bool IsClosed() const { return closed_.load(); }

    int Descriptor() const { return descriptor_; }

private:
    SerialPort(int descriptor, int wakeDescriptor, const struct termios& saved, int timeoutMs);
    // Waits until the port is ready for `events` or the deadline passes.
    // Gives false on time-out, close or a hang-up without the event.
    bool WaitReady(short events, long long deadlineMs) const;
    // Repeats `step` (a read or write of the bytes not yet done) until
    // `count` bytes are done, waiting for `events` in between, up to the
    // time-out.
    template <typename Step>
    FT_STATUS Transfer(DWORD count, DWORD& done, short events, Step step);

    const int descriptor_;
    const int wakeDescriptor_;     // eventfd written by Close()
    const struct termios saved_;   // restored by the destructor
    const int timeoutMs_;
    std::atomic<bool> closed_{false};
};

// The read/write time-out: QBX_USB_READ_TIMEOUT_MS when it is a number from 0
// to 60000, else 1000 ms.
int ConfiguredTimeoutMs();

}  // namespace qbx::usb

#endif
