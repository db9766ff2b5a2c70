// The mutex pool behind ListGuard. A thread holds one guard at a time: two
// lists may share a mutex.
#include "core/list_guard.h"

#include <cstdint>

namespace qbx {
namespace {

constexpr std::size_t kGuardCount = 64;

std::mutex& GuardOf(const CQBXObjectList& list) {
    static std::mutex guards[kGuardCount];
    // Lists are members of larger objects: drop the low address bits, which
    // alignment makes alike, and fold in higher ones.
    const auto address = reinterpret_cast<std::uintptr_t>(&list);
    const std::size_t slot = ((address >> 4) ^ (address >> 12)) % kGuardCount;
    return guards[slot];
}

}  // namespace

ListGuard::ListGuard(const CQBXObjectList& list) : held_(GuardOf(list)) {}

}  // namespace qbx
