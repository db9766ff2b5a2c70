// Results of the USB adapter driver where the D2XX library fails: missing
// file or entry point, failing open, latency or writes (the fault-injecting
// D2XX library), and its enumeration.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <qbxl2/can_device.h>

#include "drivers/usb/usb_driver_support.h"
#include "fault_d2xx.h"

namespace qbx::test {
namespace {

std::string VariantWithout(const char* entryPoint) {
    return std::string(QBX_USB_FAULT_LIBRARY_DIR) + "/libqbxusb_fault_no_" + entryPoint + ".so";
}

TEST(FtdiLibraryLoad, ResultsOfTheLoad) {
    EXPECT_EQ(LoadFTDILibrary(QBX_USB_LIBRARY), 0);
    EXPECT_EQ(LoadFTDILibrary("/nonexistent/libqbxusb.so"), -20);
    EXPECT_EQ(LoadFTDILibrary(VariantWithout("FT_GetQueueStatus").c_str()), -21);
    EXPECT_EQ(LoadFTDILibrary(VariantWithout("FT_Open").c_str()), -21);
    EXPECT_EQ(LoadFTDILibrary(QBX_USB_FAULT_LIBRARY), 0);
}

TEST(FtdiLibraryLoad, QbxusbDllIsFoundThroughItsSetting) {
    usbtest::EnvSetting setting("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY);
    EXPECT_EQ(LoadFTDILibrary("qbxusb.dll"), 0);
}

// A load that fails leaves the entry table as it was: an adapter open
// before it keeps receiving and sending, and its destruction reaches FT_Close,
// so the port opens again afterwards.
TEST(FtdiLibraryLoad, AFailedLoadLeavesOpenAdaptersWorking) {
    RawAdapters adapters(1);
    {
        TestFtdiDevice device;
        ASSERT_EQ(device.Create(), 0);
        ASSERT_EQ(adapters.Written(0, 2), ResetFrames());
        ASSERT_EQ(LoadFTDILibrary("/nonexistent/libqbxusb.so"), -20);
        adapters.Port(0).Write(FrameOf({0x01, 0x01, 0x00, 0x00, 0x22, 0x01, 0x00, 0x00, 0x5A}));
        ASSERT_TRUE(device.WaitForFrames(1)) << "the receiving thread still reads";
        EXPECT_EQ(device.Frames()[0].id, 0x122u);
        EXPECT_EQ(device.TermOn(), 0);
        EXPECT_EQ(adapters.Written(0, 1), FrameOf({0x10, 0x11, 0x01}));
    }
    TestFtdiDevice again;
    EXPECT_EQ(again.Create(), 0) << "the first device closed the port";
}

struct LibraryCase {
    const char* what;
    std::string library;
    long expected;
};

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.what; }

class CreateWithLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(CreateWithLibrary, GivesMinus20) {
    RawAdapters adapters(1, GetParam().library.c_str());
    TestFtdiDevice device;
    EXPECT_EQ(device.Create(), GetParam().expected) << GetParam().what;
    EXPECT_TRUE(adapters.Written(0, 1, 50).empty());
    EXPECT_EQ(device.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, CreateWithLibrary,
    ::testing::Values(LibraryCase{"no library", "/nonexistent/libqbxusb.so", -20},
                      LibraryCase{"FT_SetLatencyTimer missing", VariantWithout("FT_SetLatencyTimer"), -20},
                      LibraryCase{"FT_GetQueueStatus missing", VariantWithout("FT_GetQueueStatus"), -20}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return "Case" + std::to_string(info.index); });

TEST(UsbDriverCreate, ANameWithoutThePrefixGivesMinus16) {
    RawAdapters adapters(1);
    for (const char* name : {"demovikobox", "\\\\.\\xvikobox0", "vikobo"}) {
        TestFtdiDevice device(name);
        EXPECT_EQ(device.Create(), -16) << name;
    }
    EXPECT_TRUE(adapters.Written(0, 1, 50).empty());
}

TEST(UsbDriverCreate, CommandsOnAClosedAdapterGiveMinus6AndANullStatusMinus5) {
    TestFtdiDevice device;
    EXPECT_EQ(device.BusOn(125, 0), -6);
    EXPECT_EQ(device.Reset(), -6);
    __deviceStatus status{};
    EXPECT_EQ(device.GetDeviceStatus(&status), -6);
    EXPECT_EQ(device.GetDeviceStatus(nullptr), -5);
    EXPECT_EQ(device.deviceType, 7);
    EXPECT_EQ(device.info.capabilities & 0x9, 0x9u) << "USB adapter and listen-only bits";
}

TEST(UsbDriverCreate, AnAdapterThatIsNotThereGivesMinus1) {
    RawAdapters adapters(1);
    TestFtdiDevice device("vikobox1");
    EXPECT_EQ(device.Create(), -1);
    TestFtdiDevice huge("vikobox99999999999999999999");
    EXPECT_EQ(huge.Create(), -1);
}

// The fault-injecting library in place of qbxusb.dll, with its controls.
class FaultyLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(QBX_USB_FAULT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (!library_) library_ = dlopen(QBX_USB_FAULT_LIBRARY, RTLD_NOW);
        ASSERT_NE(library_, nullptr);
        set_ = reinterpret_cast<PQbxFaultD2xxSet>(dlsym(library_, "QbxFaultD2xxSet"));
        calls_ = reinterpret_cast<PQbxFaultD2xxCalls>(dlsym(library_, "QbxFaultD2xxCalls"));
        reset_ = reinterpret_cast<PQbxFaultD2xxReset>(dlsym(library_, "QbxFaultD2xxReset"));
        ASSERT_TRUE(set_ && calls_ && reset_);
        reset_();
    }
    void TearDown() override {
        if (reset_) reset_();
    }

