// The device namespace: registration, exclusive opens, control requests and
// unregistering while a request runs.

#include <gtest/gtest.h>

#include <qbxl2/device_namespace.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/deadline.h"

namespace os = qbx::os;

namespace {

using qbx::test::kDeadline;
constexpr uint32_t kSignalCode = 0x5150;    // buffer holds a 4-byte wait-object handle
constexpr uint32_t kBlockCode = 0xB10C;     // OnControl waits until released
constexpr uint32_t kOverlongCode = 0x0F0F;  // claims more output than the buffer holds

// A stand-in that answers each byte plus one (one byte fewer than it got),
// counts its calls and can refuse opens or hold a request until released.
class TestStandIn : public QBXDeviceStandIn {
public:
    bool OnOpen() override {
        opens.fetch_add(1);
        return acceptOpen.load();
    }
    void OnClose() override { closes.fetch_add(1); }

    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override {
        // Recorded before the code is looked at, so a value still at 0 proves that no request
        // arrived.
        lastCode = code;
        if (code == kBlockCode) {
            return Block(returned);
        }
        if (code == kSignalCode) {
            QBXHandle handle = 0;
            // A shorter buffer would make the copy below read past its end.
            if (length < sizeof handle) {
                return false;
            }
            std::memcpy(&handle, buffer, sizeof handle);
            *returned = 0;
            // The signal's outcome becomes the request's outcome, so a handle that is already
            // closed makes DeviceControl fail.
            return QBXSignalWaitObject(handle);
        }
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < length; ++i) {
            // The cast wraps the sum to a byte: 0xFF becomes 0x00.
            bytes[i] = static_cast<uint8_t>(bytes[i] + 1);
        }
        *returned = code == kOverlongCode ? length + 100 : (length > 0 ? length - 1 : 0);
        return true;
    }

    // Waits until OnControl of kBlockCode has been entered.
    bool WaitEntered() {
        // entered_ stays set, so it does not matter whether the request got there before or after
        // this call.
        std::unique_lock<std::mutex> held(lock_);
        return changed_.wait_for(held, kDeadline, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        // Never reset: once released, a later kBlockCode request returns without waiting.
        released_ = true;
        changed_.notify_all();
    }

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<bool> acceptOpen{true};
    std::atomic<uint32_t> lastCode{0};

private:
    bool Block(uint32_t* returned) {
        // Waiting gives up lock_, which is what lets WaitEntered and Release in while the request
        // is held.
        std::unique_lock<std::mutex> held(lock_);
        entered_ = true;
        changed_.notify_all();
        // The deadline keeps a failing test from hanging: without a Release the request ends by
        // itself and reports failure.
        const bool released = changed_.wait_for(held, kDeadline, [this] { return released_; });
        *returned = 0;
        return released;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// Registers a stand-in under a name of its own for each test.
class DeviceNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        // Names are shared by the whole process, so the running test's name keeps the fixtures
        // apart.
        name_ = std::string("platform_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(0, QBXRegisterDevice(name_.c_str(), &standIn_));
    }
    // The result is ignored because some tests have already unregistered the name. It runs before
    // standIn_ is destroyed, so no registration outlives the object it points to.
    void TearDown() override { QBXUnregisterDevice(name_.c_str()); }

    std::string Prefixed() const { return "\\\\.\\" + name_; }

    std::string name_;
    TestStandIn standIn_;
};

TEST_F(DeviceNamespace, OpensWithAndWithoutTheDevicePrefix) {
    for (const std::string& path : {name_, Prefixed()}) {
        SCOPED_TRACE(path);
        const int opensBefore = standIn_.opens.load();
        const int closesBefore = standIn_.closes.load();
        const os::Handle device = os::OpenDevice(path.c_str());
        ASSERT_NE(os::kInvalidDevice, device);
        EXPECT_NE(os::kNoHandle, device);
        EXPECT_EQ(opensBefore + 1, standIn_.opens.load());
        EXPECT_TRUE(os::CloseHandle(device));
        EXPECT_EQ(closesBefore + 1, standIn_.closes.load());
    }
}

TEST_F(DeviceNamespace, OpenIsExclusiveUntilTheHandleIsClosed) {
    const os::Handle first = os::OpenDevice(Prefixed().c_str());
    ASSERT_NE(os::kInvalidDevice, first);
    EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(name_.c_str()));
    EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(Prefixed().c_str()));
    // Both spellings, with and without the prefix, are turned away by the namespace itself, so the
    // count stays at the first open.
    EXPECT_EQ(1, standIn_.opens.load()) << "a refused second open never reaches the stand-in";
    ASSERT_TRUE(os::CloseHandle(first));
    const os::Handle again = os::OpenDevice(name_.c_str());
    EXPECT_NE(os::kInvalidDevice, again);
    // A closed handle's value is not given out again by the next open, so a stale copy does not
    // name the new one.
    EXPECT_NE(first, again);
    os::CloseHandle(again);
}

