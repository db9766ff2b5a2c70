#ifndef QBX_EMULATION_USB_PTY_PAIR_H
#define QBX_EMULATION_USB_PTY_PAIR_H

// A pseudo-terminal pair for an emulated adapter (POSIX): the adapter serves
// the master side; the slave path is the port a driver opens (QBX_USB_PORTS).
// The pair also holds the slave open itself, in raw mode, so the master never
// sees a hang-up between two drivers and nothing the adapter writes is echoed
// back while no driver has the port open.
//
// The master is non-blocking. WaitReady waits for input, room for output
// (when asked) or a Wake() from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx::emu {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }

    struct Ready {
        bool input = false;
        bool output = false;
        bool woken = false;
    };
    // `wantInput` false leaves bytes waiting in the pair (an adapter that does
    // not read); `wantOutput` asks for room to write.
    Ready WaitReady(bool wantInput, bool wantOutput, int timeoutMs);
    void Wake();

    // Non-blocking: the bytes moved, 0 when nothing could be moved now.
    size_t Read(uint8_t* bytes, size_t size);
    size_t Write(const uint8_t* bytes, size_t size);

private:
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;   // eventfd
    std::string slavePath_;
};

}  // namespace qbx::emu

#endif