    RawAdapters adapters{1, QBX_USB_FAULT_LIBRARY};
    void* library_ = nullptr;
    PQbxFaultD2xxSet set_ = nullptr;
    PQbxFaultD2xxCalls calls_ = nullptr;
    PQbxFaultD2xxReset reset_ = nullptr;
};

TEST_F(FaultyLibrary, AFailingOpenGivesMinus1) {
    set_("QBX_FAULT_D2XX_OPEN", 1);
    TestFtdiDevice device;
    EXPECT_EQ(device.Create(), -1);
    EXPECT_EQ(calls_("FT_Write"), 0);
}

TEST_F(FaultyLibrary, AFailingLatencyCallGivesMinus7AndClosesTheAdapterAgain) {
    set_("QBX_FAULT_D2XX_LATENCY", 1);
    TestFtdiDevice device;
    EXPECT_EQ(device.Create(), -7);
    EXPECT_EQ(calls_("FT_Close"), 1);
    EXPECT_EQ(device.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(device.BusOn(125, 0), -6) << "closed";
    set_("QBX_FAULT_D2XX_LATENCY", 0);
    EXPECT_EQ(device.Create(), 0) << "the port was closed, so it opens again";
}

TEST_F(FaultyLibrary, AWriteThatTakesNoByteEndsWithMinus6AfterAFewTries) {
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    ASSERT_EQ(adapters.Written(0, 2), ResetFrames());
    set_("QBX_FAULT_D2XX_WRITE_ZERO", 1);
    const long before = calls_("FT_Write");
    EXPECT_EQ(device.BusOff(), -6);
    const long tries = calls_("FT_Write") - before;
    EXPECT_GE(tries, 2);
    EXPECT_LE(tries, 10);
    set_("QBX_FAULT_D2XX_WRITE_ZERO", 0);
    EXPECT_EQ(device.BusOff(), 0);
}

TEST_F(FaultyLibrary, AFailingWriteGivesMinus6AndCreateReturnsIt) {
    set_("QBX_FAULT_D2XX_WRITE_FAIL", 1);
    TestFtdiDevice device;
    EXPECT_EQ(device.Create(), -6);
    EXPECT_EQ(calls_("FT_Close"), 1);
}

// Partial writes continue where they stopped: the frames arrive whole.
TEST_F(FaultyLibrary, ShortWritesStillGiveWholeFrames) {
    set_("QBX_FAULT_D2XX_WRITE_CHUNK", 7);
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    EXPECT_EQ(adapters.Written(0, 2), ResetFrames());
    EXPECT_EQ(device.TermOff(), 0);
    EXPECT_EQ(adapters.Written(0, 1), FrameOf({0x10, 0x11, 0x00}));
}

// Two threads sending at once (an application thread and a hook, say) with
// writes that take a few bytes each: every frame still leaves whole.
TEST_F(FaultyLibrary, FramesOfTwoSendingThreadsDoNotInterleave) {
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    ASSERT_EQ(adapters.Written(0, 2), ResetFrames());
    set_("QBX_FAULT_D2XX_WRITE_CHUNK", 7);
    constexpr int kPerThread = 100;
    auto sender = [&](uint32_t base) {
        unsigned char data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(device.Send(new CCANRequest(0, base + i, 0, 8, data, 0)), 0);
    };
    std::thread first(sender, 0x100);
    std::thread second(sender, 0x400);
    const Bytes written = adapters.Written(0, 2 * kPerThread, 20000);
    first.join();
    second.join();
    ASSERT_EQ(written.size(), 2u * kPerThread * 30);
    int fromFirst = 0, fromSecond = 0;
    for (size_t at = 0; at < written.size(); at += 30) {
        const Bytes frame(written.begin() + ptrdiff_t(at), written.begin() + ptrdiff_t(at + 30));
        const uint32_t id = frame[4] | uint32_t(frame[5]) << 8;
        EXPECT_EQ(frame, FrameOf({0x01, 0x08, 0x00, 0x00, frame[4], frame[5], 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3,
                                  0xA4, 0xA5, 0xA6, 0xA7}))
            << "frame " << at / 30;
        if (id >= 0x100 && id < 0x100 + kPerThread) ++fromFirst;
        if (id >= 0x400 && id < 0x400 + kPerThread) ++fromSecond;
    }
    EXPECT_EQ(fromFirst, kPerThread);
    EXPECT_EQ(fromSecond, kPerThread);
}

// A read that returns part of what was asked keeps the piece for the next
// read, so no frame is lost and the cut stays aligned.
TEST_F(FaultyLibrary, ShortReadsLoseNoFrame) {
    set_("QBX_FAULT_D2XX_READ_CHUNK", 17);
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    Bytes stream;
    for (uint8_t i = 0; i < 10; ++i) {
        const Bytes frame = FrameOf({0x01, 0x01, 0x00, 0x00, uint8_t(0x10 + i), 0x05, 0x00, 0x00, i});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    adapters.Port(0).Write(stream);
    ASSERT_TRUE(device.WaitForFrames(10));
    const std::vector<FrameSeen> frames = device.Frames();
    for (uint8_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i].id, 0x510u + i);
        EXPECT_EQ(frames[i].data[0], i);
    }
}

TEST_F(FaultyLibrary, AFailingEventNotificationEndsTheThreadButCommandsStillGo) {
    set_("QBX_FAULT_D2XX_EVENT", 1);
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    EXPECT_EQ(adapters.Written(0, 2), ResetFrames());
    adapters.Port(0).Write(FrameOf({0x01, 0x01, 0x00, 0x00, 0x22, 0x01, 0x00, 0x00, 0x01}));
    EXPECT_FALSE(device.WaitForFrames(1, kQuietPeriod)) << "nothing is received";
    EXPECT_EQ(device.TermOn(), 0);
}

// ---- enumeration ----------------------------------------------------------------

TEST(UsbEnumeration, TwoAdaptersFillTheFirstFreeEntries) {
    RawAdapters adapters(2);
    __devNameStringsWithDesc list[6] = {};
    std::strcpy(list[0].name, "taken");
    EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 6), 2);
    EXPECT_STREQ(list[0].name, "taken");
    EXPECT_STREQ(list[1].name, "vikobox0");
    EXPECT_STREQ(list[1].description, "Zelmor Vikobox Device");
    EXPECT_STREQ(list[2].name, "vikobox1");
    EXPECT_STREQ(list[2].description, "Zelmor Vikobox Device");
    EXPECT_STREQ(list[3].name, "");
}

