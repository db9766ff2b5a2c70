// Replacement of the nothrow allocation function with a failure switch.
#include "framework/alloc_failure.h"

#include <cstddef>
#include <new>

namespace {

thread_local int tCountdown = -1;    // -1: never fail
thread_local bool tTriggered = false;

}  // namespace

// Forwards to the ordinary allocation function, so the memory pairs with the
// ordinary operator delete (also under the sanitizers' own allocators).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (tCountdown >= 0 && tCountdown-- == 0) {
        tTriggered = true;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace qbx::test {

NothrowFailure::NothrowFailure(int succeeding)
{
    tCountdown = succeeding;
    tTriggered = false;
}

NothrowFailure::~NothrowFailure()
{
    tCountdown = -1;
}

bool NothrowFailure::Triggered() const
{
    return tTriggered;
}

}  // namespace qbx::test
