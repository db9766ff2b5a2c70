// A hook that stops its device while the application's thread is inside a call
// on that device: a peer streams frames, OnMessage calls StopDevice() on the
// first one while the main thread loops over Send and GetDeviceStatus. The
// call in flight finishes on a living driver, the driver is destroyed once it
// has returned, and every later call answers -6.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "contract/contract_fixture.h"

namespace contract {
namespace {

// The kinds whose hooks run on a driver thread of their own while the
// application calls: PeliCAN, USB adapter, DPM.
#if defined(_WIN32)
using StopKinds = ::testing::Types<PcanKind, DpmKind>;
#else
using StopKinds = ::testing::Types<PcanKind, UsbKind, DpmKind>;
#endif

// Each round stops one device. The USB adapter's Setup lets the adapter settle
// for 3 s: fewer rounds there.
template <class Kind>
constexpr int kRounds = 16;
template <>
constexpr int kRounds<UsbKind> = 3;

// One round's stop: armed after the device is on the bus, taken by the first
// frame's hook, done once its StopDevice returned.
class StopStage {
public:
    void Arm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = true;
    }
    bool TakeFirst() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!armed_ || taken_) return false;
        taken_ = true;
        return true;
    }
    void MarkStopped() {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }
    bool Armed() {
        std::lock_guard<std::mutex> hold(lock_);
        return armed_ && !stopped_;
    }
    bool Stopped() {
        std::lock_guard<std::mutex> hold(lock_);
        return stopped_;
    }
    bool WaitStopped() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, kDeadline, [this] { return stopped_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false, taken_ = false, stopped_ = false;
};

// The PeliCAN driver reports the status on the caller's thread, inside
// GetDeviceStatus: there OnStatus holds the application's thread until the
// stop is done, so the stop surely comes while that call runs. The other kinds
// report it on their service thread, where OnStatus does not wait (the call
// waits for that report anyway, so their stop falls into a running call too).
class StatusHoldingFacade : public RecordingFacade {
public:
    StatusHoldingFacade(const char* name, std::shared_ptr<Recorder> recorder, StopStage* stage)
        : RecordingFacade(name, std::move(recorder)), stage_(stage), application_(std::this_thread::get_id()) {}

    long OnStatus(CStatusRequest* request) override {
        if (std::this_thread::get_id() == application_ && stage_->Armed()) {
            EXPECT_TRUE(stage_->WaitStopped()) << "no frame reached OnMessage";
        }
        return RecordingFacade::OnStatus(request);
    }

private:
    StopStage* stage_;
    const std::thread::id application_;
};

template <class Kind>
class HookStop : public ContractTest<Kind> {
protected:
    // A new device on the bus; then the hook is armed and the main thread
    // calls the device until the hook has stopped it.
    void RunRound(int round) {
        StopStage stage;
        this->facade_ = std::make_unique<StatusHoldingFacade>(this->rig_.DeviceName(), this->recorder_, &stage);
        // The facade and the hook's action go before the stage they point to,
        // on every way out of the round.
        struct RoundEnd {
            HookStop* test;
            ~RoundEnd() {
                test->facade_.reset();
                test->recorder_->SetAction(nullptr);
            }
        } roundEnd{this};
        RecordingFacade& facade = *this->facade_;
        ASSERT_NO_FATAL_FAILURE(this->Start(facade, Kind::kAllFramesSetupFlags));
        this->recorder_->SetAction([&stage](RecordingFacade* hooked, const FrameSeen&) {
            if (!stage.TakeFirst()) return;
            hooked->StopDevice();
            stage.MarkStopped();
        });
        stage.Arm();
        this->rig_.Deliver();   // starts the stream in the first round

        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(round)};
        bool stoppedBefore = false;
        long sent = QBX_OK, queried = QBX_OK;
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (!stoppedBefore && std::chrono::steady_clock::now() < until) {
            // Read before the calls: once it is set, both calls of this pass
            // start after the hook's StopDevice returned.
            stoppedBefore = stage.Stopped();
            sent = facade.Send(0x123, 8, data);
            __deviceStatus status{};
            queried = facade.GetDeviceStatus(&status);
        }
        ASSERT_TRUE(stoppedBefore) << "round " << round << ": no frame reached the hook";
        EXPECT_EQ(sent, QBX_E_NOT_OPEN) << "round " << round;
        EXPECT_EQ(queried, QBX_E_NOT_OPEN) << "round " << round;
        EXPECT_EQ(ReadShared(facade.driver), nullptr);
        EXPECT_FALSE(this->rig_.DeviceOpen())
            << "round " << round << ": the driver lives on after the last call returned";
        __deviceInfo info{};
        EXPECT_EQ(facade.GetDeviceInfo(&info), QBX_E_NOT_OPEN);
        EXPECT_EQ(facade.BusOff(), QBX_E_NOT_OPEN);
    }
};
TYPED_TEST_SUITE(HookStop, StopKinds, KindNames);

TYPED_TEST(HookStop, OnMessageStopsTheDeviceWhileTheApplicationSendsAndQueriesStatus) {
    this->rig_.ArrangeStream({MakeFrame(0x210, {0x11, 0x22}), MakeFrame(0x211, {0x33})});
    for (int round = 0; round < kRounds<TypeParam>; ++round) {
        ASSERT_NO_FATAL_FAILURE(this->RunRound(round));
    }
}

// A GetDeviceStatus on a thread of its own, held inside the board by an
// answer delay of the board's fault injection (the board logs the request
// before it holds it).
class HeldStatusCall {
public:
    template <class Kind>
    static qbx::emu::RequestMatch StatusRequest() {
        qbx::emu::RequestMatch match;
        for (const OperationFault& row : Kind::OperationFaults()) {
            if (std::string(row.fault.name) == "Status") match = row.fault.match;
        }
        return match;
    }

