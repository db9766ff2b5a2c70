// CFCANDevice against an emulated FullCAN board: the send block, its results,
// Setup, and the operations this send-only driver does not implement.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <qbxl2/can_device.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/result_codes.h>

#include "fcan_test_support.h"

namespace qbx::test {
namespace {

// The length passes through a char, so a value such as 256 would not survive it. The test of
// impossible frames therefore fills in the request fields directly.
std::unique_ptr<CCANRequest> Frame(uint32_t id, std::vector<uint8_t> data, char ext = 0,
                                   char rtr = 0) {
    return std::make_unique<CCANRequest>(0, id, rtr, char(data.size()), data.data(), ext);
}

// The order of the members matters: `device` takes its name from `rig`, and being declared last it
// is destroyed first, while the board it may have open still exists. The device is not set up
// here, so each test chooses its own Setup call.
class FcanDevice : public ::testing::Test {
protected:
    FcanBoardOnBus rig{"dev"};
    CFCANDevice device{const_cast<char*>(rig.name.c_str()), nullptr};
};

TEST_F(FcanDevice, ConstructedAsAnIdle82527DriverWithItsOwnFields) {
    EXPECT_EQ(device.info.controllerType, 1);
    EXPECT_EQ(device.info.capabilities, 0u);
    EXPECT_EQ(device.waitCount, 0);
    EXPECT_STREQ(device.extraText, "");
    EXPECT_EQ(device.extraNumber, -1);
    EXPECT_EQ(device.parent, nullptr);
    EXPECT_EQ(device.status.busUnavailable, 1);
    EXPECT_STREQ(device.deviceName, rig.name.c_str());
    EXPECT_FALSE(rig.board->IsOpen()) << "nothing is opened before Setup";
}

// QBX_DECLINED is also the answer to a successful send, so the return value alone does not show
// that a block went out; the board's log does.
TEST_F(FcanDevice, SendsTheWorkedExampleAsOneBlockAndDeclinesTheRequest) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    auto request = Frame(0x123, {0x11, 0x22});
    EXPECT_EQ(device.Send(request.get()), QBX_DECLINED);

    const std::vector<emu::RequestLogEntry> log = rig.board->Faults().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, 0x22A430u);
    EXPECT_EQ(log[0].length, 16u);
    EXPECT_FALSE(log[0].refused);
    // The identifier 0x123 is stored low byte first as 23 01 00 00 and the length 2 as 02 00. The
    // data 11 22 starts at offset 8, and zeros fill the block up to 16 bytes.
    EXPECT_EQ(BlockOf(log[0]),
              (Block{0x23, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    // The request is untouched: not marked, not counted, not echoed.
    EXPECT_EQ(request->direction, 0);
    __deviceStatus status{};
    ASSERT_EQ(device.GetDeviceStatus(&status), QBX_OK);
    // One sum covers the three counters: they are unsigned, so a single counted frame makes it
    // non-zero.
    EXPECT_EQ(status.sentStdMessages + status.sentExtMessages + status.reportedStdMessages, 0u);
    EXPECT_EQ(status.busUnavailable, 1);
}

TEST_F(FcanDevice, ExtendedAndStandardFramesWithOneIdGiveTheSameBlock) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    for (uint32_t id : {0x000u, 0x123u, 0x7FFu}) {
        // Empties the log for each identifier, so that blocks 0, 1 and 2 are the standard, the
        // extended and the remote request of this round.
        rig.board->Faults().ClearLog();
        EXPECT_EQ(device.Send(Frame(id, {7, 8, 9}, 0).get()), QBX_DECLINED);
        EXPECT_EQ(device.Send(Frame(id, {7, 8, 9}, 1).get()), QBX_DECLINED);
        EXPECT_EQ(device.Send(Frame(id, {7, 8, 9}, 1, 1).get()), QBX_DECLINED) << "rtr too";
        const std::vector<Block> blocks = rig.Blocks();
        ASSERT_EQ(blocks.size(), 3u);
        // Neither the ext nor the rtr flag leaves a trace in the block. Whoever receives it has
        // only the identifier to go by.
        EXPECT_EQ(blocks[0], blocks[1]) << std::hex << id;
        EXPECT_EQ(blocks[0], blocks[2]) << std::hex << id;
    }
}

// An identifier above 0x7FF goes out only as an extended frame: as a standard
// one no bus can carry it, and nothing is sent.
TEST_F(FcanDevice, AStandardFrameAbove7FFIsRefusedAndAnExtendedOneSent) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    rig.board->Faults().ClearLog();
    // 0x1ABCDE does not fit into 11 bits but is well below the 29-bit limit 0x1FFFFFFF, so only
    // the ext flag decides between this refusal and the sends below.
    EXPECT_EQ(device.Send(Frame(0x1ABCDE, {7, 8, 9}, 0).get()), QBX_E_INVALID_VALUE);
    EXPECT_TRUE(rig.Blocks().empty());
    EXPECT_EQ(device.Send(Frame(0x1ABCDE, {7, 8, 9}, 1).get()), QBX_DECLINED);
    EXPECT_EQ(device.Send(Frame(0x1ABCDE, {7, 8, 9}, 1, 1).get()), QBX_DECLINED);
    const std::vector<Block> blocks = rig.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], blocks[1]);
}

