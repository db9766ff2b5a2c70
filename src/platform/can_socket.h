#ifndef QBX_PLATFORM_CAN_SOCKET_H
#define QBX_PLATFORM_CAN_SOCKET_H

// Linux CAN interfaces (SocketCAN) as the platform offers them: raw CAN
// sockets as handles, frames in and out with the kernel's receive time, the
// kernel's CAN filters, and the interfaces' link state and bit timing over
// rtnetlink. No OS type appears here; the numbers of the kernel's frame and
// error-frame layout are those of host/socketcan_layout.h. Frames are the
// library's one CAN frame (formats/can_frame.h): an error frame has `error`
// set, its error classes in `id` and its 8 data bytes (sent as such: vcan
// passes error frames a sender writes).
//
// A socket handle closes with CloseHandle and can be attached to a wait object
// as a readiness source (AttachReadiness).
//
// CAN FD: a socket opened with `fd` (where the interface's MTU is
// kCanFdMtu) sends and receives FD frames (`fd`, `brs`, `esi`, up to 64 data
// bytes) beside classic ones; on any other socket an FD frame is refused.

#include <cstddef>
#include <cstdint>

#include "formats/can_frame.h"
#include "platform/platform.h"

namespace qbx::os {

// One kernel CAN filter: a frame passes when (its id & mask) == (id & mask),
// the frame's own flag bits included (host/socketcan_layout.h).
struct CanKernelFilter {
    uint32_t id = 0;
    uint32_t mask = 0;
};

enum class CanSocketStatus : uint8_t {
    kOk,
    kNoCanSupport,       // the kernel has no CAN sockets
    kNoSuchInterface,
    kFailed,
};

// The MTU of a classic CAN interface and of one that carries CAN FD frames.
constexpr int kCanMtu = 16;
constexpr int kCanFdMtu = 72;

// What a socket does besides the classic frames and the error frames.
struct CanSocketOptions {
    bool receiveOwn = false;   // its own frames come back once the interface sent them
    bool fd = false;           // CAN FD frames (CAN_RAW_FD_FRAMES)
};

// A raw CAN socket bound to `interfaceName`: non-blocking, with receive time
// stamps, the receive-queue drop counter and every error-frame class enabled;
// CAN FD stays off. kNoHandle on failure, with the reason in *status.
Handle OpenCanSocket(const char* interfaceName, CanSocketStatus* status);
// The same with `options`; an FD socket on an interface whose kernel refuses
// FD frames fails (kFailed).
Handle OpenCanSocket(const char* interfaceName, const CanSocketOptions& options, CanSocketStatus* status);
// The interface's MTU (kCanMtu, kCanFdMtu), or 0 when there is no such interface.
int CanInterfaceMtu(const char* interfaceName);
// The same, also receiving the socket's own frames (see CanSocketReceive) once the
// interface sent them: a controller with an echo (every real CAN driver)
// gives them back after the frame was acknowledged on the bus.
Handle OpenCanConfirmSocket(const char* interfaceName, CanSocketStatus* status);

enum class CanSendStatus : uint8_t { kSent, kQueueFull, kFailed };
// An FD frame goes out as one (its length code's FD length, BRS and ESI as
// set) on an FD socket and is refused (kFailed) on any other.
CanSendStatus CanSocketSend(Handle socket, const CanFrame& frame);
// Waits until the socket may take a frame again, at most `timeoutMs`.
bool CanSocketWaitWritable(Handle socket, uint32_t timeoutMs);
// Waits until the socket has a frame to read, at most `timeoutMs`.
bool CanSocketWaitReadable(Handle socket, uint32_t timeoutMs);

// Takes up to `max` frames waiting, without blocking; -1 when the socket
// failed. *dropped receives the socket's count of frames the kernel dropped
// for a full receive queue (since the socket was opened); own[i] (when `own`
// is given, `max` entries) whether frames[i] is the socket's own frame (it
// went out: the kernel's MSG_CONFIRM). An FD frame comes with `fd` set and the
// length code of its length.
int CanSocketReceive(Handle socket, CanFrame* frames, int max, uint32_t* dropped,
                     bool* own = nullptr);

// Replaces the socket's filters (count 0: nothing passes; null with count
// -1: everything passes).
bool CanSocketSetFilters(Handle socket, const CanKernelFilter* filters, int count);

// ---- the interfaces ----------------------------------------------------------
constexpr int kCanInterfaceNameSize = 16;

struct CanInterfaceInfo {
    char name[kCanInterfaceNameSize] = {};
    int index = 0;
    bool up = false;
    bool hasBitTiming = false;     // a CAN controller ("can"); vcan has none
    uint32_t bitRate = 0;          // bit/s, when it has bit timing
    uint32_t samplePoint = 0;      // tenths of a percent (875 = 87.5 %)
    bool listenOnly = false;       // the listen-only control mode is on
    bool fdMode = false;           // the CAN FD control mode is on
    uint32_t dataBitRate = 0;      // bit/s of the FD data phase, where the controller has one
    bool busOff = false;           // the controller is bus-off
    uint32_t restartMs = 0;        // the kernel restarts it this long after a bus-off (0: never)
    bool hasCounters = false;      // the driver reports its error counters
    uint16_t txErrors = 0;         // transmit and receive error counters, where reported
    uint16_t rxErrors = 0;
    char kind[kCanInterfaceNameSize] = {};   // link kind: "can", "vcan", "vxcan", ...
};

// True when the kernel offers CAN sockets.
bool CanSocketsAvailable();
// The CAN interfaces in order of interface index; returns how many there are
// (entries beyond `max` are not written), -1 when they cannot be listed.
int ListCanInterfaces(CanInterfaceInfo* out, int max);
// One CAN interface by name; false when there is none. Needs no right: the
// counters are read from the kernel each time (one rtnetlink request).
bool FindCanInterface(const char* name, CanInterfaceInfo* out);
// One rtnetlink link message (a reply to the link request) of `length` bytes,
// aligned as the kernel's message header, into *out: false for other messages,
// links that are not CAN interfaces and a message longer than `length`. Reads
// nothing beyond `length`; attributes shorter than their kind are ignored.
bool ParseCanLinkMessage(const void* message, size_t length, CanInterfaceInfo* out);

enum class CanConfigStatus : uint8_t { kDone, kNotPermitted, kFailed };
// Takes the interface down, sets bit rate, sample point (0: the kernel's
// choice) and the listen-only mode, and brings it up; with a data bit rate
// (not 0) also the FD mode with that rate of the data phase. Needs CAP_NET_ADMIN.
CanConfigStatus ConfigureCanInterface(const char* name, uint32_t bitRate, uint32_t samplePoint,
                                      bool listenOnly, uint32_t dataBitRate = 0);
// Brings the interface up as it is configured. Needs CAP_NET_ADMIN.
CanConfigStatus BringCanInterfaceUp(const char* name);
// Restarts a controller that is bus-off. Needs CAP_NET_ADMIN.
CanConfigStatus RestartCanInterface(const char* name);

}  // namespace qbx::os

#endif
