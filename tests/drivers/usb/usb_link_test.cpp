// The bytes the USB adapter driver writes and how it cuts what it reads, with
// the test playing the adapter's firmware on the master side of a
// pseudo-terminal behind libqbxusb.so.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "drivers/usb/usb_driver_support.h"

namespace qbx::test {
namespace {

// Opens adapter 0 and takes the reset frames off the stream before each test, so what a test reads
// afterwards was caused by the test itself.
class OneRawAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(device.Create(), 0);
        ASSERT_EQ(adapters.Written(0, 2), ResetFrames());
    }

    // Must stay ahead of the device: it sets the environment that names the library and the ports
    // before the driver opens. Members are destroyed in reverse order, so the pseudo-terminals
    // also outlive the driver's Destroy.
    RawAdapters adapters{1};
    TestFtdiDevice device;
};

TEST_F(OneRawAdapter, ASecondCreateOnTheOpenAdapterGivesMinus2AndWritesNothing) {
    EXPECT_EQ(device.Create(), -2);
    // Waits for one more frame until the quiet period ends; an empty result means that the second
    // Create sent no reset.
    EXPECT_TRUE(adapters.Written(0, 1, int(kQuietPeriod.count())).empty());
}

// Destroy (of the driver base) leaves the adapter to the next Create, which
// closes it and opens it anew.
TEST_F(OneRawAdapter, CreateAfterDestroyOpensTheAdapterAgain) {
    device.Destroy();
    // A destroyed driver refuses commands with -6 until Create has run again.
    EXPECT_EQ(device.TermOn(), -6);
    ASSERT_EQ(device.Create(), 0);
    EXPECT_EQ(adapters.Written(0, 2), ResetFrames());
    // Shows that reading works again too, not only writing. Byte 1 is the length, bytes 4 to 7 are
    // the id with the low byte first, and the data starts at byte 8.
    adapters.Port(0).Write(FrameOf({0x01, 0x01, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00, 0x01}));
    ASSERT_TRUE(device.WaitForFrames(1));
    EXPECT_EQ(device.Frames()[0].id, 0x55u);
}

struct CommandCase {
    const char* what;
    std::function<long(TestFtdiDevice&)> run;
    std::vector<Bytes> frames;
};

// GoogleTest finds this overload by argument lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.what; }

// Takes the open device from OneRawAdapter and adds the parameter. The reset frames of Create are
// already read, so the Reset case sees only those of its own command.
class DriverCommands : public OneRawAdapter, public ::testing::WithParamInterface<CommandCase> {};

// Every command leaves as whole 30-byte frames, nothing in between.
TEST_P(DriverCommands, WritesExactlyTheseFrames) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(c.run(device), 0) << c.what;
    // Reads just as many bytes as the expected frames have; the line after it catches whatever is
    // sent beyond them.
    EXPECT_EQ(adapters.Written(0, c.frames.size()), Joined(c.frames)) << c.what;
    EXPECT_TRUE(adapters.Written(0, 1, int(kQuietPeriod.count())).empty()) << "nothing more";
}

long SendFrame(TestFtdiDevice& device, uint32_t id, char rtr, char len, char ext) {
    static unsigned char data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The request is on the heap and not deleted here, because Send takes it over when it accepts
    // it.
    return device.Send(new CCANRequest(0, id, rtr, len, data, ext));
}

// Covers ids 0 to 0x7FF: the lower bound is in bytes 3 to 6, the upper in 7 to 10. The action 4 in
// the last byte is the default filter mask that RulesOfBothLists sets.
const Bytes kDefaultRule =
    FrameOf({0x10, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0xFF, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x04});
const Bytes kRuleA =
    FrameOf({0x10, 0x0A, 0x00, 0, 0, 0x01, 0x00, 0, 0, 0x01, 0xFF, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D});

long RulesOfBothLists(TestFtdiDevice& device) {
    // Must be set before the first rule is added, since adding a rule already sends the default
    // rule with this mask as its action.
    device.info.defaultFilterMask = 0x04;
    device.SetFilterRule(0x100, 0x1FF, const_cast<char*>("a"), 0x0A0B0C0D, 0);
    device.SetFilterRule(0x10000, 0x20000, const_cast<char*>("ext"), 1, 1);   // not sent
    return device.UpdateFilterRules(0);
}