    HeldStatusCall(CCANDevice* facade, qbx::emu::FaultInjection& faults, qbx::emu::RequestMatch statusRequest)
        : faults_(faults), statusRequest_(statusRequest) {
        faults_.ClearLog();
        faults_.SetAnswerDelay(std::chrono::milliseconds(300));
        caller_ = std::thread([this, facade] {
            __deviceStatus status{};
            facade->GetDeviceStatus(&status);
            std::lock_guard<std::mutex> hold(lock_);
            returned_ = true;
            changed_.notify_all();
        });
    }
    ~HeldStatusCall() {
        if (caller_.joinable()) caller_.join();
        faults_.SetAnswerDelay(std::chrono::milliseconds(0));
    }

    // True once the status request reached the board, false at the deadline.
    bool WaitInside() {
        std::unique_lock<std::mutex> hold(lock_);
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        bool inside = false;
        while (!(inside = StatusAsked()) && std::chrono::steady_clock::now() < until) {
            changed_.wait_for(hold, std::chrono::milliseconds(1));
        }
        return inside;
    }
    bool Returned() {
        std::lock_guard<std::mutex> hold(lock_);
        return returned_;
    }
    bool WaitReturned() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, kDeadline, [this] { return returned_; });
    }
    void Join() { caller_.join(); }

private:
    bool StatusAsked() {
        for (const qbx::emu::RequestLogEntry& entry : faults_.Log()) {
            if (statusRequest_.Matches(entry.code, entry.bytes.data(), entry.length)) return true;
        }
        return false;
    }

    qbx::emu::FaultInjection& faults_;
    const qbx::emu::RequestMatch statusRequest_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::thread caller_;
};

// StopDevice outside a hook while another application thread is inside a
// call: it returns only when that call has returned and the driver is gone.
// The boards with fault injection hold the call with an answer delay.
template <class Kind>
class ApplicationStop : public ContractTest<Kind> {};
using BoardKinds = ::testing::Types<PcanKind, DpmKind>;
TYPED_TEST_SUITE(ApplicationStop, BoardKinds, KindNames);

TYPED_TEST(ApplicationStop, StopDeviceWaitsForACallOnAnotherThread) {
    ASSERT_NO_FATAL_FAILURE(this->Start(TypeParam::kAllFramesSetupFlags));
    RecordingFacade& facade = *this->facade_;
    HeldStatusCall call(&facade, *this->rig_.Faults(), HeldStatusCall::StatusRequest<TypeParam>());
    const bool inside = call.WaitInside();
    facade.StopDevice();
    const bool returnedFirst = call.Returned();
    const bool openAfterStop = this->rig_.DeviceOpen();
    call.Join();
    EXPECT_TRUE(inside) << "the status request never reached the board";
    EXPECT_TRUE(returnedFirst) << "StopDevice returned while the call on the other thread still ran";
    EXPECT_FALSE(openAfterStop) << "StopDevice returned before the driver was gone";
    __deviceStatus status{};
    EXPECT_EQ(facade.GetDeviceStatus(&status), QBX_E_NOT_OPEN);
}

// A hook that destroys its facade while another thread is inside a call on
// it: the call ends on the living driver, no hook reaches the destroyed
// facade after that, and the driver goes when the call has returned. The
// caller touches the facade no more once its call returned, as an
// application that lets a hook destroy its facade must.
TYPED_TEST(ApplicationStop, AHookDestroysItsFacadeWhileACallRunsOnAnotherThread) {
    ASSERT_NO_FATAL_FAILURE(this->Start(TypeParam::kAllFramesSetupFlags));
    RecordingFacade* facade = this->facade_.release();
    std::shared_ptr<Recorder> recorder = this->recorder_;
    HeldStatusCall call(facade, *this->rig_.Faults(), HeldStatusCall::StatusRequest<TypeParam>());
    const bool inside = call.WaitInside();

    std::mutex lock;
    std::condition_variable changed;
    bool destroyed = false;
    size_t framesAtDestruction = 0;
    recorder->SetAction([&](RecordingFacade* hooked, const FrameSeen&) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (destroyed) return;
        }
        delete hooked;
        const size_t frames = recorder->Frames().size();
        std::lock_guard<std::mutex> hold(lock);
        destroyed = true;
        framesAtDestruction = frames;
        changed.notify_all();
    });
    this->rig_.ArrangeStream({MakeFrame(0x210, {0x11, 0x22}), MakeFrame(0x211, {0x33})});
    this->rig_.Deliver();
    bool hookRan;
    {
        std::unique_lock<std::mutex> hold(lock);
        hookRan = changed.wait_for(hold, kDeadline, [&] { return destroyed; });
    }
    const bool returned = call.WaitReturned();
    call.Join();
    EXPECT_TRUE(inside) << "the status request never reached the board";
    ASSERT_TRUE(hookRan) << "no frame reached the hook";
    ASSERT_TRUE(returned) << "the call did not return";
    EXPECT_TRUE(recorder->StaysQuiet()) << "a hook reached the destroyed facade";
    size_t framesThen;
    {
        std::lock_guard<std::mutex> hold(lock);
        framesThen = framesAtDestruction;
    }
    EXPECT_EQ(recorder->Frames().size(), framesThen);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (this->rig_.DeviceOpen() && std::chrono::steady_clock::now() < until) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(this->rig_.DeviceOpen()) << "the driver lives on after the call returned";
    recorder->SetAction(nullptr);
}

}  // namespace
}  // namespace contract