TEST(UsbEnumeration, NoRoomOrNoAdapterGiveNone) {
    {
        RawAdapters adapters(2);
        __devNameStringsWithDesc list[2] = {};
        std::strcpy(list[0].name, "a");
        EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 2), 1) << "one free entry";
        std::strcpy(list[1].name, "b");
        EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 2), 0) << "no free entry";
    }
    {
        RawAdapters none(0);
        __devNameStringsWithDesc list[5] = {};
        EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 5), 0);
        EXPECT_STREQ(list[0].name, "");
    }
}

// A process without any D2XX library lists no adapter (qbx_usb_test); once a
// library was loaded, a later failed load keeps its entries.
TEST(UsbEnumeration, AFailedLoadKeepsTheLibraryLoadedBefore) {
    { RawAdapters loaded(1); ASSERT_EQ(LoadFTDILibrary("qbxusb.dll"), 0); }
    RawAdapters withoutLibrary(2, "/nonexistent/libqbxusb.so");
    EXPECT_EQ(LoadFTDILibrary("qbxusb.dll"), -20);
    __devNameStringsWithDesc list[5] = {};
    EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 5), 2);
}

// Port list entries that cannot be opened are no adapters: the enumeration
// lists the openable ones, and their names open them.
TEST(UsbEnumeration, PortsThatCannotBeOpenedAreNotListed) {
    usbtest::PseudoTerminal first;
    usbtest::PseudoTerminal second;
    usbtest::TempFolder folder;
    folder.WriteFile("plain", "");
    const std::string list = folder.Path() + "/absent:" + first.SlavePath() + ":/dev/null:" + folder.Path() +
                             ":" + folder.Path() + "/plain:" + second.SlavePath();
    usbtest::EnvSetting library("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY);
    usbtest::EnvSetting ports("QBX_USB_PORTS", list.c_str());
    __devNameStringsWithDesc names[5] = {};
    EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(names, 5), 2);
    EXPECT_STREQ(names[1].name, "vikobox1");
    EXPECT_STREQ(names[2].name, "");
    TestFtdiDevice device("vikobox1");
    ASSERT_EQ(device.Create(), 0);
    const std::vector<unsigned char> written = second.Read(60, 5000);
    EXPECT_EQ(Bytes(written.begin(), written.end()), ResetFrames()) << "on the second terminal";
}

