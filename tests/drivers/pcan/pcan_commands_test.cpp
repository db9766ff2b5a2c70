// The PeliCAN driver's commands, byte for byte, against the emulated board's
// request log.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <qbxl2/pcan_device.h>

#include "formats/pcan_record_layout.h"
#include "pcan_test_support.h"
#include "support/request_ledger.h"

namespace qbx::test {
namespace {

using namespace qbx::pcan;

class PcanCommands : public ::testing::Test {
protected:
    void SetUp() override {
        emu::PcanBoardConfig config;
        config.reportBusOnOff = false;   // keep the service thread quiet
        board_ = std::make_unique<BoardOnBus>("cmd", nullptr, config);
        device_ = std::make_unique<TestPCANDevice>(board_->name);
    }
    void TearDown() override {
        // The driver goes first, so that it closes while the board it is attached to still exists.
        device_.reset();
        board_.reset();
    }
    emu::PcanBoard& Board() { return *board_->board; }
    // Setup, then a log with nothing in it.
    void SetUpDevice(unsigned long flags = 0) {
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // with a device that is not open and a log that was not cleared.
        ASSERT_EQ(device_->Setup(flags), 0);
        Board().ClearLog();
    }

    RequestLedger ledger_;   // outlives the device, which may keep requests
    std::unique_ptr<BoardOnBus> board_;
    std::unique_ptr<TestPCANDevice> device_;
};

// The state before Setup: no handle is open and the bus counts as unavailable until the board is
// known to be on it.
TEST_F(PcanCommands, ConstructionSettings) {
    EXPECT_EQ(device_->setupValue, 1000u);
    EXPECT_EQ(device_->waitCount, 2);
    EXPECT_EQ(device_->waitObjectKind, 2);
    // This is the bit that SetListenOnlyMode depends on; ListenOnlyNeedsTheCapability clears it
    // and gets -11.
    EXPECT_TRUE(device_->info.capabilities & 0x8);
    EXPECT_EQ(device_->info.controllerType, 2);
    EXPECT_EQ(device_->deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(Load(device_->status.busUnavailable), 1);
    EXPECT_EQ(device_->setupFlags, 0u);
}

TEST_F(PcanCommands, SetupOpensResetsQueriesRegistersAndSendsTheSetupValue) {
    ASSERT_EQ(device_->Setup(2), 0);
    EXPECT_EQ(device_->setupFlags, 2u);
    std::vector<emu::PcanLogEntry> entries;
    // The log also records the service thread's read requests. Keeping only sends and
    // registrations makes the count of five and the positions below independent of when that
    // thread reads.
    for (const emu::PcanLogEntry& e : Board().Log())
        if (e.code == kIoctlSendRecord || e.code == kIoctlRegisterEvent) entries.push_back(e);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(RecordIs(entries[0].Record(), {0x10, 0x30, 0x00}));   // reset
    EXPECT_EQ(HeadOf(entries[1].Record(), 3), (Bytes{0x10, 0x03, 0x02}));   // version query
    EXPECT_EQ(entries[2].code, kIoctlRegisterEvent);
    EXPECT_EQ(entries[2].length, kRegisterBufferSize);
    EXPECT_EQ(entries[2].Count(), 1u);
    // The event handle sits at offset 8 of the registration buffer, low byte first, and has to be
    // the same one the service thread waits on, or the board would signal an event nobody watches.
    EXPECT_EQ(LoadLE32(entries[2].bytes.data() + 8), device_->waitHandles[1]);
    EXPECT_NE(device_->waitHandles[1], QBX_NO_HANDLE);
    // The setup value follows the three header bytes, low byte first: 1000 is 0x3E8, hence E8 03
    // 00 00.
    EXPECT_TRUE(RecordIs(entries[3].Record(), {0x10, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00}));
    // The second version query reuses the setup reply: bytes 3 and up stay.
    EXPECT_EQ(HeadOf(entries[4].Record(), 7), (Bytes{0x10, 0x03, 0x02, 0xE8, 0x03, 0x00, 0x00}));
    for (const emu::PcanLogEntry& e : entries) {
        // Even a short command travels as one record in a send buffer of full, fixed size; the
        // registration has a size of its own, checked above.
        if (e.code == kIoctlSendRecord) {
            EXPECT_EQ(e.length, kSendBufferSize);
            EXPECT_EQ(e.Count(), 1u);
        }
    }
    EXPECT_EQ(Board().SetupValue(), 1000u);
    EXPECT_EQ(Board().EventHandle(), device_->waitHandles[1]);
}

TEST_F(PcanCommands, SetupStoresTheBoardVersionAndTexts) {
    ASSERT_EQ(device_->Setup(0), 0);
    // The board's default version: firmware 2.5, board type 7, loader 1.3.
    EXPECT_EQ(device_->info.infoByte0, 5);
    // The version is stored minor number first: firmware 2.5 puts 5 in infoByte0 and 2 here. Of
    // loader 1.3 only the major number has a byte, infoByte3; the 3 shows up in loaderText alone.
    EXPECT_EQ(device_->info.infoByte1, 2);
    EXPECT_EQ(device_->info.infoByte2, 7);
    EXPECT_EQ(device_->info.infoByte3, 1);
    EXPECT_EQ(device_->info.infoLong0, 0u);
    EXPECT_EQ(device_->info.infoLong1, 0u);
    EXPECT_STREQ(device_->info.firmwareText,
                 "Firmware:\nVikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n"
                 "128 KByte ram (BoardType=0x7)");
    EXPECT_STREQ(device_->info.loaderText,
                 "Firware loader:\nVikobox, Firmware Loader\nVersion: 1.3\nZelmor Systemtechnik\n"
                 "128 KByte ram");
}

TEST_F(PcanCommands, SecondSetupGivesMinus2AndSendsNothing) {
    SetUpDevice();
    // The log was emptied after the first Setup, so an empty list proves that the second call left
    // the open board alone, without another reset.
    EXPECT_EQ(device_->Setup(0), -2);
    EXPECT_TRUE(CommandsSent(Board()).empty());
}

TEST_F(PcanCommands, SetupOfAMissingDeviceFails) {
    // No board is registered under this name. Opening fails with -1, and later commands then find
    // no open device and return -6.
    TestPCANDevice missing("mpcan_not_registered");
    EXPECT_EQ(missing.Setup(0), -1);
    EXPECT_EQ(missing.BusOn(500, 0), -6);
    EXPECT_EQ(missing.Reset(), -6);
}

TEST_F(PcanCommands, SetupStopsAtAFailingStepWithTheFlagsStored) {
    // The first argument picks which matching request is refused, counted from 1; the braces give
    // the request code and the leading record bytes to match. The reset and first version query
    // before the setup command still pass.
    Board().RefuseRequest(1, {kIoctlSendRecord, 0x10, kCmdSetup});
    EXPECT_EQ(device_->Setup(2), -7);
    // A failed Setup does not put the flags back to the 0 they had after construction.
    EXPECT_EQ(device_->setupFlags, 2u);
    const auto sent = EntriesWithCode(Board(), kIoctlSendRecord);
    ASSERT_FALSE(sent.empty());
    // Nothing is sent after the refused setup command.
    EXPECT_TRUE(sent.back().refused);
    EXPECT_TRUE(sent.back().IsCommand(kCmdSetup));
}

TEST_F(PcanCommands, BusOnWithABitRate) {
    SetUpDevice();
    ASSERT_EQ(device_->BusOn(500, 0), 0);
    EXPECT_EQ(device_->info.bitRate, 500);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 2u);
    // The rate 500 is translated to the macro 0x1C00, which goes out high byte first, unlike the
    // setup value. The timing has to precede the bus-on command in the next record.
    EXPECT_TRUE(RecordIs(sent[0], {0x10, 0x00, 0x00, 0x1C, 0x00}));
    EXPECT_EQ(HeadOf(sent[1], 3), (Bytes{0x10, 0x01, 0x00}));
}

TEST_F(PcanCommands, BusOnWithAMacro) {
    SetUpDevice();
    ASSERT_EQ(device_->BusOn(0x2300, 1), 0);
    // With 1 as the second argument the first is taken as the macro itself, so no bit rate is
    // known and the field stays 0.
    EXPECT_EQ(device_->info.bitRate, 0);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(RecordIs(sent[0], {0x10, 0x00, 0x00, 0x23, 0x00}));
    EXPECT_EQ(HeadOf(sent[1], 3), (Bytes{0x10, 0x01, 0x00}));
}

TEST_F(PcanCommands, BusOnWithoutAMacroSendsNothing) {
    SetUpDevice();
    // 300 has no macro to translate to, and a macro of 0 counts as none. Both are refused before
    // the timing record is built, so the board never sees half a bus-on sequence.
    EXPECT_EQ(device_->BusOn(300, 0), -16);
    EXPECT_EQ(device_->BusOn(0, 1), -16);
    EXPECT_TRUE(CommandsSent(Board()).empty());
}

TEST_F(PcanCommands, BusOnStopsWhenTheBitTimingIsRefused) {
    SetUpDevice();
    Board().RefuseRequest(1, {kIoctlSendRecord});
    EXPECT_EQ(device_->BusOn(500, 0), -7);
    // One entry means that the bus-on command did not follow the refused timing; the board must
    // not join the bus at an unknown rate.
    ASSERT_EQ(EntriesWithCode(Board(), kIoctlSendRecord).size(), 1u);
}

TEST_F(PcanCommands, SingleCommands) {
    SetUpDevice();
    // One driver call and the single record it must produce. The lambdas capture nothing, which
    // lets them convert to the plain function pointer.
    struct Row {
        const char* name;
        long (*call)(CPCANDevice&);
        Bytes record;
    };
    const Row rows[] = {
        {"TermOn", [](CPCANDevice& d) { return d.TermOn(); }, {0x10, 0x11, 0x01}},
        {"TermOff", [](CPCANDevice& d) { return d.TermOff(); }, {0x10, 0x11, 0x00}},
        {"Reset", [](CPCANDevice& d) { return d.Reset(); }, {0x10, 0x30, 0x00}},
        {"BusOff", [](CPCANDevice& d) { return d.BusOff(); }, {0x10, 0x02, 0x00}},
        {"SetDeviceBErrQuota(5)", [](CPCANDevice& d) { return d.SetDeviceBErrQuota(5); },
         {0x10, 0x05, 0x00, 0x05}},
        {"SetListenOnlyMode(1)", [](CPCANDevice& d) { return d.SetListenOnlyMode(1); },
         {0x10, 0x07, 0x00, 0x01}},
        {"SetListenOnlyMode(0)", [](CPCANDevice& d) { return d.SetListenOnlyMode(0); },
         {0x10, 0x07, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that the count of one below covers this row's call alone.
        Board().ClearLog();
        ASSERT_EQ(row.call(*device_), 0);
        const auto sent = CommandsSent(Board());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(RecordIs(sent[0], row.record));
    }
    // The quota was set midway through the table; the listen-only commands after it must not have
    // disturbed it.
    EXPECT_EQ(Board().BusErrorQuota(), 5);
}

TEST_F(PcanCommands, ListenOnlyNeedsTheCapability) {
    SetUpDevice();
    // Only the driver's copy of the capabilities changes, not the board. The refusal therefore
    // comes from the driver, before anything is sent.
    device_->info.capabilities &= ~0x8u;
    EXPECT_EQ(device_->SetListenOnlyMode(1), -11);
    EXPECT_TRUE(CommandsSent(Board()).empty());
}

TEST_F(PcanCommands, ARefusedRequestGivesMinus7AndLeavesTheRecord) {
    SetUpDevice();
    std::array<uint8_t, kRecordSize> record{};
    record[0] = kKindCommand;
    record[1] = kCmdQuery;
    record[2] = kQueryVersion;
    const auto before = record;
    // Without a match the very next request of any kind is refused. That works because the service
    // thread is idle here; a read of its own could otherwise use up the refusal.
    Board().RefuseRequest(1);
    EXPECT_EQ(device_->IOCtl(record.data(), record.size()), -7);
    EXPECT_EQ(record, before);
    // The next one is answered: the reply overwrites the record.
    EXPECT_EQ(device_->IOCtl(record.data(), record.size()), 0);
    EXPECT_EQ(record[3], 2);   // firmware major version
    EXPECT_EQ(device_->IOCtl(nullptr, 32), -5);
    // The array holds a single record, so a length of 641 must be turned down before that many
    // bytes are touched. A null buffer has its own code, -5.
    EXPECT_EQ(device_->IOCtl(record.data(), 641), -16);
}

TEST_F(PcanCommands, RefusedCommandsReturnMinus7) {
    SetUpDevice();
    Board().StopAnswering();
    EXPECT_EQ(device_->TermOn(), -7);
    EXPECT_EQ(device_->SetDeviceBErrQuota(3), -7);
    EXPECT_EQ(device_->BusOff(), -7);
    __deviceStatus status{};
    EXPECT_EQ(device_->GetDeviceStatus(&status), -7);
    // Answers resume before TearDown, so that the driver closes against a responsive board.
    Board().ResumeAnswering();
}

// ---- filter rules -----------------------------------------------------------

class PcanFilterRules : public PcanCommands {
protected:
    void SetUp() override {
        // The base creates the board and the device, which SetUpDevice then opens. Here the device
        // is open before the rules are added.
        PcanCommands::SetUp();
        SetUpDevice();
        device_->SetFilterRule(0x100, 0x1FF, const_cast<char*>("a"), 0, 0);
        device_->SetFilterRule(0x300, 0x3FF, const_cast<char*>("b"), 1, 0);
        device_->SetFilterRule(0x500, 0x5FF, const_cast<char*>("c"), 0, 0);
        // The last argument marks an extended-identifier rule. UpdateFilterRules(0) must leave it
        // out, which is why the tests expect four commands: the default and three standard rules.
        device_->SetFilterRule(0x10000, 0x20000, const_cast<char*>("ext"), 0, 1);
        // Drops whatever adding the rules sent, so that the tests see only UpdateFilterRules.
        Board().ClearLog();
    }
};

TEST_F(PcanFilterRules, DefaultRuleThenEveryStandardRule) {
    ASSERT_EQ(device_->UpdateFilterRules(0), 0);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 4u);
    const uint8_t mask = device_->info.defaultFilterMask;
    // Bytes 3 to 6 hold the first identifier and 7 to 10 the last, low byte first, with the action
    // in byte 11. The default rule spans 0 to 0x7FF and carries the default mask as its action.
    EXPECT_TRUE(RecordIs(sent[0], {0x10, 0x0A, 0x00, 0, 0, 0, 0, 0xFF, 0x07, 0, 0, mask, 0, 0, 0}));
    EXPECT_TRUE(RecordIs(sent[1], {0x10, 0x0A, 0x00, 0x00, 0x01, 0, 0, 0xFF, 0x01, 0, 0, 0, 0, 0, 0}));
    // Rule "b" is the only one with action 1: 0x300 becomes 00 03 00 00, 0x3FF becomes FF 03 00
    // 00, and byte 11 is 1.
    EXPECT_TRUE(RecordIs(sent[2], {0x10, 0x0A, 0x00, 0x00, 0x03, 0, 0, 0xFF, 0x03, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(RecordIs(sent[3], {0x10, 0x0A, 0x00, 0x00, 0x05, 0, 0, 0xFF, 0x05, 0, 0, 0, 0, 0, 0}));
    // The board counts the three ranges; the default rule is not among them.
    EXPECT_EQ(Board().FilterRuleCount(), 3u);
}

TEST_F(PcanFilterRules, AFailingCommandStopsTheRest) {
    // The default rule is the first filter command, so the second is rule "a". Rules "b" and "c"
    // must then never be sent.
    Board().RefuseRequest(2, {kIoctlSendRecord, 0x10, kCmdFilterRule});
    EXPECT_EQ(device_->UpdateFilterRules(0), -7);
    const auto entries = EntriesWithCode(Board(), kIoctlSendRecord);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].refused);
    EXPECT_TRUE(entries[1].refused);
}

TEST_F(PcanFilterRules, UsbFormIsBigEndianWithTheActionLast) {
    // The device type alone selects the record layout. It goes back to 0 straight after the
    // update, before the device is torn down.
    device_->deviceType = 7;
    ASSERT_EQ(device_->UpdateFilterRules(0), 0);
    device_->deviceType = 0;
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 4u);
    // Rule "b" again, high byte first: 0x300 is 00 00 03 00 and 0x3FF is 00 00 03 FF. Four zero
    // bytes follow, and the action 1 ends in byte 18 instead of byte 11.
    EXPECT_TRUE(RecordIs(sent[2], {0x10, 0x0A, 0x00, 0, 0, 0x03, 0x00, 0, 0, 0x03, 0xFF, 0, 0, 0, 0,
                                   0, 0, 0, 1}));
}

// ---- status -----------------------------------------------------------------

TEST_F(PcanCommands, GetDeviceStatusOfNullSendsNothing) {
    SetUpDevice();
    EXPECT_EQ(device_->GetDeviceStatus(nullptr), -5);
    EXPECT_TRUE(CommandsSent(Board()).empty());
}

TEST_F(PcanCommands, GetDeviceStatusQueriesAndDecodes) {
    SetUpDevice();
    ASSERT_EQ(device_->SetDeviceBErrQuota(9), 0);
    ASSERT_EQ(device_->BusOn(500, 0), 0);
    ASSERT_TRUE(Board().SetErrorCounters(50, 5));   // below the warning limit: no report
    Board().ClearLog();
    __deviceStatus status{};
    ASSERT_EQ(device_->GetDeviceStatus(&status), 0);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 1u);
    // The command byte 0x03 is shared with the version query; byte 2 tells them apart, 0x00 here
    // against 0x02 there.
    EXPECT_EQ(HeadOf(sent[0], 4), (Bytes{0x10, 0x03, 0x00, 0x02}));
    // The decoded controller values land in the driver's own fields, while the caller's structure
    // receives the bus state.
    EXPECT_EQ(Load(device_->rxerr), 50);
    EXPECT_EQ(Load(device_->txerr), 5);
    EXPECT_EQ(Load(device_->quota), 9u);
    EXPECT_EQ(Load(device_->srBit0), 0);    // on the bus
    EXPECT_EQ(Load(device_->srBit2), 1);    // transmit buffer free
    EXPECT_EQ(Load(device_->mrBit0), 0);    // not in reset mode
    EXPECT_EQ(status.busUnavailable, 0);
    ASSERT_EQ(device_->BusOff(), 0);
    // Bus reports are turned off in this fixture, so no report announces the change and the state
    // is queried again.
    ASSERT_EQ(device_->GetDeviceStatus(&status), 0);
    EXPECT_EQ(Load(device_->srBit0), 1);
    EXPECT_EQ(Load(device_->mrBit0), 1);
    EXPECT_EQ(status.busUnavailable, 1);
}

// ---- sending ----------------------------------------------------------------

TEST_F(PcanCommands, SendWithoutEchoSendsOneRecordAndDestroysTheRequest) {
    SetUpDevice();
    CCANRequest* request = ledger_.NewFilledFrame(0x123, 3);
    ASSERT_EQ(device_->Send(request), 0);
    EXPECT_EQ(ledger_.Destructions(request), 1u);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(RecordIs(sent[0], {0x01, 0x03, 0x00, 0x00, 0x23, 0x01, 0, 0, 0x11, 0x22, 0x33}));
    EXPECT_EQ(Load(device_->status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device_->status.sentStdBytes), 3u);
    EXPECT_EQ(Load(device_->status.sentExtMessages), 0u);
    EXPECT_EQ(Load(device_->status.reportedStdMessages), 0u);
}

TEST_F(PcanCommands, SendCountsMessagesAndBytesPerFormat) {
    SetUpDevice();
    ASSERT_EQ(device_->Send(ledger_.NewFilledFrame(0x1ABCDEF, 8, 1)), 0);
    ASSERT_EQ(device_->Send(ledger_.NewFilledFrame(0x1ABCDEF, 5, 1)), 0);
    ASSERT_EQ(device_->Send(ledger_.NewFilledFrame(0x7FF, 2)), 0);
    EXPECT_EQ(Load(device_->status.sentExtMessages), 2u);
    EXPECT_EQ(Load(device_->status.sentExtBytes), 13u);
    EXPECT_EQ(Load(device_->status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device_->status.sentStdBytes), 2u);
    const auto sent = CommandsSent(Board());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(HeadOf(sent[0], 8), (Bytes{0x01, 0x88, 0, 0, 0xEF, 0xCD, 0xAB, 0x01}));
}

TEST_F(PcanCommands, SendWithEchoDispatchesTheFrameAsTransmitted) {
    SetUpDevice(2);
    CCANRequest* request = ledger_.NewFilledFrame(0x321, 2);
    ASSERT_EQ(device_->Send(request), 0);
    EXPECT_EQ(ledger_.Destructions(request), 1u);   // declined by every hook, destroyed by the dispatcher
    const auto frames = device_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].direction, 2);
    EXPECT_EQ(frames[0].id, 0x321u);
    EXPECT_GT(frames[0].year, 2000);
    EXPECT_EQ(Load(device_->status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device_->status.reportedStdMessages), 1u);
    EXPECT_EQ(Load(device_->status.sentStdBytes), 2u);
    EXPECT_EQ(Load(device_->status.reportedStdBytes), 2u);
}

