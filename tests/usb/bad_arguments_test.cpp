// Every bad argument and closed or bogus handle gives its D2XX code.

#include <gtest/gtest.h>

#include <functional>

#include "usb/adapter_fixture.h"

namespace qbx::usbtest {
namespace {

// Sets one open handle beside the unusable ones: `closed` comes from this fixture, the bogus and
// random addresses from the test itself.
class UsbBadArguments : public OneUsbPort {
protected:
    void SetUp() override {
        // The base opens adapter 0 and it stays open throughout, so the rows can also test a port
        // in use.
        OneUsbPort::SetUp();
        // A second adapter, opened and closed again: its handle is stale.
        ports2 = std::make_unique<EnvSetting>("QBX_USB_PORTS", (adapter.SlavePath() + ":" + second.SlavePath()).c_str());
        // Adapter 1 exists only once the longer port list above is set.
        ASSERT_EQ(usb.Open(1, &closed), FT_OK);
        // Close takes the handle by value, so `closed` keeps its old value for the rows to use.
        ASSERT_EQ(usb.Close(closed), FT_OK);
    }

    PseudoTerminal second;
    // Destroyed before `ports` in the base, so the two settings of the same variable end in the
    // reverse order of their making.
    std::unique_ptr<EnvSetting> ports2;
    FT_HANDLE closed = nullptr;
};

struct Row {
    const char* call;
    // Deferred, so that nothing is called while the table is built and each call runs under its
    // own trace.
    std::function<FT_STATUS()> run;
    FT_STATUS expected;
};

TEST_F(UsbBadArguments, GiveD2xxCodes) {
    unsigned char buffer[30] = {};
    // Output slots shared by the rows through reference captures. Only the status codes are
    // checked, not what lands here.
    DWORD n = 0;
    DWORD m = 0;
    DWORD k = 0;
    FT_HANDLE out = nullptr;
    int notAHandle = 0;
    EVENT_HANDLE event{};
    const FT_HANDLE bogus = &notAHandle;   // a live address that is no handle
    // An address the test does not own. Reading through it could crash, so the library has to
    // recognise handles without following them.
    const FT_HANDLE random = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(0xDEADBEEF));
    const FT_HANDLE open = handle;
    // Two ports are listed, so numbers 0 and 1 exist and 2 is the first past the end. Whether a
    // null buffer is refused depends on the length: 30 bytes gives FT_INVALID_PARAMETER, 0 bytes
    // gives FT_OK. A null event is likewise refused with mask 1 and accepted with mask 0, which
    // switches notification off.
    const std::vector<Row> rows = {
        {"Open null handle pointer", [&] { return usb.Open(0, nullptr); }, FT_INVALID_PARAMETER},
        {"Open negative number", [&] { return usb.Open(-1, &out); }, FT_DEVICE_NOT_FOUND},
        {"Open number past the list", [&] { return usb.Open(2, &out); }, FT_DEVICE_NOT_FOUND},
        {"Open adapter already open", [&] { return usb.Open(0, &out); }, FT_DEVICE_NOT_OPENED},
        {"Close null", [&] { return usb.Close(nullptr); }, FT_INVALID_HANDLE},
        {"Close closed", [&] { return usb.Close(closed); }, FT_INVALID_HANDLE},
        {"Close bogus", [&] { return usb.Close(bogus); }, FT_INVALID_HANDLE},
        {"Close random", [&] { return usb.Close(random); }, FT_INVALID_HANDLE},
        {"ListDevices null count", [&] { return usb.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY); },
         FT_INVALID_PARAMETER},
        {"ListDevices other flags", [&] { return usb.ListDevices(&n, nullptr, FT_LIST_ALL); }, FT_NOT_SUPPORTED},
        {"ListDevices no flags", [&] { return usb.ListDevices(&n, nullptr, 0); }, FT_NOT_SUPPORTED},
        {"Read closed", [&] { return usb.Read(closed, buffer, 30, &n); }, FT_INVALID_HANDLE},
        {"Read bogus", [&] { return usb.Read(bogus, buffer, 30, &n); }, FT_INVALID_HANDLE},
        {"Read null", [&] { return usb.Read(nullptr, buffer, 30, &n); }, FT_INVALID_HANDLE},
        {"Read null buffer", [&] { return usb.Read(open, nullptr, 30, &n); }, FT_INVALID_PARAMETER},
        {"Read null count", [&] { return usb.Read(open, buffer, 30, nullptr); }, FT_INVALID_PARAMETER},
        {"Write closed", [&] { return usb.Write(closed, buffer, 30, &n); }, FT_INVALID_HANDLE},
        {"Write random", [&] { return usb.Write(random, buffer, 30, &n); }, FT_INVALID_HANDLE},
        {"Write null buffer", [&] { return usb.Write(open, nullptr, 30, &n); }, FT_INVALID_PARAMETER},
        {"Write null count", [&] { return usb.Write(open, buffer, 30, nullptr); }, FT_INVALID_PARAMETER},
        {"GetQueueStatus closed", [&] { return usb.GetQueueStatus(closed, &n); }, FT_INVALID_HANDLE},
        {"GetQueueStatus null", [&] { return usb.GetQueueStatus(open, nullptr); }, FT_INVALID_PARAMETER},
        {"GetStatus closed", [&] { return usb.GetStatus(closed, &n, &m, &k); }, FT_INVALID_HANDLE},
        {"GetStatus null rx", [&] { return usb.GetStatus(open, nullptr, &m, &k); }, FT_INVALID_PARAMETER},
        {"GetStatus null tx", [&] { return usb.GetStatus(open, &n, nullptr, &k); }, FT_INVALID_PARAMETER},
        {"GetStatus null events", [&] { return usb.GetStatus(open, &n, &m, nullptr); }, FT_INVALID_PARAMETER},
        {"SetEventNotification closed", [&] { return usb.SetEventNotification(closed, 1, &event); },
         FT_INVALID_HANDLE},
        {"SetEventNotification null event", [&] { return usb.SetEventNotification(open, 1, nullptr); },
         FT_INVALID_PARAMETER},
        {"SetLatencyTimer closed", [&] { return usb.SetLatencyTimer(closed, 1); }, FT_INVALID_HANDLE},
        {"SetLatencyTimer bogus", [&] { return usb.SetLatencyTimer(bogus, 1); }, FT_INVALID_HANDLE},
        // Zero-length transfers and switching notification off are not errors.
        {"Read nothing", [&] { return usb.Read(open, nullptr, 0, &n); }, FT_OK},
        {"Write nothing", [&] { return usb.Write(open, nullptr, 0, &n); }, FT_OK},
        {"SetEventNotification off", [&] { return usb.SetEventNotification(open, 0, nullptr); }, FT_OK},
    };
    for (const Row& row : rows) {
        // Adds the name of the row to a failure message, since the expectation below reads the
        // same for every row.
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.run(), row.expected);
    }
    EXPECT_EQ(notAHandle, 0) << "the bogus handle was not written through";
    // The open handle still works after all that.
    EXPECT_EQ(usb.GetQueueStatus(open, &n), FT_OK);
}

}  // namespace
}  // namespace qbx::usbtest
