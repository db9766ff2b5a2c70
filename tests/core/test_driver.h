#ifndef QBX_TESTS_CORE_TEST_DRIVER_H
#define QBX_TESTS_CORE_TEST_DRIVER_H

// A concrete driver for tests, built on the SJA1000 chip layer. Open() runs
// Create and hands the wait objects to the stand-in
// (kRegisterWaitObjects). Each OnService call dispatches one queued request
// (if any, or a new frame in flood mode) and is counted per index; a gate can
// hold the service thread inside OnService. Send records the frame and answers
// with a scripted result. Setup opens the device only when openOnSetup is set.
// onDeviceStop, when set, runs on the stopping thread inside OnDeviceStop.

#include <qbxl2/chip_devices.h>
#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/life_guard.h"
#include "support/deadline.h"
#include "support/scripted_stand_in.h"

namespace qbx::test {


// Counts how often requests of this kind were destroyed.
template <class Base>
class Tracked : public Base {
public:
    template <class... Args>
    explicit Tracked(std::atomic<int>* destroyed, Args... args) : Base(args...), destroyed_(destroyed) {}
    ~Tracked() override { ++*destroyed_; }

private:
    std::atomic<int>* destroyed_;
};

// Holds the thread that passes it until the test opens it (or the deadline passes).
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> hold(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(hold, kDeadline, [this] { return open_; });
    }
    bool WaitForWaiter(milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [this] { return waiting_ > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

struct SentFrame {
    uint32_t id;
    uint16_t len;
    uint8_t ext;
    uint8_t rtr;
    std::vector<uint8_t> data;
};

class TestDriver : public CZelmorSJA1000CANDevice {
public:
    TestDriver(const char* name, CCANDevice* facade, int waits = 2, int8_t kind = 2)
        : CZelmorSJA1000CANDevice(const_cast<char*>(name), facade) {
        waitCount = waits;
        waitObjectKind = kind;
    }
    ~TestDriver() override {
        Destroy();
        for (CRequest* request : pending_) delete request;
        for (CCANRequest* request : kept_) delete request;
    }

    // ---- scripting ----------------------------------------------------------
    void Queue(CRequest* request) {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.push_back(request);
    }
    bool WaitForServiceCalls(int index, int count, milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return serviceCalls_[index] >= count; });
    }
    int ServiceCalls(int index) {
        std::lock_guard<std::mutex> hold(lock_);
        return serviceCalls_[index];
    }
    bool WaitForDeviceStop(milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return deviceStops_ > 0; });
    }
    int DeviceStops() {
        std::lock_guard<std::mutex> hold(lock_);
        return deviceStops_;
    }
    std::vector<SentFrame> Sent() {
        std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }

    Gate* gate = nullptr;                    // held once in OnService when set
    bool flood = false;                      // OnService dispatches a new frame and signals slot 1 again
    long sendResult = QBX_DECLINED;          // 0: the driver keeps the request
    long hookResult = QBX_DECLINED;          // the driver's own OnStatus/OnControl/OnAutoBaud
    long errorResult = QBX_DECLINED;         // what OnError answers after recording the report
    std::atomic<unsigned long> lastSetupFlags{0};
    std::atomic<int> setupCalls{0};
    std::atomic<int> updateFilterCalls{0};
    std::atomic<int> driverMessageCalls{0};
    std::atomic<int> driverStatusCalls{0};
    std::atomic<int> driverControlCalls{0};
    std::atomic<int> driverAutoBaudCalls{0};
    bool openOnSetup = false;
    bool destroyInService = false;           // OnService calls Destroy() on the service thread
    std::function<void()> onDeviceStop;      // runs first in OnDeviceStop when set

    // ---- driver operations --------------------------------------------------
    long Setup(unsigned long flags) override {
        ++setupCalls;
        lastSetupFlags = flags;
        setupFlags = static_cast<uint32_t>(flags);
        return openOnSetup ? Open() : long{QBX_OK};
    }
    // Create plus handing the wait objects to the stand-in.
    long Open() {
        const long created = Create();
        if (created != QBX_OK) return created;
        if (waitCount < 2) return QBX_OK;
        return IOCtl(kRegisterWaitObjects, &waitHandles[1], (waitCount - 1) * sizeof(QBXHandle), nullptr);
    }

    long OnService(int index) override {
        qbx::LifeGuard guard(this);
        if (gate) {
            Gate* held = gate;
            gate = nullptr;
            held->Pass();
        }
        CRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!pending_.empty()) {
                request = pending_.front();
                pending_.pop_front();
            }
        }
        if (!request && flood) request = new CCANRequest(0, 0x100, 0, 0, nullptr, 0);
        if (request) DispatchRequest(request);
        if (guard.Gone()) return QBX_OK;   // a hook destroyed this driver
        if (flood) QBXSignalWaitObject(waitHandles[1]);
        if (destroyInService) Destroy();
        std::lock_guard<std::mutex> hold(lock_);
        ++serviceCalls_[index];
        changed_.notify_all();
        return QBX_OK;
    }
    long OnServiceStart() override { return QBX_OK; }
    long OnDeviceStop(int) override {
        if (onDeviceStop) onDeviceStop();
        std::lock_guard<std::mutex> hold(lock_);
        ++deviceStops_;
        changed_.notify_all();
        return QBX_OK;
    }

    long Send(CCANRequest* request) override {
        std::lock_guard<std::mutex> hold(lock_);
        sent_.push_back({request->id, request->len, request->ext, request->rtr,
                         std::vector<uint8_t>(request->dataArea, request->dataArea + request->len)});
        if (sendResult == QBX_OK) kept_.push_back(request);
        return sendResult;
    }
    long Reset() override { return QBX_OK; }
    long BusOn(unsigned short, unsigned char) override { return QBX_OK; }
    long BusOff() override { return QBX_OK; }
    long TermOn() override { return QBX_OK; }
    long TermOff() override { return QBX_OK; }
    long OnMessage(CCANRequest* request) override {
        ++driverMessageCalls;
        return CZelmorCANDevice::OnMessage(request);
    }
    long OnError(CErrRequest* request) override {
        const long recorded = CZelmorCANDevice::OnError(request);
        return errorResult == QBX_DECLINED ? recorded : errorResult;
    }
    long OnStatus(CStatusRequest*) override {
        ++driverStatusCalls;
        return hookResult;
    }
    long OnControl(CCtrlRequest*) override {
        ++driverControlCalls;
        return hookResult;
    }
    long OnAutoBaud(CAutoBaudRequest*) override {
        ++driverAutoBaudCalls;
        return hookResult;
    }
    long SetDeviceBErrQuota(unsigned char) override { return QBX_OK; }
    long UpdateFilterRules(unsigned long) override {
        ++updateFilterCalls;
        return QBX_OK;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<CRequest*> pending_;
    std::vector<CCANRequest*> kept_;
    std::vector<SentFrame> sent_;
    int serviceCalls_[8] = {};
    int deviceStops_ = 0;
};

}  // namespace qbx::test

#endif
