// What only the Win32 layer has: its handles are the system's own, so a kernel
// driver that receives one in a device-control buffer can use it as it is;
// names that are no stand-in reach the system's devices; the registry calls
// read the system registry unless the configuration store takes its place.

#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include <cstddef>
#include <cstdint>

#include <atomic>
#include <thread>

#include "platform/attach.h"
#include "platform/config_store.h"
#include "platform/platform.h"
#include "platform/reg_results.h"
#include "platform/registry.h"
#include "support/environment.h"

// The DLL's entry point (win32/dll_main.cpp), called here as the system calls it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace os = qbx::os;

namespace {

// What a driver does with a handle value it received: sign-extend it.
HANDLE AsSystemHandle(os::Handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

TEST(SystemHandles, AnEventSetByTheSystemWakesTheLayersWaitAndTheOtherWayRound) {
    const os::Handle event = os::MakeEvent();
    ASSERT_NE(os::kNoHandle, event);
    ASSERT_TRUE(::SetEvent(AsSystemHandle(event)));
    EXPECT_EQ(0, os::WaitOne(event, 0));
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(event, 0)) << "auto-reset";
    ASSERT_TRUE(os::SetEvent(event));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(AsSystemHandle(event), 0));
    EXPECT_TRUE(os::CloseHandle(event));
}

TEST(SystemHandles, ASemaphoreReleasedByTheSystemCountsInTheLayer) {
    const os::Handle semaphore = os::MakeSemaphore(0, 4);
    ASSERT_NE(os::kNoHandle, semaphore);
    ASSERT_TRUE(::ReleaseSemaphore(AsSystemHandle(semaphore), 2, nullptr));
    EXPECT_EQ(0, os::WaitOne(semaphore, 0));
    EXPECT_EQ(0, os::WaitOne(semaphore, 0));
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(semaphore, 0));
    EXPECT_TRUE(os::CloseHandle(semaphore));
}

TEST(SystemHandles, ThreadHandlesAreTheSystemsToo) {
    const os::Handle thread = os::StartThread([](void*) -> long { return 7; }, nullptr);
    ASSERT_NE(os::kNoHandle, thread);
    ASSERT_TRUE(os::JoinThread(thread));
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeThread(AsSystemHandle(thread), &code));
    EXPECT_EQ(7u, code);
    EXPECT_TRUE(os::CloseHandle(thread));
}

// Windows gives a closed handle value out again at once; the layer holds the
// last closed ones back, so a stale value does not name one of the next events.
TEST(SystemHandles, AClosedValueIsNotGivenToTheNextEvents) {
    constexpr int kLaterEvents = 200;   // fewer than the handles held back
    const os::Handle first = os::MakeEvent();
    ASSERT_NE(os::kNoHandle, first);
    ASSERT_TRUE(os::CloseHandle(first));
    for (int i = 0; i < kLaterEvents; ++i) {
        const os::Handle later = os::MakeEvent();
        ASSERT_NE(os::kNoHandle, later);
        EXPECT_NE(first, later) << "event " << i;
        ASSERT_TRUE(os::CloseHandle(later));
    }
    EXPECT_FALSE(os::SetEvent(first));
}

class CountingStandIn : public QBXDeviceStandIn {
public:
    bool OnOpen() override {
        ++opens;
        return true;
    }
    bool OnControl(uint32_t, void*, uint32_t, uint32_t* returned) override {
        *returned = 0;
        return true;
    }
    int opens = 0;
};

// NUL is a device every Windows system (and wine) has.
TEST(SystemDevices, NamesThatAreNoStandInOpenTheSystemsDevice) {
    const os::Handle device = os::OpenDevice("\\\\.\\NUL");
    ASSERT_NE(os::kInvalidDevice, device);
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(device, 0)) << "a device is no wait object";
    EXPECT_TRUE(os::CloseHandle(device));
    EXPECT_FALSE(os::CloseHandle(device));
    EXPECT_EQ(os::kInvalidDevice, os::OpenDevice("\\\\.\\QBX_NO_SUCH_DEVICE_ANYWHERE"));
}

