/*
 * Keeps a copy of each frame and error report a device's hooks receive and lets a test thread wait
 * until enough have come. The hooks append to the vectors under mutex_ and then wake the waiters,
 * which recheck the sizes under the same lock. Nothing is removed, so the counts run from
 * construction on. A frame can also start an action, which runs after the lock is released.
 */
#ifndef QBX_TESTS_DRIVERS_PCAN_RECORDING_FACADE_H
#define QBX_TESTS_DRIVERS_PCAN_RECORDING_FACADE_H

// A CCANDevice whose hooks keep copies of what arrives, for tests that wait
// (with a deadline) for frames and error reports from the driver's threads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <qbxl2/can_device.h>

namespace qbx::test {

class RecordingFacade : public CCANDevice {
public:
    explicit RecordingFacade(const char* name) : CCANDevice(const_cast<char*>(name)) {}
    // Called here and not left to the base destructor, which runs only after mutex_ and the
    // vectors are gone.
    ~RecordingFacade() override { StopDevice(); }

    // Runs inside OnMessage after the copy is stored (on the hook's thread).
    void SetMessageAction(std::function<void(const CCANRequest&)> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        messageAction_ = std::move(action);
    }

    long OnMessage(CCANRequest* request) override {
        std::function<void(const CCANRequest&)> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(*request);
            // The copy lives on this stack, so the action runs without mutex_, may call Frames()
            // or SetMessageAction(), and outlasts the facade.
            action = messageAction_;
        }
        changed_.notify_all();
        if (action) action(*request);   // may destroy this facade: touch nothing after
        return -14;
    }

    long OnError(CErrRequest* request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(ErrorCopy{request->subType, {}});
            std::copy(request->dataArea, request->dataArea + 8, errors_.back().data);
        }
        changed_.notify_all();
        return CCANDevice::OnError(request);
    }

    struct ErrorCopy {
        uint16_t subType;
        uint8_t data[8];
    };

    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kTimeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The size is checked before the first wait, so a count reached earlier returns true at
        // once.
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    bool WaitForErrors(size_t count, std::chrono::milliseconds timeout = kTimeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return errors_.size() >= count; });
    }
    std::vector<CCANRequest> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<ErrorCopy> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

    static constexpr std::chrono::milliseconds kTimeout{5000};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CCANRequest> frames_;
    std::vector<ErrorCopy> errors_;
    std::function<void(const CCANRequest&)> messageAction_;
};

}  // namespace qbx::test

#endif