TEST_F(FcanDevice, SendBeforeSetupGivesMinusSixAndReachesNothing) {
    EXPECT_EQ(device.Send(Frame(0x123, {1}).get()), QBX_E_NOT_OPEN);
    // The empty log shows that the driver itself gave the answer, without a request to the board.
    EXPECT_TRUE(rig.board->Faults().Log().empty());
}

TEST_F(FcanDevice, ARefusedBlockGivesMinusSeven) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    rig.board->Faults().RefuseRequest(2);
    EXPECT_EQ(device.Send(Frame(0x100, {1}).get()), QBX_DECLINED);
    EXPECT_EQ(device.Send(Frame(0x101, {2}).get()), QBX_E_IOCTL_FAILED);
    // A failed request does not block the driver: the next send works without another Setup.
    EXPECT_EQ(device.Send(Frame(0x102, {3}).get()), QBX_DECLINED);
    const std::vector<emu::RequestLogEntry> log = rig.board->Faults().Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[1].refused);
    // Two of the three frames are expected on the bus. The check of both identifiers then shows
    // that 0x101 was dropped and not sent later.
    ASSERT_TRUE(rig.peer->WaitForFrames(2, kDeadline));
    const std::vector<emu::CanFrame> onBus = rig.peer->Frames();
    EXPECT_EQ(onBus[0].id, 0x100u);
    EXPECT_EQ(onBus[1].id, 0x102u);
}

// The one frame check: what no CAN bus can carry is refused before any block
// is built, and the request stays the caller's.
TEST_F(FcanDevice, FramesNoBusCanCarryAreRefusedWithMinusSixteenAndNothingIsSent) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    // Each row breaks one rule and is otherwise valid. Length 9 is one too many, and 256 has a
    // zero low byte, so it would pass a check that looked at that byte only. 0x800 needs more than
    // 11 bits, 0x20000000 is one past the 29-bit maximum, and ext and rtr accept only 0 and 1.
    const struct {
        uint32_t id;
        uint8_t ext, rtr;
        uint16_t len;
    } rows[] = {
        {0x123, 0, 0, 9},  {0x123, 0, 0, 256}, {0x800, 0, 0, 1},
        {0x20000000, 1, 0, 1}, {0x123, 2, 0, 1}, {0x123, 0, 2, 1},
    };
    for (const auto& row : rows) {
        CCANRequest request;
        request.id = row.id;
        request.ext = row.ext;
        request.rtr = row.rtr;
        request.len = row.len;
        EXPECT_EQ(device.Send(&request), QBX_E_INVALID_VALUE)
            << std::hex << row.id << " ext " << int(row.ext) << " rtr " << int(row.rtr) << " len "
            << std::dec << row.len;
    }
    EXPECT_TRUE(rig.board->Faults().Log().empty());
}