// In message frames byte 1 holds the length, plus 0x80 for an extended and 0x40 for a remote
// frame. The id follows with its low byte first, unlike in the filter rules: 0x12345678 with 8
// bytes gives 0x88, and later 78 56 34 12.
INSTANTIATE_TEST_SUITE_P(
    Frames, DriverCommands,
    ::testing::Values(
        CommandCase{"Reset", [](TestFtdiDevice& d) { return d.Reset(); }, {FrameOf({}, 0xFF), FrameOf({0x10, 0x30, 0x00}, 0xFF)}},
        CommandCase{"BusOn 125 kbit/s",
                    [](TestFtdiDevice& d) { return d.BusOn(125, 0); },
                    {FrameOf({0x10, 0x00, 0x00, 0x1C, 0x03}), FrameOf({0x10, 0x01, 0x00, 0x1C, 0x03})}},
        // Each SetFilterRule loads the standard rules again, the extended
        // rule never goes out: three times the default rule and rule "a".
        CommandCase{"filter rules, big-endian with the action at 15..18", RulesOfBothLists,
                    {kDefaultRule, kRuleA, kDefaultRule, kRuleA, kDefaultRule, kRuleA}},
        CommandCase{"standard frame",
                    [](TestFtdiDevice& d) { return SendFrame(d, 0x123, 0, 3, 0); },
                    {FrameOf({0x01, 0x03, 0x00, 0x00, 0x23, 0x01, 0x00, 0x00, 0x11, 0x22, 0x33})}},
        CommandCase{"extended frame",
                    [](TestFtdiDevice& d) { return SendFrame(d, 0x12345678, 0, 8, 1); },
                    {FrameOf({0x01, 0x88, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x55,
                              0x66, 0x77, 0x88})}},
        CommandCase{"remote frame",
                    [](TestFtdiDevice& d) { return SendFrame(d, 0x7FF, 1, 0, 0); },
                    {FrameOf({0x01, 0x40, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x00})}},
        CommandCase{"status query",
                    [](TestFtdiDevice& d) {
                        __deviceStatus status{};
                        // The test plays no reply, so -17 is the right result here; it is turned
                        // into 0 because the test body expects 0 from each case.
                        return d.GetDeviceStatus(&status) == -17 ? 0 : -1;   // nobody answers
                    },
                    {FrameOf({0x10, 0x03, 0x00, 0x02})}},
        CommandCase{"termination on", [](TestFtdiDevice& d) { return d.TermOn(); }, {FrameOf({0x10, 0x11, 0x01})}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return "Case" + std::to_string(info.index); });

// The frame check runs first: a frame no bus can carry stays the caller's
// and nothing goes to the adapter.
TEST_F(OneRawAdapter, AFrameNoBusCanCarryIsRefusedBeforeItIsWritten) {
    unsigned char data[16] = {};   // the constructor copies `len` bytes
    // Each request breaks one limit by one: 0x800 is just above the 11-bit ids, and 9 bytes are
    // one more than a classic frame holds. Both live on the stack, so a refusing Send must not
    // take them over.
    for (CCANRequest bad : {CCANRequest(0, 0x800, 0, 1, data, 0), CCANRequest(0, 0x100, 0, 9, data, 0)}) {
        EXPECT_EQ(device.Send(&bad), -16);
    }
    EXPECT_TRUE(adapters.Written(0, 1, int(kQuietPeriod.count())).empty());
}

// ---- what the driver reads ------------------------------------------------------

Bytes MessageFrame(uint32_t id, uint8_t first) {
    // Carries only the low 16 bits of the id, enough for the ids used here. The first data byte
    // tells the frames apart, and the second is the same in each.
    return FrameOf({0x01, 0x02, 0x00, 0x00, uint8_t(id), uint8_t(id >> 8), 0x00, 0x00, first, 0x5A});
}

uint32_t IdOf(const FrameSeen& frame) { return frame.id; }

TEST_F(OneRawAdapter, NinetyFiveBytesGiveThreeFramesNowAndTheLastFiveWaitForTheRest) {
    const Bytes fourth = MessageFrame(0x104, 4);
    // Three frames of 30 bytes and 5 bytes of the fourth make the 95.
    adapters.Port(0).Write(Joined({MessageFrame(0x101, 1), MessageFrame(0x102, 2), MessageFrame(0x103, 3),
                                   Bytes(fourth.begin(), fourth.begin() + 5)}));
    ASSERT_TRUE(device.WaitForFrames(3));
    EXPECT_FALSE(device.WaitForFrames(4, kQuietPeriod)) << "five bytes are no frame";
    // The missing 25 bytes come in a write of their own. The fourth frame is right only if the
    // driver kept the first five and joined them in order.
    adapters.Port(0).Write(Bytes(fourth.begin() + 5, fourth.end()));
    ASSERT_TRUE(device.WaitForFrames(4));
    const std::vector<FrameSeen> frames = device.Frames();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(IdOf(frames[i]), 0x101 + i);
        EXPECT_EQ(frames[i].len, 2);
        EXPECT_EQ(frames[i].data[0], i + 1);
        EXPECT_EQ(frames[i].data[1], 0x5A);
        EXPECT_EQ(frames[i].direction, 1);
    }
}

