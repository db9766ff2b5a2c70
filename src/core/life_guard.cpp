#include "core/life_guard.h"

namespace qbx {
namespace {
thread_local LifeGuard* innermostGuard = nullptr;
}

LifeGuard::LifeGuard(const void* object) : object_(object), outer_(innermostGuard) {
    innermostGuard = this;
}

LifeGuard::~LifeGuard() { innermostGuard = outer_; }

void LifeGuard::MarkGone(const void* object) {
    for (LifeGuard* guard = innermostGuard; guard; guard = guard->outer_) {
        if (guard->object_ == object) guard->gone_ = true;
    }
}

}  // namespace qbx