TEST_F(FcanDevice, ANullRequestGivesMinusFive) {
    // Set up first, so that a closed device cannot be the reason for the refusal.
    ASSERT_EQ(device.Setup(0), QBX_OK);
    EXPECT_EQ(device.Send(nullptr), QBX_E_NULL_POINTER);
}

TEST_F(FcanDevice, SetupOpensTheDeviceOnceAndKeepsTheFlags) {
    ASSERT_EQ(device.Setup(QBX_SETUP_ECHO), QBX_OK);
    EXPECT_TRUE(rig.board->IsOpen());
    EXPECT_EQ(device.setupFlags, uint32_t(QBX_SETUP_ECHO));
    EXPECT_EQ(device.serviceThread, QBX_NO_HANDLE) << "no service thread";
    // A second Setup is an error, not a reopen; the open count of 1 below confirms that the board
    // was not opened again.
    EXPECT_EQ(device.Setup(0), QBX_E_ALREADY_OPEN);
    EXPECT_EQ(rig.board->OpenCount(), 1u);
    // With the echo flag set, nothing is reported back either.
    EXPECT_EQ(device.Send(Frame(0x321, {5}).get()), QBX_DECLINED);
    EXPECT_EQ(device.status.reportedStdMessages, 0u);
}

// Three causes, two results: an unknown name and a board that refuses both give QBX_E_OPEN_FAILED,
// while an empty name has a code of its own.
TEST_F(FcanDevice, SetupFailuresComeFromOpening) {
    char missing[] = "fcan_nothing_here";
    CFCANDevice unregistered(missing, nullptr);
    EXPECT_EQ(unregistered.Setup(0), QBX_E_OPEN_FAILED);
    char empty[] = "";
    CFCANDevice unnamed(empty, nullptr);
    EXPECT_EQ(unnamed.Setup(0), QBX_E_EMPTY_NAME);
    rig.board->Faults().SetRefuseOpen(true);
    EXPECT_EQ(device.Setup(0), QBX_E_OPEN_FAILED);
    rig.board->Faults().SetRefuseOpen(false);
    EXPECT_EQ(device.Setup(0), QBX_OK) << "Setup can be retried after a failed open";
}

// Two drivers share one board name here. The fixture's device fails as long as the other holds the
// board and succeeds after that one's destructor has closed it, with no explicit close in between.
TEST_F(FcanDevice, DestroyingTheDriverClosesTheDevice) {
    auto driver = std::make_unique<CFCANDevice>(const_cast<char*>(rig.name.c_str()), nullptr);
    ASSERT_EQ(driver->Setup(0), QBX_OK);
    ASSERT_EQ(device.Setup(0), QBX_E_OPEN_FAILED) << "the open is exclusive";
    driver.reset();
    EXPECT_FALSE(rig.board->IsOpen());
    EXPECT_EQ(device.Setup(0), QBX_OK);
}