TEST_F(PcanCommands, AnEchoAHookKeepsBelongsToTheHook) {
    SetUpDevice(2);
    device_->Log().KeepRequests();
    ASSERT_EQ(device_->keptResult, 1);
    CCANRequest* request = ledger_.NewFilledFrame(0x321, 2);
    // The hook answers 1: it has the request, so Send reports it taken over
    // (0) rather than passing 1 on as an error the caller would clean up after.
    EXPECT_EQ(device_->Send(request), 0);
    EXPECT_EQ(ledger_.Destructions(request), 0u);
    device_.reset();   // the hook's requests go with it
    EXPECT_EQ(ledger_.Destructions(request), 1u);
}

TEST_F(PcanCommands, ARefusedFrameIsNeitherEchoedNorCountedAndStaysWithTheCaller) {
    SetUpDevice(2);
    Board().RefuseRequest(1, {kIoctlSendRecord, kKindMessage});
    CCANRequest* request = ledger_.NewFilledFrame(0x321, 2);
    EXPECT_EQ(device_->Send(request), -7);
    EXPECT_EQ(ledger_.Destructions(request), 0u);
    EXPECT_TRUE(device_->Frames().empty());
    EXPECT_EQ(Load(device_->status.sentStdMessages), 0u);
    EXPECT_EQ(Load(device_->status.reportedStdMessages), 0u);
    delete request;
}

