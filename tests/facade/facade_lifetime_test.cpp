// Stopping and destroying a facade while its driver's service thread delivers:
// from a hook on that thread, and from a derived class's destructor.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/recording_facade.h"
#include "support/scripted_stand_in.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

// A count that tests wait on with a deadline.
class Latch {
public:
    void Add() {
        std::lock_guard<std::mutex> hold(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count, milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A frame that reports its destruction.
class LatchedFrame : public CCANRequest {
public:
    explicit LatchedFrame(Latch* destroyed) : CCANRequest(0, 0x42, 0, 0, nullptr, 0), destroyed_(destroyed) {}
    ~LatchedFrame() override { destroyed_->Add(); }

private:
    Latch* destroyed_;
};

// Destroys itself from OnMessage, on the service thread.
class SelfDestroyingFacade : public CCANDevice {
public:
    explicit SelfDestroyingFacade(Latch* gone) : CCANDevice(const_cast<char*>("tlife_self")), gone_(gone) {}
    ~SelfDestroyingFacade() override {
        StopDevice();
        gone_->Add();
    }
    long OnMessage(CCANRequest*) override {
        delete this;
        return -14;
    }

private:
    Latch* gone_;
};

TEST(FacadeLifetime, HookDestroysItsOwnFacadeOnTheServiceThread) {
    ScriptedStandIn device("tlife_self");
    Latch gone, frameDestroyed;
    SelfDestroyingFacade* facade = new SelfDestroyingFacade(&gone);
    TestDriver* driver = new TestDriver("tlife_self", facade);
    facade->driver = driver;
    ASSERT_EQ(driver->Open(), 0);
    driver->Queue(new LatchedFrame(&frameDestroyed));
    ASSERT_TRUE(device.Signal(0));
    EXPECT_TRUE(gone.WaitFor(1));
    EXPECT_TRUE(frameDestroyed.WaitFor(1)) << "the declined frame is still destroyed";
    EXPECT_FALSE(device.Signal(0)) << "the driver closed its wait objects";
}

// Stops its device from OnMessage (the facade itself lives on).
class StoppingFacade : public RecordingFacade {
public:
    explicit StoppingFacade(Latch* stopped) : RecordingFacade("tlife_stop"), stopped_(stopped) {}
    long OnMessage(CCANRequest* request) override {
        StopDevice();
        StopDevice();
        stopped_->Add();
        return RecordingFacade::OnMessage(request);
    }

private:
    Latch* stopped_;
};

TEST(FacadeLifetime, HookStopsItsDeviceOnTheServiceThread) {
    ScriptedStandIn device("tlife_stop");
    Latch stopped, frameDestroyed;
    StoppingFacade facade(&stopped);
    TestDriver* driver = facade.Install(new TestDriver("tlife_stop", &facade));
    ASSERT_EQ(driver->Open(), 0);
    driver->Queue(new LatchedFrame(&frameDestroyed));
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(stopped.WaitFor(1));
    EXPECT_TRUE(frameDestroyed.WaitFor(1));
    EXPECT_EQ(facade.driver, nullptr);
    EXPECT_EQ(facade.Setup(0), -6);
    EXPECT_EQ(facade.messages, 1);
    EXPECT_EQ(device.Closes(), 1) << "closed by the hook's StopDevice";
}

// Derived state touched by every delivered frame; the destructor stops the
// device first, so no hook runs on a half-destroyed object.
class CollectingFacade : public CCANDevice {
public:
    explicit CollectingFacade(Latch* received) : CCANDevice(const_cast<char*>("tlife_flood")), received_(received) {}
    ~CollectingFacade() override { StopDevice(); }
    long OnMessage(CCANRequest* request) override {
        ids_.push_back(request->id);   // plain data: only safe because StopDevice joins first
        if (ids_.size() == 200) received_->Add();
        return -14;
    }

private:
    Latch* received_;
    std::vector<uint32_t> ids_;
};

TEST(FacadeLifetime, DerivedDestructorStopsTheDeviceWhileFramesFlow) {
    ScriptedStandIn device("tlife_flood");
    for (int round = 0; round < 5; ++round) {
        Latch received;
        CollectingFacade* facade = new CollectingFacade(&received);
        TestDriver* driver = new TestDriver("tlife_flood", facade);
        driver->flood = true;
        facade->driver = driver;
        ASSERT_EQ(driver->Open(), 0);
        ASSERT_TRUE(device.Signal(0));
        ASSERT_TRUE(received.WaitFor(1));
        delete facade;   // frames are still flowing here
    }
    EXPECT_EQ(device.Opens(), 5);
    EXPECT_EQ(device.Closes(), 5);
}

TEST(FacadeLifetime, StopDeviceAnswersAsWithoutDriver) {
    RecordingFacade facade;
    facade.Install(new TestDriver("tlife_plain", &facade));
    EXPECT_EQ(facade.BusOn(125, 0), 0);
    facade.StopDevice();
    EXPECT_EQ(facade.driver, nullptr);
    EXPECT_EQ(facade.BusOn(125, 0), -6);
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 250);
    EXPECT_EQ(facade.SetDeviceBErrQuota(3), 0);
    facade.StopDevice();
}

}  // namespace
}  // namespace qbx::test