// The stream is cut into 30-byte pieces from its first byte: started in the
// middle of a frame, the pieces straddle the frames and none of them comes
// out as a frame. Thirty 0xFF bytes realign the cut.
TEST_F(OneRawAdapter, AStreamStartedMidFrameIsCutFromItsFirstByteUntilAResync) {
    // With 13 bytes in front, the 103 bytes give three pieces and 13 left over. Each piece starts
    // with a 0x00, from the tail or from the padding of a frame, where a message has 0x01.
    const Bytes tail(13, 0x00);
    adapters.Port(0).Write(Joined({tail, MessageFrame(0x201, 1), MessageFrame(0x202, 2), MessageFrame(0x203, 3)}));
    EXPECT_FALSE(device.WaitForFrames(1, kQuietPeriod));
    // The 0xFF bytes do not start at a cut either: 17 of them fill up the 13 bytes left over. The
    // driver has to notice the run across that border to deliver 0x204.
    adapters.Port(0).Write(Joined({FrameOf({}, 0xFF), MessageFrame(0x204, 4)}));
    ASSERT_TRUE(device.WaitForFrames(1));
    EXPECT_FALSE(device.WaitForFrames(2, kQuietPeriod));
    EXPECT_EQ(IdOf(device.Frames()[0]), 0x204u);
}

TEST_F(OneRawAdapter, ResyncFramesBetweenFramesAreNoFrames) {
    // The stream is aligned already, so a resync must neither count as a frame nor move the cut,
    // whether it comes alone or twice in a row.
    adapters.Port(0).Write(Joined({FrameOf({}, 0xFF), MessageFrame(0x301, 1), FrameOf({}, 0xFF), FrameOf({}, 0xFF),
                                   MessageFrame(0x302, 2)}));
    ASSERT_TRUE(device.WaitForFrames(2));
    EXPECT_FALSE(device.WaitForFrames(3, kQuietPeriod));
    EXPECT_EQ(IdOf(device.Frames()[1]), 0x302u);
}

TEST(UsbDriverCreate, BytesWaitingBeforeTheOpenAreDiscarded) {
    // Does without the OneRawAdapter fixture, whose SetUp would open the driver before bytes could
    // be waiting.
    RawAdapters adapters(1);
    usbtest::EnvSetting fast("QBX_USB_READ_TIMEOUT_MS", "100");
    {
        // Keep the slave open meanwhile, so the bytes stay in the pair.
        const usbtest::D2xx& usb = usbtest::D2xx::Usb();
        FT_HANDLE holder = nullptr;
        ASSERT_EQ(usb.Open(0, &holder), FT_OK);
        adapters.Port(0).Write(MessageFrame(0x401, 1));
        // Goes on only when all 30 bytes are queued. Otherwise they might arrive after Create and
        // rightly be taken for new data.
        ASSERT_TRUE(usbtest::Eventually([&] {
            DWORD rx = 0;
            return usb.GetQueueStatus(holder, &rx) == FT_OK && rx == 30;
        }));
        usb.Close(holder);
    }
    TestFtdiDevice device;
    ASSERT_EQ(device.Create(), 0);
    // Written after Create has returned, so it must survive, and it must be the first and only
    // frame seen.
    adapters.Port(0).Write(MessageFrame(0x402, 2));
    ASSERT_TRUE(device.WaitForFrames(1));
    EXPECT_FALSE(device.WaitForFrames(2, kQuietPeriod));
    EXPECT_EQ(IdOf(device.Frames()[0]), 0x402u);
}

// ---- adapter numbers ---------------------------------------------------------------

struct NumberCase {
    const char* name;
    size_t port;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class AdapterNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(AdapterNumbers, TheNameChoosesThePort) {
    RawAdapters adapters(3);
    TestFtdiDevice device(GetParam().name);
    ASSERT_EQ(device.Create(), 0);
    EXPECT_EQ(adapters.Written(GetParam().port, 2), ResetFrames());
    // The other adapters must stay silent: a driver that opened more than its own would send the
    // reset frames there as well.
    for (size_t other = 0; other < 3; ++other) {
        if (other == GetParam().port) continue;
        EXPECT_TRUE(adapters.Written(other, 1, 50).empty()) << other;
    }
}

// A name without a number means adapter 0, and the Windows device prefix does not change which
// number is read.
INSTANTIATE_TEST_SUITE_P(Names, AdapterNumbers,
                         ::testing::Values(NumberCase{"vikobox2", 2}, NumberCase{"\\\\.\\vikobox0", 0},
                                           NumberCase{"vikobox", 0}, NumberCase{"\\\\.\\vikobox1", 1}),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                             // Test names may not hold backslashes, so the index is used instead
                             // of the device name.
                             return "Case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace qbx::test