TEST_F(PcanCommands, SendRefusesALengthAboveEight) {
    SetUpDevice(2);
    CCANRequest* request = ledger_.NewFilledFrame(0x100, 8);
    request->len = 9;
    EXPECT_EQ(device_->Send(request), -16);
    EXPECT_EQ(ledger_.Destructions(request), 0u);
    EXPECT_TRUE(CommandsSent(Board()).empty());
    EXPECT_EQ(Load(device_->status.sentStdMessages), 0u);
    delete request;
    EXPECT_EQ(device_->Send(nullptr), -5);
    EXPECT_TRUE(CommandsSent(Board()).empty());
}

TEST_F(PcanCommands, SendOnAClosedDeviceGivesMinus6) {
    CCANRequest* request = ledger_.NewFilledFrame(0x100, 1);
    EXPECT_EQ(device_->Send(request), -6);
    EXPECT_EQ(ledger_.Destructions(request), 0u);
    delete request;
}

// ---- the service thread -----------------------------------------------------

TEST_F(PcanCommands, FiftyWaitingRecordsAreReadAsTwentyTwentyAndTen) {
    SetUpDevice();
    std::vector<size_t> waitingAtFrame;
    device_->Log().SetFrameProbe([&](const FrameSeen&) { waitingAtFrame.push_back(Board().RecordsWaiting()); });
    std::vector<emu::CanFrame> frames(50);
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].id = uint32_t(0x100 + i);
        frames[i].dlc = 1;
        frames[i].data[0] = uint8_t(i);
    }
    Board().InjectFrames(frames);
    ASSERT_TRUE(device_->WaitForFrames(50));
    const auto received = device_->Frames();
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].id, 0x100 + i);
        EXPECT_EQ(received[i].direction, 1);
        EXPECT_EQ(received[i].data[0], i);
    }
    // Each batch is dispatched after it was read: 30 left during the first
    // twenty, 10 during the next twenty, none during the last ten.
    ASSERT_EQ(waitingAtFrame.size(), 50u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(waitingAtFrame[i], i < 20 ? 30u : i < 40 ? 10u : 0u) << i;
    // The reads ask for 20, then for as many as the last one gave.
    const auto reads = EntriesWithCode(Board(), kIoctlReadRecords);
    ASSERT_EQ(reads.size(), 3u);
    for (const auto& read : reads) {
        EXPECT_EQ(read.Count(), 20u);
        EXPECT_EQ(read.length, kReadBufferSize);
    }
    EXPECT_EQ(Load(device_->status.reportedStdMessages), 50u);
    EXPECT_EQ(Load(device_->status.reportedStdBytes), 50u);
}

TEST_F(PcanCommands, RecordsOfUnknownKindAreSkipped) {
    SetUpDevice();
    emu::PcanRecord unknown{};
    unknown[0] = 0x7E;
    // Queued ahead of the frame: if the unknown record stopped the read loop, the frame would not
    // arrive, and if it were dispatched as a frame, it would take index 0.
    Board().QueueRecord(unknown);
    std::vector<emu::CanFrame> frames(1);
    frames[0].id = 0x42;
    Board().InjectFrames(frames);
    ASSERT_TRUE(device_->WaitForFrames(1));
    EXPECT_EQ(device_->Frames()[0].id, 0x42u);
}

}  // namespace
}  // namespace qbx::test