TEST(SystemDevices, ARegisteredStandInComesBeforeTheSystemsDevice) {
    CountingStandIn standIn;
    ASSERT_EQ(QBX_OK, QBXRegisterDevice("NUL", &standIn));
    const os::Handle device = os::OpenDevice("\\\\.\\NUL");
    ASSERT_NE(os::kInvalidDevice, device);
    EXPECT_EQ(1, standIn.opens);
    uint8_t buffer[4] = {};
    uint32_t returned = 99;
    EXPECT_TRUE(os::DeviceControl(device, 1, buffer, sizeof buffer, &returned));
    EXPECT_EQ(0u, returned);
    EXPECT_TRUE(os::CloseHandle(device));
    EXPECT_EQ(QBX_OK, QBXUnregisterDevice("NUL"));
}

// A device name is one name: it cannot reach a path below a drive or device.
TEST(SystemDevices, NamesWithSeparatorsAreRefused) {
    for (const char* path : {"\\\\.\\C:", "\\\\.\\C:\\windows\\win.ini", "\\\\.\\GLOBALROOT\\Device\\Null",
                             "\\\\.\\NUL/x", "\\\\.\\"}) {
        EXPECT_EQ(os::kInvalidDevice, os::OpenDevice(path)) << path;
    }
}

// A key of its own below HKEY_CURRENT_USER (no rights needed), written with
// the system's calls and removed at the end; the store is reset to what the
// environment says, with QBX_REGISTRY unset.
class SystemRegistry : public ::testing::Test {
protected:
    static constexpr os::RegKey kCurrentUser = 0x80000001u;
    static constexpr char kSubKey[] = "Software\\QbxPlatformTest";

    void SetUp() override {
        qbx::test::UnsetVariable("QBX_REGISTRY");
        qbx::config::ReloadFromEnvironment();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExA(HKEY_CURRENT_USER, kSubKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                                   &key, nullptr));
        const DWORD number = 0x1234;
        const char text[] = "not a number";
        ::RegSetValueExA(key, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        ::RegSetValueExA(key, "text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        ::RegCloseKey(key);
    }
    void TearDown() override {
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kSubKey);
        qbx::config::ReloadFromEnvironment();
    }
};

TEST_F(SystemRegistry, KeysAndValuesComeFromTheSystemRegistry) {
    ASSERT_FALSE(qbx::config::StoreTakesRegistryPlace());
    os::RegKey key = 0;
    ASSERT_EQ(os::kRegSuccess, os::OpenRegistryKey(kCurrentUser, kSubKey, &key));
    uint32_t number = 0;
    EXPECT_TRUE(os::QueryRegistryDword(key, "number", &number));
    EXPECT_EQ(0x1234u, number);
    EXPECT_FALSE(os::QueryRegistryDword(key, "text", &number)) << "only dwords are numbers";
    EXPECT_FALSE(os::QueryRegistryDword(key, "absent", &number));

    uint32_t type = 0;
    char small[4] = {};
    uint32_t size = sizeof small;
    EXPECT_EQ(os::kRegMoreData, os::QueryRegistryValue(key, "text", &type, small, &size));
    EXPECT_EQ(sizeof("not a number"), size) << "the size it needs";
    EXPECT_EQ(os::kRegNotFound, os::QueryRegistryValue(key, "absent", &type, small, &size));
    EXPECT_EQ(os::kRegSuccess, os::CloseRegistryKey(key));

    os::RegKey missing = 0;
    EXPECT_EQ(os::kRegNotFound, os::OpenRegistryKey(kCurrentUser, "Software\\QbxNoSuchKey", &missing));
    EXPECT_EQ(0u, missing);
}

TEST_F(SystemRegistry, NamedRegFilesTakeTheRegistrysPlace) {
    qbx::test::SetVariable("QBX_REGISTRY", QBX_SOURCE_DIR "/examples/demo.reg");
    qbx::config::ReloadFromEnvironment();
    EXPECT_TRUE(qbx::config::StoreTakesRegistryPlace());
    os::RegKey key = 0;
    EXPECT_EQ(os::kRegNotFound, os::OpenRegistryKey(kCurrentUser, kSubKey, &key)) << "not in the file";
    EXPECT_EQ(os::kRegSuccess, os::OpenRegistryKey(os::kHKeyLocalMachine,
                                                   "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic",
                                                   &key));
    uint32_t delay = 0;
    EXPECT_TRUE(os::QueryRegistryDword(key, "delay", &delay));
    EXPECT_EQ(500u, delay);
    EXPECT_EQ(os::kRegSuccess, os::CloseRegistryKey(key));
    qbx::test::UnsetVariable("QBX_REGISTRY");
}

