#ifndef QBX_EMULATION_INSTALLED_MULTICAST_BUS_H
#define QBX_EMULATION_INSTALLED_MULTICAST_BUS_H

// A virtual bus that reaches other processes and hosts: a node on the
// in-process bus that sends every frame of the process's nodes as one UDP
// multicast datagram (python-can's udp_multicast format, udp_datagram.h) and
// puts the frames of other senders' datagrams on the bus. A node's frame is
// queued on its own thread (frame_queue.h, no lock) and sent by a sending
// thread, in batches of what waits; a receiving thread takes the datagrams in
// batches too. Its own datagrams, which the group loops back, are recognised
// by their source (a sending socket of its own) and dropped. The sockets are
// the platform's (multicast_sockets.h: POSIX sockets, Winsock 2); all else
// here is the same everywhere.
//
// Frames from other processes carry no bit rate: they reach every node at its
// own bit time, or, on a bus with a declared rate, go out at that rate (so a
// node at another rate sees bus errors). An error frame becomes one bus error
// seen by every node; a bus error of this process's frames (a node at another
// rate) goes out as an error frame (udp_datagram.h), one per frame, but not
// one that other processes' frames gave (they send their own). Bad datagrams are counted and dropped, CAN FD frames
// counted and skipped; neither reaches a node. IPv6 or IPv4, python-can's
// default groups, port 43113, hop limit 1, loopback on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "installed/frame_queue.h"
#include "installed/multicast_sockets.h"
#include "installed/udp_datagram.h"
#include "virtual_bus.h"

namespace qbx::emu {

class MulticastBus final : public BusNode {
public:
    using Family = MulticastFamily;

    struct Counts {
        uint64_t sent = 0;          // datagrams sent
        uint64_t sendFailures = 0;  // frames whose datagram could not be sent
        uint64_t received = 0;      // frames put on the bus (error frames included)
        uint64_t errorFrames = 0;   // error frames received, put on the bus as bus errors
        uint64_t errorFramesSent = 0;   // bus errors sent as error frames
        uint64_t bad = 0;           // datagrams dropped as bad
        uint64_t fdSkipped = 0;     // CAN FD frames skipped
        uint64_t ownDropped = 0;    // own datagrams looped back
    };

    // Joins the group and attaches to `bus`; null (and `problem` set) when a
    // socket cannot be set up. `bitTicks` is the bus's declared bit time, 0 none.
    static std::unique_ptr<MulticastBus> Open(std::shared_ptr<VirtualBus> bus, Family family, uint32_t bitTicks,
                                              std::string* problem);
    ~MulticastBus() override;   // stops receiving, detaches, closes the sockets
    MulticastBus(const MulticastBus&) = delete;
    MulticastBus& operator=(const MulticastBus&) = delete;

    Counts Count() const;

    // Waits until every frame queued so far went out (or failed to), at most
    // `timeout`; false when it ran out. The process's exit calls it: frames
    // still queued for the sending thread would be lost with it.
    bool Drain(std::chrono::milliseconds timeout);

    // BusNode: a frame of this process's nodes goes out.
    void OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) override;
    void OnBusError(uint8_t) override {}
    // A bus error of this process's frames goes out as an error frame.
    void OnBusErrorSeen(uint8_t ecc) override;

private:
    MulticastBus(std::shared_ptr<VirtualBus> bus, std::unique_ptr<MulticastSockets> sockets, uint32_t bitTicks);
    struct Received;
    void ReceiveLoop();
    void Take(udp::Decoder& decoder, const uint8_t* bytes, size_t size);

    const std::shared_ptr<VirtualBus> bus_;
    const std::unique_ptr<MulticastSockets> sockets_;
    const uint32_t bitTicks_;
    struct SendBatch;
    void Queue(const CanFrame& frame);
    void SendLoop();
    void SendBatchOf(SendBatch& batch, size_t count);

    std::atomic<uint64_t> sent_{0}, sendFailures_{0}, received_{0}, bad_{0}, fdSkipped_{0}, ownDropped_{0};
    std::atomic<uint64_t> errorFrames_{0}, errorFramesSent_{0};
    std::atomic<uint64_t> queued_{0}, handled_{0};   // frames queued, and handed to the sockets
    FrameQueue queue_;   // frames of this process's nodes for the sending thread
    std::atomic<bool> senderAsleep_{false};
    std::atomic<bool> stopping_{false};
    std::thread sender_;
    std::thread receiver_;
    // Known to the thread itself from its start (no thread_local: the library
    // is loaded at run time).
    std::atomic<std::thread::id> receivingThread_{};
};

}  // namespace qbx::emu

#endif
