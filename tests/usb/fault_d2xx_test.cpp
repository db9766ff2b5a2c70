// The fault-injecting D2XX test library: forwarding and its switches.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "fault_d2xx.h"
#include "usb/usb_test_support.h"

namespace qbx::usbtest {
namespace {

using Bytes = std::vector<unsigned char>;

// Loads the fault library and lists one pseudo-terminal as its only port. Tests open the port
// themselves and leave the result in handle, which TearDown closes while the adapter still exists.
class FaultD2xx : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(fault.Open, nullptr);
        set = reinterpret_cast<PQbxFaultD2xxSet>(dlsym(fault.library, "QbxFaultD2xxSet"));
        calls = reinterpret_cast<PQbxFaultD2xxCalls>(dlsym(fault.library, "QbxFaultD2xxCalls"));
        auto reset = reinterpret_cast<PQbxFaultD2xxReset>(dlsym(fault.library, "QbxFaultD2xxReset"));
        ASSERT_TRUE(set != nullptr && calls != nullptr && reset != nullptr);
        // Switches and counts are globals of the loaded library and can outlast one test, so each
        // test starts by clearing them.
        reset();
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(fault.Close(handle), FT_OK);
        }
    }

    const D2xx fault = D2xx::Load(QBX_USB_FAULT_LIBRARY);
    PseudoTerminal adapter;
    // Declared after adapter because it needs the slave path. Destruction runs in reverse, so the
    // variable is restored before the pseudo-terminal goes away.
    EnvSetting ports{"QBX_USB_PORTS", adapter.SlavePath().c_str()};
    PQbxFaultD2xxSet set = nullptr;
    PQbxFaultD2xxCalls calls = nullptr;
    FT_HANDLE handle = nullptr;
};