// The D2XX library of Windows signals a Win32 event: the platform's own event
// is handed over, and a wait on the platform handle sees that signal.
TEST(SystemHandles, TheD2xxEventIsThePlatformsWin32Event) {
    os::D2xxEvent* event = os::OpenD2xxEvent();
    ASSERT_NE(nullptr, event);
    const os::Handle handle = os::D2xxEventHandle(event);
    EXPECT_EQ(AsSystemHandle(handle), os::D2xxEventAddress(event));
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(handle, 0));
    ASSERT_TRUE(::SetEvent(static_cast<HANDLE>(os::D2xxEventAddress(event))));   // as the D2XX library does
    EXPECT_EQ(0, os::WaitOne(handle, 0));
    os::CloseD2xxEvent(event);
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(handle, 0)) << "closed with the event";
}

std::atomic<int> attachCalls{0};

void CountAttach() {
    attachCalls.fetch_add(1);
}

TEST(DllEntryPoint, ProcessAndThreadAttachRunTheHandlerAndAlwaysSucceed) {
    os::AddAttachHandler(&CountAttach);
    attachCalls = 0;
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(2, attachCalls.load());
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
    EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(2, attachCalls.load()) << "nothing on detach";
    os::RemoveAttachHandler(&CountAttach);
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr)) << "no handler installed";
    EXPECT_EQ(2, attachCalls.load());
}

// A DLL whose static initializer installed the handler gets it run at its
// process attach and for each thread started after that.
TEST(DllEntryPoint, ALoadedDllRunsItsHandlerAtProcessAttachAndForNewThreads) {
    void* library = os::OpenLibrary("qbx_attach_probe.dll");
    ASSERT_NE(nullptr, library);
    auto count = reinterpret_cast<long (*)()>(os::GetSymbol(library, "QbxAttachProbeCount"));
    ASSERT_NE(nullptr, count);
    const long afterLoad = count();
    EXPECT_EQ(1, afterLoad) << "process attach, after the static initializer";
    std::thread([] {}).join();
    EXPECT_GE(count(), afterLoad + 1) << "thread attach";
    os::CloseLibrary(library);
}

// Once qbxl2.dll has kept a per-thread value (here the request block cache of
// a thread that made a request through it), FreeLibrary leaves it loaded: the
// thread ends later and its cleanup runs in the DLL's code.
TEST(DllThreadValues, TheDllStaysLoadedForTheCleanupsOfItsThreads) {
    void* dll = os::OpenLibrary("qbxl2.dll");
    ASSERT_NE(nullptr, dll);
    using Allocate = void* (*)(std::size_t);
    using Release = void (*)(void*);
    const char* allocateName = sizeof(std::size_t) == 8 ? "_ZN8CRequestnwEy" : "_ZN8CRequestnwEj";
    auto allocate = reinterpret_cast<Allocate>(os::GetSymbol(dll, allocateName));
    auto release = reinterpret_cast<Release>(os::GetSymbol(dll, "_ZN8CRequestdlEPv"));
    ASSERT_NE(nullptr, allocate);
    ASSERT_NE(nullptr, release);
    const os::Handle madeOne = os::MakeEvent();
    const os::Handle dllFreed = os::MakeEvent();
    std::atomic<bool> freedInTime{false};
    std::thread user([&] {
        release(allocate(64));   // the block stays in this thread's cache in the DLL
        os::SetEvent(madeOne);
        freedInTime = os::WaitOne(dllFreed, 20000) == 0;
    });
    EXPECT_EQ(0, os::WaitOne(madeOne, 20000));
    os::CloseLibrary(dll);
    EXPECT_NE(nullptr, ::GetModuleHandleA("qbxl2.dll")) << "pinned by its per-thread values";
    os::SetEvent(dllFreed);
    user.join();   // the thread's end runs the cache's cleanup in the DLL
    EXPECT_TRUE(freedInTime);
    EXPECT_NE(nullptr, ::GetModuleHandleA("qbxl2.dll"));
    os::CloseHandle(madeOne);
    os::CloseHandle(dllFreed);
}

}  // namespace

#endif