TEST_F(DeviceNamespace, UnknownNamesFailToOpen) {
    const std::string unknown = name_ + "_missing";
    // Same name with its prefix in capitals: lookup is case-sensitive. The list below adds the
    // bare device prefix, the empty path and null.
    const std::string wrongCase = "PLATFORM_TEST_" + name_.substr(std::strlen("platform_test_"));
    for (const char* path : {unknown.c_str(), wrongCase.c_str(), "", "\\\\.\\", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(path == nullptr ? "(null)" : path);
        EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(path));
    }
    EXPECT_EQ(0, standIn_.opens.load());
}

TEST_F(DeviceNamespace, RefusedOpenFailsAndLeavesTheNameFree) {
    standIn_.acceptOpen = false;
    EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(name_.c_str()));
    standIn_.acceptOpen = true;
    const os::Handle device = os::OpenDevice(name_.c_str());
    EXPECT_NE(os::kInvalidDevice, device);
    // Both attempts reached OnOpen, but only the accepted one is matched by an OnClose; a refused
    // open gets none.
    EXPECT_EQ(2, standIn_.opens.load());
    os::CloseHandle(device);
    EXPECT_EQ(1, standIn_.closes.load());
}

TEST_F(DeviceNamespace, ControlReachesTheStandInWithBufferAndCount) {
    const os::Handle device = os::OpenDevice(name_.c_str());
    ASSERT_NE(os::kInvalidDevice, device);
    uint8_t buffer[4] = {0x10, 0x20, 0x30, 0xFF};
    uint32_t returned = 0xDEAD;
    ASSERT_TRUE(os::DeviceControl(device, 0x222004, buffer, sizeof buffer, &returned));
    EXPECT_EQ(0x222004u, standIn_.lastCode.load());
    EXPECT_EQ(3u, returned);
    const uint8_t expected[4] = {0x11, 0x21, 0x31, 0x00};
    EXPECT_EQ(0, std::memcmp(expected, buffer, sizeof buffer));

    EXPECT_TRUE(os::DeviceControl(device, 1, buffer, sizeof buffer, nullptr)) << "count not wanted";
    EXPECT_TRUE(os::DeviceControl(device, 1, nullptr, 0, &returned));
    EXPECT_EQ(0u, returned);
    EXPECT_FALSE(os::DeviceControl(device, 1, nullptr, 4, &returned)) << "no buffer for 4 bytes";

    ASSERT_TRUE(os::DeviceControl(device, kOverlongCode, buffer, sizeof buffer, &returned));
    EXPECT_EQ(sizeof buffer, returned) << "the count never exceeds the buffer";
    os::CloseHandle(device);
}

