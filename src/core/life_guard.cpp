#include "core/life_guard.h"

namespace qbx {
namespace {
thread_local LifeGuard* innermostGuard = nullptr;
}

LifeGuard::LifeGuard(const CCANWin32Device* device) : device_(device), outer_(innermostGuard) {
    innermostGuard = this;
}

LifeGuard::~LifeGuard() { innermostGuard = outer_; }

bool LifeGuard::Active() { return innermostGuard != nullptr; }

void LifeGuard::MarkGone(const CCANWin32Device* device) {
    for (LifeGuard* guard = innermostGuard; guard; guard = guard->outer_) {
        if (guard->device_ == device) guard->gone_ = true;
    }
}

}  // namespace qbx