// Without QBX_USB_PORTS the adapters are the FTDI ttys (vendor 0403) that
// sysfs shows; another vendor's tty is none.
TEST(UsbEnumeration, AdaptersFoundInSysfsAreListed) {
    usbtest::TempFolder root;
    auto addTty = [&](const std::string& name, const std::string& usbDevice, const char* vendor) {
        const std::string device = "devices/pci0000:00/usb1/" + usbDevice;
        root.WriteFile(device + "/idVendor", vendor);
        root.Make(device + "/" + usbDevice + ":1.0/" + name);
        root.Link("class/tty/" + name + "/device", "../../../" + device + "/" + usbDevice + ":1.0/" + name);
    };
    addTty("ttyUSB1", "1-2", "0403\n");
    addTty("ttyUSB0", "1-1", "0403\n");
    addTty("ttyACM0", "1-3", "2341\n");
    usbtest::EnvSetting library("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY);
    usbtest::EnvSetting ports("QBX_USB_PORTS", nullptr);
    usbtest::EnvSetting sysfs("QBX_USB_SYSFS_ROOT", root.Path().c_str());
    __devNameStringsWithDesc list[5] = {};
    EXPECT_EQ(CFTDIPCANDevice::GetDeviceNames(list, 5), 2);
    EXPECT_STREQ(list[0].name, "vikobox0");
    EXPECT_STREQ(list[1].name, "vikobox1");
    EXPECT_STREQ(list[2].name, "");
}

TEST(UsbEnumeration, TheFacadeListsTheAdapters) {
    RawAdapters adapters(2);
    __devNameStringsWithDesc list[16] = {};
    const int written = CCANDevice::GetDeviceNames(list, 16, 0x2);
    int adaptersListed = 0;
    for (int i = 0; i < written; ++i) {
        if (std::strncmp(list[i].name, "vikobox", 7) == 0) ++adaptersListed;
    }
    EXPECT_EQ(adaptersListed, 2);
}

}  // namespace
}  // namespace qbx::test