TEST_F(DeviceNamespace, ControlFailsOnHandlesThatAreNotOpenDevices) {
    const os::Handle device = os::OpenDevice(name_.c_str());
    ASSERT_TRUE(os::CloseHandle(device));
    const os::Handle event = os::MakeEvent();
    uint8_t byte = 0;
    uint32_t returned = 0;
    // Covers a device handle that was closed, a live handle of another kind and the two values
    // that stand for no device.
    for (os::Handle handle : {device, event, os::kNoHandle, os::kInvalidDevice}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(os::DeviceControl(handle, 1, &byte, 1, &returned));
    }
    EXPECT_EQ(0u, standIn_.lastCode.load());
    os::CloseHandle(event);
}

TEST_F(DeviceNamespace, RegistrationResults) {
    TestStandIn other;
    // -2 is the answer for a name in use, -5 for a null argument, -10 for an empty name and -13
    // for a name that is not registered, null included.
    EXPECT_EQ(-2, QBXRegisterDevice(name_.c_str(), &other));
    EXPECT_EQ(-5, QBXRegisterDevice(nullptr, &other));
    EXPECT_EQ(-5, QBXRegisterDevice("platform_test_null", nullptr));
    EXPECT_EQ(-10, QBXRegisterDevice("", &other));
    EXPECT_EQ(-13, QBXUnregisterDevice("platform_test_never_registered"));
    EXPECT_EQ(-13, QBXUnregisterDevice(nullptr));
    EXPECT_EQ(0, QBXUnregisterDevice(name_.c_str()));
    EXPECT_EQ(-13, QBXUnregisterDevice(name_.c_str()));
    EXPECT_EQ(0, QBXRegisterDevice(name_.c_str(), &other)) << "the name is free again";
    const os::Handle device = os::OpenDevice(name_.c_str());
    EXPECT_NE(os::kInvalidDevice, device);
    EXPECT_EQ(1, other.opens.load());
    os::CloseHandle(device);
    // `other` is local to this test, so the name must be released before it goes out of scope.
    // TearDown then finds nothing to unregister.
    EXPECT_EQ(0, QBXUnregisterDevice(name_.c_str()));
}

TEST_F(DeviceNamespace, UnregisterWaitsForARunningRequest) {
    const os::Handle device = os::OpenDevice(name_.c_str());
    ASSERT_NE(os::kInvalidDevice, device);
    std::atomic<bool> controlResult{false};
    std::thread caller([&] {
        uint32_t returned = 0;
        controlResult = os::DeviceControl(device, kBlockCode, nullptr, 0, &returned);
    });
    // Makes sure the request is inside OnControl before the remover starts; otherwise there would
    // be nothing for unregistering to wait for.
    ASSERT_TRUE(standIn_.WaitEntered());

    std::mutex lock;
    std::condition_variable changed;
    bool unregistered = false;
    std::thread remover([&] {
        const long result = QBXUnregisterDevice(name_.c_str());
        EXPECT_EQ(0, result);
        // Taken only after QBXUnregisterDevice has returned, so the flag marks the return and not
        // the start of the call.
        std::lock_guard<std::mutex> guard(lock);
        unregistered = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> held(lock);
        // Expects a timeout: with the request still held, the flag must stay false for the full
        // 200 ms.
        EXPECT_FALSE(changed.wait_for(held, std::chrono::milliseconds(200), [&] { return unregistered; }))
            << "unregistering returned while a request was running";
    }
    // Lets the request finish, which in turn lets the unregistering finish. Neither thread could
    // be joined promptly before this.
    standIn_.Release();
    {
        std::unique_lock<std::mutex> held(lock);
        EXPECT_TRUE(changed.wait_for(held, kDeadline, [&] { return unregistered; }));
    }
    caller.join();
    remover.join();
    // True means the held request completed normally and was not cut off by the unregistering.
    EXPECT_TRUE(controlResult.load());

    // The handle stays open but reaches nothing any more; closing it does not
    // call the stand-in, and the name is gone.
    uint8_t byte = 0;
    EXPECT_FALSE(os::DeviceControl(device, 1, &byte, 1, nullptr));
    EXPECT_TRUE(os::CloseHandle(device));
    EXPECT_EQ(0, standIn_.closes.load());
    EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(name_.c_str()));
}

