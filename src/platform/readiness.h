#ifndef QBX_PLATFORM_READINESS_H
#define QBX_PLATFORM_READINESS_H

// Readiness of OS descriptors as a wait source (internal to src/platform): a
// wait object may have a source attached (a CAN socket), and then counts as
// signalled whenever the source has data to read, so a thread blocked on the
// wait object wakes when data arrives without a thread of its own watching the
// source. The OS part (descriptors, poll) lives in the per-OS folder.

#include <memory>

#include "platform/platform.h"

#if !defined(QBX_OS_READINESS_SOURCES)
#error "readiness sources are part of the POSIX platform layer only"
#endif

#include "platform/handle_table.h"

namespace qbx::os::detail {

// An object of the handle table with a descriptor a wait can watch.
class ReadySource : public Object {
public:
    using Object::Object;
    static bool Accepts(ObjectKind kind) { return kind == ObjectKind::kCanSocket; }
    virtual int Descriptor() const = 0;
};

// True when `descriptor` has data to read now (no waiting).
bool DescriptorReadable(int descriptor);

// A wake-up that a signaller raises for a thread blocked in WaitReadable.
class WakeChannel {
public:
    WakeChannel();
    ~WakeChannel();
    WakeChannel(const WakeChannel&) = delete;
    WakeChannel& operator=(const WakeChannel&) = delete;

    bool Valid() const { return descriptor_ >= 0; }
    void Raise();
    void Clear();
    int Descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// Blocks until `wake` is raised, one of `descriptors` is readable, or
// `timeoutMs` passed (negative: no limit). False when the time ran out;
// *ready receives bit i for each readable descriptors[i], *raised whether the
// wake channel was raised (then it needs a Clear).
bool WaitReadable(const WakeChannel& wake, const int* descriptors, int count, int timeoutMs,
                  unsigned* ready, bool* raised);

}  // namespace qbx::os::detail

#endif
