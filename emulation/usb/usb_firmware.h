#ifndef QBX_EMULATION_USB_USB_FIRMWARE_H
#define QBX_EMULATION_USB_USB_FIRMWARE_H

// The firmware of an emulated USB adapter (POSIX), on a PeliCAN board that
// its owner keeps: a pseudo-terminal whose slave path is the adapter's port
// (libqbxusb.so opens it, named in QBX_USB_PORTS or declared as an emulated
// adapter) and whose master side runs the firmware on one thread:
//
//   bytes in   cut into 30-byte frames (formats/usb_frame_stream.h); each
//              frame, as a record with bytes 30 and 31 zero, is run by the
//              PeliCAN board behind the firmware (the same board logic and
//              controller as a PeliCAN board; a test board's faults apply),
//              through the board's record channel. Filter rules come in
//              the adapter's form (big-endian, action at 15..18) and are run
//              in the board's form. A query's reply goes back as a frame;
//              other commands give no frame.
//   resync     thirty 0xFF bytes in a row realign the input and are answered
//              with a resync frame of the adapter's own, so the driver's side
//              realigns too; output not yet written is dropped (it was meant
//              for the driver before).
//   bytes out  every record the board queues (received frames, errors) as
//              its first 30 bytes, back to back.
//
// Faults: stop reading (the pseudo-terminal fills up and the driver's writes
// stall), read slowly (a few bytes per pause), start the output stream in the
// middle of a frame. The bytes received are logged.
//
// Threads: every member is thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boards/pcan_board.h"
#include "formats/usb_frame_stream.h"
#include "usb/pty_pair.h"

namespace qbx::emu {

class UsbFirmware {
public:
    // Opens the board's record channel and starts the firmware; `board`
    // outlives the firmware. The newest `byteLogCapacity` bytes received are
    // kept for BytesReceived.
    UsbFirmware(board::PcanBoard& board, size_t byteLogCapacity);
    ~UsbFirmware();   // stops the firmware, closes the board and the pseudo-terminal
    UsbFirmware(const UsbFirmware&) = delete;
    UsbFirmware& operator=(const UsbFirmware&) = delete;

    // False when no pseudo-terminal could be opened.
    bool Ok() const { return pty_.Ok(); }
    const std::string& PortPath() const { return pty_.SlavePath(); }

    // ---- faults ----
    void StopReading();
    void ResumeReading();
    // At most `bytes` bytes per read with `pause` between reads; 0 bytes
    // reads normally again.
    void SetSlowReading(size_t bytes, std::chrono::milliseconds pause);
    // The next output begins with the last `bytes` (1 to 29) bytes of a frame.
    void StartStreamMidFrame(size_t bytes);

    // ---- what tests send and read ----
    // Raw bytes to the driver, in order with the firmware's own output.
    void SendBytes(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> BytesReceived() const;   // the newest byteLogCapacity bytes
    uint64_t ByteCount() const;                   // received since the last clear
    void ClearBytesReceived();
    // Waits until ByteCount() >= count; false at the deadline.
    bool WaitForBytes(uint64_t count, std::chrono::milliseconds timeout) const;
    uint64_t FramesRun() const;    // frames handed to the board
    bool WaitForFramesRun(uint64_t count, std::chrono::milliseconds timeout) const;
    // Waits until `condition` holds, checked now and after each frame run
    // (commands reach the board later than the driver's call returns); false
    // at the deadline. `condition` runs under the adapter's lock: it may read
    // the board, but not call the adapter.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    uint64_t FramesSent() const;   // record frames written to the driver

private:
    void Run();
    void ReadInput(usb::FrameAssembler& frames, uint8_t* buffer, size_t size);
    void OnFrame(const uint8_t* frame);
    void PumpBoard();
    void Flush();
    void Append(const uint8_t* bytes, size_t size);   // caller holds mutex_
    void Log(const uint8_t* bytes, size_t size);

    const size_t byteLogCapacity_;
    board::PcanBoard& board_;
    PtyPair pty_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;   // bytes logged, frames run
    std::vector<uint8_t> log_;
    uint64_t byteCount_ = 0;
    std::vector<uint8_t> output_;   // bytes not yet written to the master
    size_t midFrame_ = 0;
    bool reading_ = true;
    size_t slowBytes_ = 0;
    std::chrono::milliseconds slowPause_{0};
    bool stop_ = false;
    uint64_t framesRun_ = 0;
    uint64_t framesSent_ = 0;

    std::thread firmware_;
};

}  // namespace qbx::emu

#endif