TEST_F(DeviceNamespace, StandInSignalsAWaitObjectItReceived) {
    const os::Handle device = os::OpenDevice(name_.c_str());
    ASSERT_NE(os::kInvalidDevice, device);
    os::Handle objects[] = {os::MakeEvent(), os::MakeSemaphore(0, 1000)};
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        uint8_t buffer[sizeof(QBXHandle)];
        // The request carries the handle's value as bytes, not a pointer to it.
        std::memcpy(buffer, &objects[index], sizeof buffer);
        uint32_t returned = 1;
        ASSERT_TRUE(os::DeviceControl(device, kSignalCode, buffer, sizeof buffer, &returned));
        // Index 0 is the event and 1 the semaphore, so the result shows which object was
        // signalled. The second wait times out because the first one used up the signal, which
        // also leaves the event clear for the next pass.
        EXPECT_EQ(index, os::WaitAny(objects, 2, 0));
        EXPECT_EQ(os::kWaitTimeout, os::WaitAny(objects, 2, 0));
    }
    for (os::Handle object : objects) {
        os::CloseHandle(object);
    }
    uint8_t stale[sizeof(QBXHandle)];
    // Copies the number of a handle that the loop above has closed.
    std::memcpy(stale, &objects[0], sizeof stale);
    EXPECT_FALSE(os::DeviceControl(device, kSignalCode, stale, sizeof stale, nullptr))
        << "a closed wait object cannot be signalled";
    EXPECT_FALSE(QBXSignalWaitObject(device)) << "a device is not a wait object";
    os::CloseHandle(device);
}

}  // namespace

namespace {

// Counts the control requests running in it and notes any that runs once the
// test said the handle was closed.
class CountingStandIn : public QBXDeviceStandIn {
public:
    bool OnOpen() override { return true; }
    // Set here, by the namespace's own call, so `closed` marks the moment after which no request
    // may enter.
    void OnClose() override { closed.store(true); }
    bool OnControl(uint32_t, void*, uint32_t, uint32_t* returned) override {
        // Checked on entry, so a request that starts after OnClose has run is counted as late.
        if (closed.load()) lateCalls.fetch_add(1);
        calls.fetch_add(1);
        *returned = 0;
        return true;
    }
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
};

// Requests from several threads while the handle is closed: each one either
// runs before OnClose or fails without reaching the stand-in.
TEST(DeviceNamespaceRace, RequestsRacingACloseNeverReachTheStandInAfterIt) {
    for (int round = 0; round < 30; ++round) {
        const std::string name = "platform_test_race_" + std::to_string(round);
        CountingStandIn standIn;
        ASSERT_EQ(0, QBXRegisterDevice(name.c_str(), &standIn));
        const os::Handle device = os::OpenDevice(name.c_str());
        ASSERT_NE(os::kInvalidDevice, device);
        std::atomic<int> started{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t) {
            callers.emplace_back([&] {
                started.fetch_add(1);
                for (int i = 0; i < 500; ++i) {
                    uint32_t returned = 0;
                    // The first failure means the handle is closed, and it will not work again, so
                    // the thread stops early.
                    if (!os::DeviceControl(device, 1, nullptr, 0, &returned)) break;
                }
            });
        }
        // Holds the close back until all three threads run, so that it lands among their requests;
        // the deadline keeps a thread that never starts from blocking the test.
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (started.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(os::CloseHandle(device));
        // No request can be under way after the joins, so the counters below are final.
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(standIn.lateCalls.load(), 0);
        EXPECT_TRUE(standIn.closed.load());
        // Must come before the round ends, because standIn is destroyed there.
        EXPECT_EQ(0, QBXUnregisterDevice(name.c_str()));
    }
}

}  // namespace
