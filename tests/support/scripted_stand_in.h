#ifndef QBX_TESTS_SUPPORT_SCRIPTED_STAND_IN_H
#define QBX_TESTS_SUPPORT_SCRIPTED_STAND_IN_H

// The scriptable stand-in for a kernel-mode driver, registered in the device
// namespace for the life of the object. It records every device-control
// request, answers with scripted bytes or refuses, keeps the wait-object
// handles a driver hands to it (control code kRegisterWaitObjects: the buffer
// holds 32-bit handles) and signals them on demand. A test may derive from it
// to answer a code its own way and call the base for the rest.

#include <qbxl2/device_namespace.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/deadline.h"

namespace qbx::test {

constexpr uint32_t kRegisterWaitObjects = 0x7001;

class ScriptedStandIn : public QBXDeviceStandIn {
public:
    struct Call {
        uint32_t code;
        std::vector<uint8_t> input;
    };

    explicit ScriptedStandIn(std::string name) : name_(std::move(name)) {
        registered_ = QBXRegisterDevice(name_.c_str(), this) == 0;
    }
    ~ScriptedStandIn() override {
        if (registered_) QBXUnregisterDevice(name_.c_str());
    }
    ScriptedStandIn(const ScriptedStandIn&) = delete;
    ScriptedStandIn& operator=(const ScriptedStandIn&) = delete;

    bool Registered() const { return registered_; }

    bool OnOpen() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++opens_;
        changed_.notify_all();
        return !refuseOpen_;
    }
    void OnClose() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++closes_;
    }
    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override {
        std::lock_guard<std::mutex> hold(lock_);
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        calls_.push_back({code, std::vector<uint8_t>(bytes, bytes + (buffer ? length : 0))});
        changed_.notify_all();
        if (code == kRegisterWaitObjects && buffer) {
            handles_.assign(length / sizeof(QBXHandle), 0);
            std::memcpy(handles_.data(), buffer, handles_.size() * sizeof(QBXHandle));
        }
        if (refused_.count(code)) return false;
        const auto answer = answers_.find(code);
        uint32_t written = 0;
        if (answer != answers_.end() && buffer) {
            written = std::min<uint32_t>(length, static_cast<uint32_t>(answer->second.size()));
            std::memcpy(buffer, answer->second.data(), written);
        }
        *returned = written;
        return true;
    }

    void Answer(uint32_t code, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        answers_[code] = std::move(bytes);
    }
    void Refuse(uint32_t code) {
        std::lock_guard<std::mutex> hold(lock_);
        refused_.insert(code);
    }
    void RefuseOpen(bool refuse) {
        std::lock_guard<std::mutex> hold(lock_);
        refuseOpen_ = refuse;
    }

    // Signals the n-th handle handed over with kRegisterWaitObjects.
    bool Signal(size_t n) {
        QBXHandle handle = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (n >= handles_.size()) return false;
            handle = handles_[n];
        }
        return QBXSignalWaitObject(handle);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return calls_.size() >= count; });
    }
    bool WaitForOpens(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return opens_ >= count; });
    }
    int Opens() {
        std::lock_guard<std::mutex> hold(lock_);
        return opens_;
    }
    int Closes() {
        std::lock_guard<std::mutex> hold(lock_);
        return closes_;
    }

private:
    std::string name_;
    bool registered_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<QBXHandle> handles_;
    std::map<uint32_t, std::vector<uint8_t>> answers_;
    std::set<uint32_t> refused_;
    bool refuseOpen_ = false;
    int opens_ = 0;
    int closes_ = 0;
};

}  // namespace qbx::test

#endif
