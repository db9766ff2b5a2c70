#ifndef QBX_CORE_LIFE_GUARD_H
#define QBX_CORE_LIFE_GUARD_H

// A hook may destroy its own device while a driver thread is inside the
// device's code (dispatcher, service loop, simulator loop). A LifeGuard on that
// thread's stack learns of it: the device's destructor calls MarkGone(this),
// which flags every guard of the calling thread that watches the object. After
// each call that can reach a hook, the code checks Gone() and, if set, returns
// at once without touching the object. Guards are thread-local: only the thread
// that runs the destructor can be inside the object's code at that moment (the
// destructor joins every other driver thread first).
//
// A guard watches the driver base that every driver shares, so a guard taken
// through a derived class (or a virtual base) and the mark made by a base
// destructor always name the same object.
class CCANWin32Device;

namespace qbx {

class LifeGuard {
public:
    explicit LifeGuard(const CCANWin32Device* device);
    ~LifeGuard();
    LifeGuard(const LifeGuard&) = delete;
    LifeGuard& operator=(const LifeGuard&) = delete;

    bool Gone() const { return gone_; }
    static void MarkGone(const CCANWin32Device* device);
    // The calling thread is inside a driver's dispatcher or thread loop (so a
    // facade operation called now runs in a hook).
    static bool Active();

private:
    const CCANWin32Device* device_;
    bool gone_ = false;
    LifeGuard* outer_;
};

}  // namespace qbx

#endif
