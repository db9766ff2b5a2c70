// The device namespace: stand-ins registered under names, opened exclusively
// through device handles, and called for device-control requests.
//
// Each registered name has an entry. Every call into the stand-in (OnOpen,
// OnControl, OnClose) is counted while it runs, in an atomic count that a
// control request passes without a lock, so unregistering can wait until
// none is running; a request that starts after
// the entry was unregistered, or after its handle was closed, fails without
// reaching the stand-in. Lock order: the namespace lock, then an entry's lock;
// no lock is held while a stand-in runs.
//
// OpenDevice and DeviceControl are each system's own (posix/devices.cpp,
// win32/devices.cpp): they come here for the names registered as stand-ins.
//
// A stand-in must not unregister itself, nor close its own handle, from inside
// one of its own calls: both wait for that very call to end.

#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/handle_table.h"
#include "platform/stand_in_devices.h"

namespace qbx::os {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";   // the four characters \\.\ of a device path
constexpr std::size_t kDevicePrefixLength = sizeof(kDevicePrefix) - 1;

class DeviceEntry {
public:
    explicit DeviceEntry(QBXDeviceStandIn* standIn) : standIn_(standIn) {}

    QBXDeviceStandIn* StandIn() const { return standIn_; }

    // Reserves the name for one open and counts the OnOpen call.
    bool BeginOpen() {
        std::unique_lock<std::mutex> guard(lock_);
        inFlight_.fetch_add(1);   // before the flag is read, as in BeginControl
        if (!registered_.load() || open_) {
            guard.unlock();
            EndCall();
            return false;
        }
        open_ = true;
        return true;
    }
    void EndOpen(bool accepted) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = accepted;
        }
        EndCall();
    }

    // Counts a control request of a handle that `handleClosed` says is still
    // open. No lock: the count goes up before the flags are read, and closing
    // or unregistering sets its flag before it waits for the count to reach
    // 0 (all sequentially consistent), so either the request sees the flag or
    // the closer sees the request and waits for it.
    bool BeginControl(const std::atomic<bool>& handleClosed) {
        inFlight_.fetch_add(1);
        if (!registered_.load() || handleClosed.load()) {
            EndCall();
            return false;
        }
        return true;
    }
    void EndControl() { EndCall(); }

    // Closes the handle: later requests fail, running ones are waited for,
    // OnClose runs while the stand-in is registered, then the name is free.
    void Close(std::atomic<bool>* handleClosed) {
        handleClosed->store(true);
        WaitIdle();
        inFlight_.fetch_add(1);   // counted first: an unregister waits for it
        if (registered_.load()) {
            standIn_->OnClose();
        }
        EndCall();
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }

    // Asks the stand-in for a text while it is registered, counted like a call.
    bool Describe(int what, char* text, uint32_t size) {
        inFlight_.fetch_add(1);   // before the flag is read, as in BeginControl
        if (!registered_.load()) {
            EndCall();
            return false;
        }
        const bool described = standIn_->DescribeDevice(what, text, size);
        text[size - 1] = '\0';
        EndCall();
        return described;
    }

    void Unregister() {
        registered_.store(false);
        WaitIdle();
    }

private:
    void EndCall() {
        if (inFlight_.fetch_sub(1) == 1 && waiters_.load() > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            idle_.notify_all();
        }
    }
    void WaitIdle() {
        std::unique_lock<std::mutex> held(lock_);
        waiters_.fetch_add(1);
        idle_.wait(held, [this] { return inFlight_.load() == 0; });
        waiters_.fetch_sub(1);
    }

    QBXDeviceStandIn* const standIn_;
    std::mutex lock_;   // open_ and the waits for idle
    std::condition_variable idle_;
    std::atomic<bool> registered_{true};
    bool open_ = false;
    std::atomic<int> inFlight_{0};
    std::atomic<int> waiters_{0};
};

class DeviceNamespace {
public:
    long Register(const char* name, QBXDeviceStandIn* standIn) {
        std::lock_guard<std::mutex> guard(lock_);
        if (names_.count(name) != 0) {
            return QBX_E_ALREADY_OPEN;
        }
        names_.emplace(name, std::make_shared<DeviceEntry>(standIn));
        return QBX_OK;
    }

    std::shared_ptr<DeviceEntry> Remove(const char* name) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = names_.find(name);
        if (found == names_.end()) {
            return nullptr;
        }
        std::shared_ptr<DeviceEntry> entry = std::move(found->second);
        names_.erase(found);
        return entry;
    }

    std::shared_ptr<DeviceEntry> Find(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = names_.find(name);
        return found == names_.end() ? nullptr : found->second;
    }

    bool AddProvider(DeviceProvider provider, bool first) {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < providerCount_; ++i) {
            if (providers_[i] == provider) return true;
        }
        if (providerCount_ == kMaxProviders) return false;
        if (first) {
            std::copy_backward(providers_, providers_ + providerCount_, providers_ + providerCount_ + 1);
            providers_[0] = provider;
        } else {
            providers_[providerCount_] = provider;
        }
        ++providerCount_;
        return true;
    }

    // The entry of `name`, asking the providers when there is none. The
    // providers run without the lock: they register through it.
    std::shared_ptr<DeviceEntry> Resolve(const std::string& name) {
        std::shared_ptr<DeviceEntry> entry = Find(name);
        if (entry) return entry;
        DeviceProvider providers[kMaxProviders];
        int count;
        {
            std::lock_guard<std::mutex> guard(lock_);
            count = providerCount_;
            std::copy(providers_, providers_ + count, providers);
        }
        for (int i = 0; i < count; ++i) {
            if (providers[i](name.c_str())) return Find(name);
        }
        return nullptr;
    }

