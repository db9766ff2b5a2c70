#ifndef QBX_EMULATION_INSTALLED_MULTICAST_SOCKETS_H
#define QBX_EMULATION_INSTALLED_MULTICAST_SOCKETS_H

// The system's side of the multicast bus (multicast_bus.h), one file per
// platform: the receiving socket (bound to the port, member of the group),
// the sending one (connected to the group, so its source address is known and
// its own datagrams can be told apart when the group loops them back), and
// the wake-ups of the sending and the receiving thread.
//   multicast_sockets_posix.cpp  POSIX sockets; on Linux in batches
//                                (sendmmsg/recvmmsg), runs of datagrams in one
//                                message (UDP_SEGMENT/UDP_GRO) and a socket
//                                filter that drops its own datagrams
//   multicast_sockets_win32.cpp  Winsock 2, one datagram per call, the
//                                receiving thread waiting on socket events
// Everything else (the frames, the datagrams' format, the counts) is the
// bus's, the same everywhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qbx::emu {

enum class MulticastFamily { kIpv6, kIpv4 };

// Where received datagrams go (on the receiving thread).
class DatagramSink {
public:
    virtual void OnDatagram(const uint8_t* bytes, size_t size) = 0;   // another sender's, possibly empty
    virtual void OnOwn(size_t count) = 0;                            // own datagrams the group looped back
    virtual void OnOversized() = 0;                                  // one larger than any run of frames

protected:
    ~DatagramSink() = default;
};

class MulticastSockets {
public:
    static constexpr size_t kDatagramsPerSend = 64;   // at most per Send

    // Joins the group (python-can's, udp_datagram.h); null with `problem` set
    // when a socket cannot be set up.
    static std::unique_ptr<MulticastSockets> Open(MulticastFamily family, std::string* problem);
    ~MulticastSockets();
    MulticastSockets(const MulticastSockets&) = delete;
    MulticastSockets& operator=(const MulticastSockets&) = delete;

    // Receiving thread: blocks until datagrams wait (true), or until
    // StopReceiving or a failure of the socket (false).
    bool WaitForDatagrams();
    // Receiving thread: what waits, up to one batch, without blocking, handed
    // to `sink`; the datagrams taken, <= 0 when none.
    int Receive(DatagramSink& sink);
    // Any thread: WaitForDatagrams returns false from now on.
    void StopReceiving();

    // Sending thread: datagrams[0..count) (count <= kDatagramsPerSend) in
    // their order; how many went before a failure (count when all did).
    size_t Send(const uint8_t* const* datagrams, const size_t* lengths, size_t count);
    // Sending thread: sleeps until WakeSender (at once when it came first).
    void SleepUntilWoken();
    void WakeSender();   // any thread

private:
    struct State;
    explicit MulticastSockets(std::unique_ptr<State> state);
    const std::unique_ptr<State> state_;
};

}  // namespace qbx::emu

#endif
