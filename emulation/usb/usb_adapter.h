#ifndef QBX_EMULATION_USB_USB_ADAPTER_H
#define QBX_EMULATION_USB_USB_ADAPTER_H

// An emulated USB adapter (POSIX): a pseudo-terminal whose slave path is the
// adapter's port (give it to libqbxusb.so through QBX_USB_PORTS) and whose
// master side runs the adapter's firmware on one thread:
//
//   bytes in   cut into 30-byte frames (formats/usb_frame_stream.h); each
//              frame, as a record with bytes 30 and 31 zero, is run by the
//              PeliCAN board behind the firmware (the same board logic,
//              SJA1000 model and fault injection as the emulated PeliCAN
//              board), through the board's record channel. Filter rules come in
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

#include "formats/usb_frame_stream.h"
#include "pcan_board.h"
#include "usb/pty_pair.h"
#include "virtual_bus.h"

namespace qbx::emu {

struct UsbAdapterConfig {
    PcanBoardConfig board;
    size_t byteLogCapacity = size_t(1) << 20;   // newest bytes received kept
};

class UsbAdapter {
public:
    explicit UsbAdapter(std::shared_ptr<VirtualBus> bus, UsbAdapterConfig config = {});
    ~UsbAdapter();   // stops the firmware and closes the pseudo-terminal
    UsbAdapter(const UsbAdapter&) = delete;
    UsbAdapter& operator=(const UsbAdapter&) = delete;

    // False when no pseudo-terminal could be opened.
    bool Ok() const { return pty_.Ok(); }
    const std::string& PortPath() const { return pty_.SlavePath(); }
    // The board behind the firmware: its controller, faults and state.
    PcanBoard& Board() { return *board_; }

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
    std::vector<uint8_t> BytesReceived() const;   // the newest byteLogCapacity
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

    const UsbAdapterConfig config_;
    PtyPair pty_;
    std::unique_ptr<PcanBoard> board_;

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