// A result of 0 means that the table has no such entry, in both directions. 100 kbit/s and macro
// 0x2300 are missing here, although the remote driver's table has both, so macros cannot be
// exchanged between the two drivers.
TEST_F(FcanDevice, BitRatesComeFromThe82527Table) {
    EXPECT_EQ(device.GetBitRateMacro(500), 0x1C00);
    EXPECT_EQ(device.GetBitRateMacro(100), 0);
    EXPECT_EQ(device.GetBitRateMacro(1000), 0x1400);
    EXPECT_EQ(device.GetBitRate(0x1400), 1000);
    EXPECT_EQ(device.GetBitRate(0x2300), 0);
    EXPECT_EQ(device.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
    // The value is still 1000 after the refused BusOn(500, 0), so `info.bitRate` does not tell
    // what was last asked for.
    EXPECT_EQ(device.info.bitRate, 1000) << "BusOn records nothing";
}

TEST_F(FcanDevice, FilterRulesAreKeptButNeverSent) {
    ASSERT_EQ(device.Setup(0), QBX_OK);
    // QBX_DECLINED does not mean that the rule was lost: GetFirstFilterRule finds it below. The
    // empty log shows that the board was told nothing.
    EXPECT_EQ(device.SetFilterRule(0x100, 0x200, const_cast<char*>("r"), 0, 0), QBX_DECLINED);
    EXPECT_EQ(device.SetDefaultFilterMask(0), QBX_DECLINED);
    ASSERT_NE(device.GetFirstFilterRule(0), nullptr);
    EXPECT_EQ(device.GetFirstFilterRule(0)->action, 1u);
    EXPECT_TRUE(rig.board->Faults().Log().empty());
}

// ---- the slot table: what the two drivers answer without doing anything ----

struct SlotRow {
    const char* operation;
    std::function<long(CZelmorCANDevice&)> call;
    long fcan;
    long remote;
};

// Three kinds of refusal appear besides the plain 0: -9999 for an operation that is not
// implemented, -14 for a declined one and -11 from AddAutoBaudItem. A new row must leave the
// Snapshot fields of both devices as they were, or the test below fails for it.
const SlotRow kSlotRows[] = {
    {"OnService(1)", [](CZelmorCANDevice& d) { return d.OnService(1); }, 0, 0},
    {"OnServiceStart", [](CZelmorCANDevice& d) { return d.OnServiceStart(); }, 0, 0},
    {"OnDeviceStop(0)", [](CZelmorCANDevice& d) { return d.OnDeviceStop(0); }, 0, 0},
    {"Reset", [](CZelmorCANDevice& d) { return d.Reset(); }, -9999, -9999},
    {"BusOn(500, 0)", [](CZelmorCANDevice& d) { return d.BusOn(500, 0); }, -9999, -9999},
    {"BusOn(0x1C00, 1)", [](CZelmorCANDevice& d) { return d.BusOn(0x1C00, 1); }, -9999, -9999},
    {"BusOff", [](CZelmorCANDevice& d) { return d.BusOff(); }, -9999, -9999},
    {"TermOn", [](CZelmorCANDevice& d) { return d.TermOn(); }, -9999, -9999},
    {"TermOff", [](CZelmorCANDevice& d) { return d.TermOff(); }, -9999, -9999},
    {"SetDeviceBErrQuota(5)", [](CZelmorCANDevice& d) { return d.SetDeviceBErrQuota(5); }, -9999, -9999},
    {"UpdateFilterRules(0)", [](CZelmorCANDevice& d) { return d.UpdateFilterRules(0); }, -14, -14},
    {"OnStatus", [](CZelmorCANDevice& d) {
         CStatusRequest r(0);
         return d.OnStatus(&r);
     }, -14, -14},
    {"OnControl", [](CZelmorCANDevice& d) {
         CCtrlRequest r(0);
         return d.OnControl(&r);
     }, -14, -14},
    {"OnAutoBaud", [](CZelmorCANDevice& d) {
         CAutoBaudRequest r(0x1C00, 2, 0);
         return d.OnAutoBaud(&r);
     }, -14, -14},
    {"AddAutoBaudItem(500)", [](CZelmorCANDevice& d) { return d.AddAutoBaudItem(500, 3, 0, 0); }, -11, -11},
};

// The records a do-nothing answer must leave as they were.
struct Snapshot {
    // The comparison uses memcmp, which also looks at padding bytes, so the records start zeroed
    // before the device fills them in.
    __deviceInfo info{};
    __deviceStatus status{};
    uint32_t setupFlags = 0;
    uint8_t running = 0;

    explicit Snapshot(CZelmorCANDevice& d) {
        d.GetDeviceInfo(&info);
        d.GetDeviceStatus(&status);
        setupFlags = d.setupFlags;
        running = d.autoDetectionRunning;
    }
    bool operator==(const Snapshot& o) const {
        return std::memcmp(&info, &o.info, sizeof info) == 0 &&
               std::memcmp(&status, &o.status, sizeof status) == 0 && setupFlags == o.setupFlags &&
               running == o.running;
    }
};

TEST(FcanAndRemoteSlots, EachSlotGivesItsAnswerAndChangesNothing) {
    char fcanName[] = "fcan_slots";
    char remoteName[] = "remote_slots";
    CFCANDevice fcan(fcanName, nullptr);
    CRemoteCANDevice remote(remoteName, 3, nullptr);
    for (const SlotRow& row : kSlotRows) {
        // Taken again for each row, so a change is reported against the operation that caused it
        // and not against the rows after it.
        const Snapshot fcanBefore(fcan), remoteBefore(remote);
        EXPECT_EQ(row.call(fcan), row.fcan) << "CFCANDevice::" << row.operation;
        EXPECT_EQ(row.call(remote), row.remote) << "CRemoteCANDevice::" << row.operation;
        EXPECT_TRUE(Snapshot(fcan) == fcanBefore) << "CFCANDevice::" << row.operation;
        EXPECT_TRUE(Snapshot(remote) == remoteBefore) << "CRemoteCANDevice::" << row.operation;
    }
    // Send and IOCtl are not in the shared table because CFCANDevice really implements them; only
    // the remote driver answers -9999.
    CCANRequest frame(0, 0x123, 0, 0, nullptr, 0);
    EXPECT_EQ(remote.Send(&frame), -9999);
    uint8_t buffer[16] = {};
    EXPECT_EQ(remote.IOCtl(0x22A430, buffer, sizeof buffer), -9999);
    // Snapshot does not cover the auto-baud list, so it is checked separately: the refused
    // AddAutoBaudItem added nothing to either device.
    EXPECT_EQ(fcan.autoBaudItems.count, 0u);
    EXPECT_EQ(remote.autoBaudItems.count, 0u);
}

// ---- the remote driver class ------------------------------------------------

TEST(RemoteDevice, SetupKeepsTheFlagsAndAnswersNotImplemented) {
    char name[] = "remote0";
    CRemoteCANDevice remote(name, 7, nullptr);
    // The flags are stored although the call reports failure, so `setupFlags` does not show
    // whether a device was set up.
    EXPECT_EQ(remote.Setup(2), -9999);
    EXPECT_EQ(remote.setupFlags, 2u);
    EXPECT_EQ(remote.deviceHandle, QBX_INVALID_DEVICE_HANDLE) << "never opened";
}

TEST(RemoteDevice, AnSja1000DriverThatAnnouncesBitOne) {
    char name[] = "remote1";
    CRemoteCANDevice remote(name, 0, nullptr);
    EXPECT_EQ(remote.info.controllerType, 2);
    EXPECT_EQ(remote.info.capabilities, 0x1u);
    EXPECT_EQ(remote.waitCount, 0);
    // Both lookups give 0 on CFCANDevice, so they prove that this driver uses a different bit rate
    // table.
    EXPECT_EQ(remote.GetBitRateMacro(100), 0x34C7);
    EXPECT_EQ(remote.GetBitRate(0x2300), 1000);
}

TEST(RemoteDevice, GetDeviceNamesWritesNothing) {
    __devNameStringsWithDesc names[10];
    // A non-zero pattern reveals a write of zeros too, which a cleared array would hide.
    std::memset(names, 0x5A, sizeof names);
    EXPECT_EQ(CRemoteCANDevice::GetDeviceNames(names, 10), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(names);
    // ASSERT stops at the first changed byte; EXPECT would print a failure for each one.
    for (size_t i = 0; i < sizeof names; ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
    // The null array with a count of 10 gives the same answer, as nothing is written in either
    // case.
    EXPECT_EQ(CRemoteCANDevice::GetDeviceNames(nullptr, 10), 0);
}

}  // namespace
}  // namespace qbx::test
