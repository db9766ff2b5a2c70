// Open, exclusive use, raw bytes, queue sizes and reads over a pseudo-terminal.

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "usb/adapter_fixture.h"

namespace qbx::usbtest {
namespace {

using Bytes = std::vector<unsigned char>;

// The fixture already holds adapter 0 open through handle, so the open below is the second one.
TEST_F(OneUsbPort, SecondOpenOfTheSameAdapterFailsUntilClosed) {
    FT_HANDLE second = nullptr;
    EXPECT_EQ(usb.Open(0, &second), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(second, nullptr);

    // Another program is kept out too: TIOCEXCL refuses its open (root may
    // open anyway), and the lock refuses it when it locks.
    const int other = open(adapter.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        // flock belongs to the open file description, so a separate open in this same process
        // conflicts just as one from another program would.
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }

    ASSERT_EQ(usb.Close(handle), FT_OK);
    ASSERT_EQ(usb.Open(0, &second), FT_OK);
    // The old handle value is closed; the member takes over the new open one.
    handle = second;
}

TEST_F(OneUsbPort, CloseRestoresTheTerminalSettings) {
    ASSERT_EQ(usb.Close(handle), FT_OK);
    handle = nullptr;
    // The master end is still open, so the terminal keeps its settings between the close and this
    // open. Raw mode left behind by the library would show here.
    const int port = open(adapter.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    struct termios settings{};
    ASSERT_EQ(tcgetattr(port, &settings), 0);
    close(port);
    EXPECT_NE(settings.c_lflag & ICANON, 0u) << "a fresh pseudo-terminal is in line mode";
}

TEST_F(OneUsbPort, EveryByteValuePassesUnchangedBothWays) {
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "5000");
    const Bytes all = AllByteValues();   // includes 0x0D, 0x03, 0x11, 0x13, 0x0A, 0x7F
    adapter.Write(all);
    Bytes received(all.size());
    DWORD got = 0;
    ASSERT_EQ(usb.Read(handle, received.data(), static_cast<DWORD>(received.size()), &got), FT_OK);
    // Cut to the count reported, so a short read fails the comparison instead of matching against
    // leftover zeros.
    received.resize(got);
    EXPECT_EQ(received, all);

    DWORD written = 0;
    Bytes sent = all;
    ASSERT_EQ(usb.Write(handle, sent.data(), static_cast<DWORD>(sent.size()), &written), FT_OK);
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(adapter.Read(all.size(), 5000), all);
}

TEST_F(OneUsbPort, QueueStatusShowsWhatTheAdapterSent) {
    EXPECT_EQ(QueueSize(), 0u);
    adapter.Write(Bytes(95, 0x42));
    EXPECT_TRUE(Eventually([&] { return QueueSize() == 95; }));
    DWORD rx = 0;
    // Non-zero at first, so the 0 expected below must have been stored by the call.
    DWORD tx = 7;
    DWORD events = 0;
    ASSERT_EQ(usb.GetStatus(handle, &rx, &tx, &events), FT_OK);
    EXPECT_EQ(rx, 95u);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(events, FT_EVENT_RXCHAR);
}

TEST_F(OneUsbPort, ReadTakesWhatIsAskedAndLeavesTheRest) {
    Bytes stream(95);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i);
    adapter.Write(stream);
    // Waits for the whole stream, so that the 5 bytes left at the end (95 less 90) do not depend
    // on timing.
    ASSERT_TRUE(Eventually([&] { return QueueSize() == 95; }));

    Bytes frames(90);
    DWORD got = 0;
    ASSERT_EQ(usb.Read(handle, frames.data(), 90, &got), FT_OK);
    ASSERT_EQ(got, 90u);
    EXPECT_EQ(frames, Bytes(stream.begin(), stream.begin() + 90));
    EXPECT_EQ(QueueSize(), 5u);
}

TEST_F(OneUsbPort, ReadOfMoreThanArrivesEndsAtTheTimeOutWithWhatCame) {
    // Closed and opened again so that the short time-out is already set when the port opens.
    ASSERT_EQ(usb.Close(handle), FT_OK);
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "100");
    ASSERT_EQ(usb.Open(0, &handle), FT_OK);
    adapter.Write(Bytes{1, 2, 3, 4, 5});
    ASSERT_TRUE(Eventually([&] { return QueueSize() == 5; }));
    // The filler differs from all bytes sent, so a write past the fifth byte would be seen.
    Bytes buffer(30, 0xEE);
    DWORD got = 99;
    EXPECT_EQ(usb.Read(handle, buffer.data(), 30, &got), FT_OK);
    ASSERT_EQ(got, 5u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(buffer[5], 0xEE) << "nothing written beyond the bytes read";

    // With the queue now empty a time-out is still FT_OK, with a count of 0. Callers must look at
    // the count, not the status, to notice missing data.
    EXPECT_EQ(usb.Read(handle, buffer.data(), 30, &got), FT_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(usb.Read(handle, buffer.data(), 0, &got), FT_OK);
    EXPECT_EQ(got, 0u);
}

// Closing the master hangs up the slave end. Both calls must then report an error and set their
// counts to 0, unlike a time-out, which gives FT_OK.
TEST_F(OneUsbPort, AdapterGoneGivesIoErrorNotAHang) {
    adapter.CloseMaster();
    Bytes buffer(30);
    DWORD got = 99;
    EXPECT_EQ(usb.Read(handle, buffer.data(), 30, &got), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(got, 0u);
    DWORD written = 99;
    EXPECT_EQ(usb.Write(handle, buffer.data(), 30, &written), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(written, 0u);
}

TEST(UsbPortOpen, OnlyTerminalsAreOpened) {
    TempFolder folder;
    folder.WriteFile("plain", "not a port");
    const std::string list = folder.Path() + "/plain:" + folder.Path() + "/absent:/dev/null";
    EnvSetting ports("QBX_USB_PORTS", list.c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 0u) << "none of them is an adapter";
    for (int number = 0; number < 3; ++number) {
        SCOPED_TRACE(number);
        FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
        EXPECT_EQ(D2xx::Usb().Open(number, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(folder.ReadFile("plain"), "not a port");
}

}  // namespace
}  // namespace qbx::usbtest

namespace qbx::usbtest {
namespace {

// Nothing reads the master end, so the buffers fill and the write stalls. After the time-out it
// must return FT_OK with a partial count, between 0 and the 4194304 bytes offered.
TEST_F(OneUsbPort, WriteThatIsNotTakenEndsAtTheTimeOut) {
    ASSERT_EQ(usb.Close(handle), FT_OK);
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "100");
    ASSERT_EQ(usb.Open(0, &handle), FT_OK);
    std::vector<unsigned char> lots(4 * 1024 * 1024, 0x55);   // more than a tty buffers
    DWORD written = 0;
    EXPECT_EQ(usb.Write(handle, lots.data(), static_cast<DWORD>(lots.size()), &written), FT_OK);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, lots.size());
}

TEST_F(OneUsbPort, CloseWakesAReadThatWaits) {
    ASSERT_EQ(usb.Close(handle), FT_OK);
    // Far longer than the 5 seconds allowed below, so a read that ends in time was ended by the
    // close and not by its own time-out.
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "60000");
    ASSERT_EQ(usb.Open(0, &handle), FT_OK);
    std::promise<void> started;
    auto reading = std::async(std::launch::async, [&] {
        unsigned char buffer[30];
        DWORD got = 0;
        // Signals just before the read, not from within it, so the close may come first or find
        // the read waiting. Hence two statuses are accepted below.
        started.set_value();
        return usb.Read(handle, buffer, sizeof buffer, &got);
    });
    started.get_future().wait();
    ASSERT_EQ(usb.Close(handle), FT_OK);
    // If this fails, leaving the test still waits for the read to end, because the destructor of a
    // future from std::async joins its task.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // FT_IO_ERROR when the read was waiting; a read not yet begun finds the
    // handle closed.
    const FT_STATUS status = reading.get();
    EXPECT_TRUE(status == FT_IO_ERROR || status == FT_INVALID_HANDLE) << status;
    // Cleared only after the task has ended, since the lambda reads handle by reference.
    handle = nullptr;
}

}  // namespace
}  // namespace qbx::usbtest