TEST_F(FaultD2xx, ForwardsToTheRealLibraryWhenNoSwitchIsSet) {
    DWORD count = 0;
    ASSERT_EQ(fault.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(fault.Open(0, &handle), FT_OK);
    EXPECT_EQ(fault.SetLatencyTimer(handle, 1), FT_OK);
    Bytes frame(30, 0xFF);
    DWORD written = 0;
    ASSERT_EQ(fault.Write(handle, frame.data(), 30, &written), FT_OK);
    EXPECT_EQ(written, 30u);
    EXPECT_EQ(adapter.Read(30, 5000), frame);
    // Exact counts hold because SetUp has just reset them; looking the functions up with dlsym
    // does not count as a call.
    EXPECT_EQ(calls("FT_Write"), 1);
    EXPECT_EQ(calls("FT_Open"), 1);
    EXPECT_EQ(calls("FT_Nonsense"), -1);
}

TEST_F(FaultD2xx, OpenFails) {
    set("QBX_FAULT_D2XX_OPEN", 1);
    // Starts as a non-null value so that the check below proves the failed open cleared it.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_EQ(fault.Open(0, &h), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(h, nullptr);
    set("QBX_FAULT_D2XX_OPEN", -1);
    EXPECT_EQ(fault.Open(0, &handle), FT_OK) << "the failed open left the port free";
}

TEST_F(FaultD2xx, LatencyFailsByEnvironmentSetting) {
    ASSERT_EQ(fault.Open(0, &handle), FT_OK);
    // Set after the library has loaded and the port is open: it still takes effect, because the
    // switch is read at each call.
    EnvSetting latency("QBX_FAULT_D2XX_LATENCY", "1");
    EXPECT_EQ(fault.SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
    set("QBX_FAULT_D2XX_LATENCY", 0);   // the control function wins over the setting
    EXPECT_EQ(fault.SetLatencyTimer(handle, 1), FT_OK);
}

TEST_F(FaultD2xx, WriteSwitches) {
    ASSERT_EQ(fault.Open(0, &handle), FT_OK);
    Bytes frame(30);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i);
    // A value no write here would report, so the 0 below must have been stored by the call.
    DWORD written = 99;
    set("QBX_FAULT_D2XX_WRITE_ZERO", 1);
    EXPECT_EQ(fault.Write(handle, frame.data(), 30, &written), FT_OK);
    EXPECT_EQ(written, 0u);
    set("QBX_FAULT_D2XX_WRITE_ZERO", 0);
    set("QBX_FAULT_D2XX_WRITE_FAIL", 1);
    EXPECT_EQ(fault.Write(handle, frame.data(), 30, &written), static_cast<FT_STATUS>(FT_IO_ERROR));
    set("QBX_FAULT_D2XX_WRITE_FAIL", 0);
    set("QBX_FAULT_D2XX_WRITE_CHUNK", 7);
    EXPECT_EQ(fault.Write(handle, frame.data(), 30, &written), FT_OK);
    EXPECT_EQ(written, 7u);
    // Asking for 30 bytes makes the read wait the full 500 ms for surplus data. Getting just the
    // first 7 also shows that the two earlier writes passed nothing on to the port.
    EXPECT_EQ(adapter.Read(30, 500), Bytes(frame.begin(), frame.begin() + 7));
}

TEST_F(FaultD2xx, StatusAndEventSwitches) {
    ASSERT_EQ(fault.Open(0, &handle), FT_OK);
    DWORD rx = 0, tx = 0, events = 0;
    EVENT_HANDLE event{};
    set("QBX_FAULT_D2XX_STATUS", 1);
    set("QBX_FAULT_D2XX_EVENT", 1);
    EXPECT_EQ(fault.GetStatus(handle, &rx, &tx, &events), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(fault.SetEventNotification(handle, 3, &event), static_cast<FT_STATUS>(FT_IO_ERROR));
    set("QBX_FAULT_D2XX_STATUS", 0);
    // The event switch is still on here, so this also shows that switches act independently.
    EXPECT_EQ(fault.GetStatus(handle, &rx, &tx, &events), FT_OK);
}

TEST_F(FaultD2xx, ReadAndListSwitches) {
    ASSERT_EQ(fault.Open(0, &handle), FT_OK);
    Bytes stream(60);
    // Every byte differs, so the comparison below would notice lost or reordered data.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i);
    adapter.Write(stream);
    Bytes buffer(60);
    DWORD got = 0;
    set("QBX_FAULT_D2XX_READ_FAIL", 1);
    EXPECT_EQ(fault.Read(handle, buffer.data(), 60, &got), FT_IO_ERROR);
    set("QBX_FAULT_D2XX_READ_FAIL", 0);
    set("QBX_FAULT_D2XX_READ_CHUNK", 45);
    // All 60 bytes must be queued before the read. Otherwise a short result could come from late
    // arrival and not from the chunk limit of 45.
    ASSERT_TRUE(Eventually([&] {
        DWORD rx = 0;
        return fault.GetQueueStatus(handle, &rx) == FT_OK && rx == 60;
    }));
    ASSERT_EQ(fault.Read(handle, buffer.data(), 60, &got), FT_OK);
    ASSERT_EQ(got, 45u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 45), Bytes(stream.begin(), stream.begin() + 45));
    DWORD rx = 0;
    EXPECT_EQ(fault.GetQueueStatus(handle, &rx), FT_OK);
    // 60 bytes sent less 45 read leaves 15: the limit shortens the request and discards nothing.
    EXPECT_EQ(rx, 15u) << "the rest stays queued";
    DWORD count = 0;
    set("QBX_FAULT_D2XX_LIST", 1);
    EXPECT_EQ(fault.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
}

// For each entry point, loads the variant named after it and checks all names, so a variant that
// lacks a second one fails as well. dlsym on a handle also searches the library's dependencies, so
// linking the real library into a variant would make the missing name reappear.
TEST(FaultD2xxVariants, EachLacksExactlyItsEntryPoint) {
    for (const std::string& missing : EntryPointNames()) {
        SCOPED_TRACE(missing);
        const std::string path = std::string(QBX_USB_FAULT_LIBRARY_DIR) + "/libqbxusb_fault_no_" + missing + ".so";
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        for (const std::string& name : EntryPointNames()) {
            EXPECT_EQ(dlsym(library, name.c_str()) == nullptr, name == missing) << name;
        }
    }
}

TEST(UsbLibrary, ExportsTheNineEntryPoints) {
    void* library = dlopen(QBX_USB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : EntryPointNames()) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    // The C++ mangled name of qbx::usb::SysfsRoot(). A null result means the dynamic symbol table
    // does not offer it.
    EXPECT_EQ(dlsym(library, "_ZN3qbx3usb10SysfsRootEv"), nullptr) << "internals stay hidden";
}

}  // namespace
}  // namespace qbx::usbtest