private:
    static constexpr int kMaxProviders = 8;
    DeviceProvider providers_[kMaxProviders] = {};
    int providerCount_ = 0;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<DeviceEntry>, std::less<>> names_;
};

// Never destroyed, like the handle table: handles may be closed during exit.
DeviceNamespace& Namespace() {
    static DeviceNamespace* names = new DeviceNamespace;
    return *names;
}

class DeviceObject final : public detail::Object {
public:
    explicit DeviceObject(std::shared_ptr<DeviceEntry> entry)
        : Object(detail::ObjectKind::kDevice), entry_(std::move(entry)) {}

    static bool Accepts(detail::ObjectKind kind) { return kind == detail::ObjectKind::kDevice; }

    bool Control(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
        if (!entry_->BeginControl(closed_)) {
            return false;
        }
        uint32_t count = 0;
        const bool ok = entry_->StandIn()->OnControl(code, buffer, length, &count);
        entry_->EndControl();
        if (ok && returned != nullptr) {
            *returned = std::min(count, length);   // never more than the buffer holds
        }
        return ok;
    }

    bool TimeBase(uint64_t tickUs) {
        if (!entry_->BeginControl(closed_)) {
            return false;
        }
        entry_->StandIn()->OnTimeBase(tickUs);
        entry_->EndControl();
        return true;
    }

    void OnHandleClosed() override { entry_->Close(&closed_); }

private:
    std::shared_ptr<DeviceEntry> entry_;
    std::atomic<bool> closed_{false};
};

Handle PublishDevice(const std::shared_ptr<DeviceEntry>& entry) {
    try {
        const Handle handle = detail::AddObject(std::make_shared<DeviceObject>(entry));
        if (handle != kNoHandle) {
            return handle;
        }
    } catch (const std::bad_alloc&) {
    }
    std::atomic<bool> closed{false};
    entry->Close(&closed);   // undo the open the stand-in accepted
    return kInvalidDevice;
}

}  // namespace

namespace detail {

const char* StripDevicePrefix(const char* path) {
    return std::strncmp(path, kDevicePrefix, kDevicePrefixLength) == 0 ? path + kDevicePrefixLength : path;
}

bool OpenStandIn(const char* name, Handle* handle) {
    *handle = kInvalidDevice;
    if (*name == '\0') {
        return false;
    }
    std::shared_ptr<DeviceEntry> entry;
    try {
        entry = Namespace().Resolve(name);   // providers may register it now
    } catch (const std::exception&) {
        return true;   // cannot tell: refuse rather than reach another device
    }
    if (!entry) {
        return false;
    }
    if (!entry->BeginOpen()) {
        return true;
    }
    const bool accepted = entry->StandIn()->OnOpen();
    entry->EndOpen(accepted);
    if (accepted) {
        *handle = PublishDevice(entry);
    }
    return true;
}

bool ControlStandIn(Handle device, uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    std::shared_ptr<DeviceObject> object = FindAs<DeviceObject>(device);
    return object && object->Control(code, buffer, length, returned);
}

}  // namespace detail

bool AddDeviceProvider(DeviceProvider provider, bool first) {
    return provider != nullptr && Namespace().AddProvider(provider, first);
}

// Only stand-ins keep a device time; a system device (Windows) does not.
bool SetDeviceTimeBase(Handle device, uint64_t tickUs) {
    std::shared_ptr<DeviceObject> object = detail::FindAs<DeviceObject>(device);
    return object && object->TimeBase(tickUs);
}

}  // namespace qbx::os

QBXDeviceStandIn::~QBXDeviceStandIn() = default;

void QBXDeviceStandIn::OnTimeBase(uint64_t) {}

uint64_t QBXDeviceClockMicroseconds() {
    return qbx::os::TickMicroseconds();
}

bool QBXDeviceStandIn::OnOpen() {
    return true;
}

void QBXDeviceStandIn::OnClose() {}

bool QBXDeviceStandIn::DescribeDevice(int, char* text, uint32_t size) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return false;
}

long QBXRegisterDevice(const char* name, QBXDeviceStandIn* device) {
    if (name == nullptr || device == nullptr) {
        return QBX_E_NULL_POINTER;
    }
    if (*name == '\0') {
        return QBX_E_EMPTY_NAME;
    }
    try {
        return qbx::os::Namespace().Register(name, device);
    } catch (const std::bad_alloc&) {
        return QBX_E_NO_MEMORY;
    }
}

long QBXUnregisterDevice(const char* name) {
    if (name == nullptr) {
        return QBX_E_EMPTY;
    }
    std::shared_ptr<qbx::os::DeviceEntry> entry = qbx::os::Namespace().Remove(name);
    if (!entry) {
        return QBX_E_EMPTY;
    }
    entry->Unregister();
    return QBX_OK;
}

bool QBXSignalWaitObject(QBXHandle handle) {
    return qbx::os::SignalWaitObject(handle);
}

long QBXDescribeDevice(const char* name, int what, char* text, uint32_t size) {
    if (name == nullptr || text == nullptr || size == 0) {
        return QBX_E_NULL_POINTER;
    }
    text[0] = '\0';
    const char* bare = qbx::os::detail::StripDevicePrefix(name);
    if (*bare == '\0') {
        return QBX_E_EMPTY_NAME;
    }
    try {
        std::shared_ptr<qbx::os::DeviceEntry> entry = qbx::os::Namespace().Resolve(bare);
        if (!entry) {
            return QBX_E_EMPTY_NAME;
        }
        return entry->Describe(what, text, size) ? QBX_OK : QBX_DECLINED;
    } catch (const std::exception&) {
        return QBX_E_NO_MEMORY;
    }
}
