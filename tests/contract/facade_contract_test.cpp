// Facade-level behaviours that every driver kind shows over its emulated board:
// setup, bus on, sending with and without echo, receiving, status counters,
// error reports, filter rules, ownership of kept requests and destruction while
// frames arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include "contract/contract_fixture.h"

namespace contract {
namespace {

// Exercises the public facade once per kind in Kinds, checking return codes, hook calls and status
// counters against each other. A typical test arranges frames in the rig, starts the facade
// (Setup, optional rules, then BusOn), calls Deliver and waits on the recorder that the facade's
// hooks fill. Frames are arranged before Start and delivered after it, and the waits go by what
// was recorded, since frames arrive on the driver's thread. Where kinds differ, constants on
// TypeParam pick the expected value. The closing test stands apart: it uses a plain CCANDevice
// whose name matches no driver.
constexpr uint8_t kBusErrorCode = 16;
constexpr uint8_t kSja1000 = 2;

template <class Kind>
class FacadeContract : public ContractTest<Kind> {};
TYPED_TEST_SUITE(FacadeContract, Kinds, KindNames);

// ---- behaviours -----------------------------------------------------------------

TYPED_TEST(FacadeContract, SetupThenBusOnSucceed) {
    RecordingFacade& facade = this->Make();
    ASSERT_NE(facade.driver, nullptr);
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    uint8_t byte = 1;
    EXPECT_EQ(facade.Send(0x100, 1, &byte), QBX_E_BUS_UNAVAILABLE);   // bus still off
    ASSERT_EQ(facade.BusOn(500, 0), QBX_OK);
    // BusOn returning QBX_OK is not taken as proof that the status already shows the bus as
    // available, so the test waits for the flag before it takes the snapshot below.
    ASSERT_TRUE(this->recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(facade) == 0; }));
    const __deviceStatus status = this->Status();
    EXPECT_EQ(status.busUnavailable, 0);
    // One sum covers the four message counters. Zero means that the Send refused above was not
    // counted as sent, and that nothing was reported on an idle bus.
    EXPECT_EQ(status.reportedStdMessages + status.reportedExtMessages + status.sentStdMessages +
                  status.sentExtMessages,
              0u);
    EXPECT_TRUE(this->recorder_->Frames().empty());
}

// Sends through three overloads: the short one for standard frames, the long one with id, ext,
// rtr, len and data, and the one that takes a request. Together they must count 2 standard frames
// with 3 + 2 = 5 bytes and 1 extended frame with 8 bytes, or zeros for a kind that does not count
// sent frames.
TYPED_TEST(FacadeContract, SendWithoutEchoReturnsZeroAndCountsAsSent) {
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    RecordingFacade& facade = *this->facade_;
    uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(facade.Send(0x123, 3, data), QBX_OK);
    ASSERT_EQ(facade.Send(0x1ABCDE, 1, 0, 8, data), QBX_OK);
    // A Send that returns QBX_OK takes over the request, so nothing here deletes it. Its two data
    // bytes start at data + 4, which is why the bus must show 0x01, 0x02 and not 0xDE, 0xAD.
    ASSERT_EQ(facade.Send(new CCANRequest(0, 0x321, 0, 2, data + 4, 0)), QBX_OK);
    EXPECT_TRUE(this->recorder_->Frames().empty()) << "no echo without setup flag 0x2";

    const __deviceStatus status = this->Status();
    const bool counts = TypeParam::kCountsSentFrames;
    EXPECT_EQ(status.sentStdMessages, counts ? 2u : 0u);
    EXPECT_EQ(status.sentStdBytes, counts ? 5u : 0u);
    EXPECT_EQ(status.sentExtMessages, counts ? 1u : 0u);
    EXPECT_EQ(status.sentExtBytes, counts ? 8u : 0u);
    EXPECT_EQ(status.reportedStdMessages + status.reportedExtMessages, 0u);

    if (TypeParam::kSentFramesReachTheBus) {
        // The frames are compared by position, so this also pins that the bus carries them in the
        // order of the three Sends, whichever overload was used.
        ASSERT_TRUE(this->rig_.WaitForBusFrames(3));
        const Frames onBus = this->rig_.BusFrames();
        EXPECT_EQ(onBus[0], MakeFrame(0x123, {0xDE, 0xAD, 0xBE}));
        EXPECT_EQ(onBus[1], MakeFrame(0x1ABCDE, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}, true));
        EXPECT_EQ(onBus[2], MakeFrame(0x321, {0x01, 0x02}));
    }
}

// Clock times taken before and after Send bracket the echo's stamp. The two seconds of slack on
// both sides absorb rounding and small differences between the clock behind the stamp and time(),
// while a stale or zero stamp still fails.
TYPED_TEST(FacadeContract, EchoReachesOnMessageAsTransmittedWithACurrentStamp) {
    ASSERT_NO_FATAL_FAILURE(this->Start(QBX_SETUP_ECHO));
    uint8_t data[2] = {0x55, 0xAA};
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(this->facade_->Send(0x321, 2, data), QBX_OK);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(this->recorder_->WaitForFrames(1));

    const std::vector<FrameSeen> frames = this->recorder_->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].direction, QBX_DIRECTION_TX);
    EXPECT_TRUE(SameFrame(frames[0], MakeFrame(0x321, {0x55, 0xAA})));
    EXPECT_GE(StampTime(frames[0]), before - 2);
    EXPECT_LE(StampTime(frames[0]), after + 2);
    EXPECT_GE(frames[0].millisecond, 0);
    EXPECT_LT(frames[0].millisecond, 1000);

    const __deviceStatus status = this->Status();
    // An echo counts as a reported frame although its direction is TX. The sent counter moves
    // separately, and only for a kind that counts sent frames, so one Send can show up in both.
    EXPECT_EQ(status.reportedStdMessages, 1u);
    EXPECT_EQ(status.reportedStdBytes, 2u);
    EXPECT_EQ(status.sentStdMessages, TypeParam::kCountsSentFrames ? 1u : 0u);
    if (TypeParam::kSentFramesReachTheBus) {
        ASSERT_TRUE(this->rig_.WaitForBusFrames(1));
        EXPECT_EQ(this->rig_.BusFrames()[0], MakeFrame(0x321, {0x55, 0xAA}));
    }
}

TYPED_TEST(FacadeContract, AFrameFromTheBusArrivesIntact) {
    // The four frames cover the shapes that are easy to get wrong: a short standard frame, an
    // extended one with all 8 bytes, a remote frame whose length is 2 although it carries no data,
    // and an empty frame with the highest standard id.
    const Frames sent = {
        MakeFrame(0x123, {0x11, 0x22, 0x33}),
        MakeFrame(0x1ABCDE12, {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}, true),
        MakeFrame(0x055, {}, false, true, 2),   // remote frame asking for 2 bytes
        MakeFrame(0x7FF, {}),
    };
    this->rig_.ArrangeOnce(sent);
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    this->rig_.Deliver();
    ASSERT_TRUE(this->recorder_->WaitForFrames(sent.size()));
    const std::vector<FrameSeen> frames = this->recorder_->Frames();
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(SameFrame(frames[i], sent[i])) << "frame " << i;
        EXPECT_EQ(frames[i].direction, QBX_DIRECTION_RX) << "frame " << i;
        EXPECT_TRUE(frames[i].dataIsOwnArea) << "frame " << i;
    }
}

// Mixes received and sent traffic so that a frame counted on the wrong side shows up. The incoming
// list gives 4 standard frames with 1 + 8 + 0 + 2 = 11 bytes, the remote frame counting with its
// requested length, and 2 extended frames with 4 + 8 = 12 bytes. The sent side gives 3 + 5 = 8
// standard bytes and 7 extended ones.
TYPED_TEST(FacadeContract, StatusCountersAgreeWithTheTraffic) {
    const Frames incoming = {
        MakeFrame(0x010, {1}),
        MakeFrame(0x011, {1, 2, 3, 4, 5, 6, 7, 8}),
        MakeFrame(0x012, {}),
        MakeFrame(0x013, {}, false, true, 2),
        MakeFrame(0x10000, {1, 2, 3, 4}, true),
        MakeFrame(0x10001, {1, 2, 3, 4, 5, 6, 7, 8}, true),
    };
    this->rig_.ArrangeOnce(incoming);
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    this->rig_.Deliver();
    uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(this->facade_->Send(0x200, 3, data), QBX_OK);
    ASSERT_EQ(this->facade_->Send(0x201, 5, data), QBX_OK);
    ASSERT_EQ(this->facade_->Send(0x20000, 1, 0, 7, data), QBX_OK);
    ASSERT_TRUE(this->recorder_->WaitForFrames(incoming.size()));

    const __deviceStatus status = this->Status();
    const Totals want = Sum(incoming, [](const qbx::emu::CanFrame& f) { return f.dlc; });
    const Totals seen = Sum(this->recorder_->Frames(), [](const FrameSeen& f) { return f.len; });
    // The counters must match both what the rig was given and what the hooks saw. Checking both
    // tells a frame that was lost on the way from one that was delivered but miscounted.
    for (const Totals& t : {want, seen}) {
        EXPECT_EQ(status.reportedStdMessages, t.stdMessages);
        EXPECT_EQ(status.reportedStdBytes, t.stdBytes);
        EXPECT_EQ(status.reportedExtMessages, t.extMessages);
        EXPECT_EQ(status.reportedExtBytes, t.extBytes);
    }
    const bool counts = TypeParam::kCountsSentFrames;
    EXPECT_EQ(status.sentStdMessages, counts ? 2u : 0u);
    EXPECT_EQ(status.sentStdBytes, counts ? 8u : 0u);
    EXPECT_EQ(status.sentExtMessages, counts ? 1u : 0u);
    EXPECT_EQ(status.sentExtBytes, counts ? 7u : 0u);
    EXPECT_EQ(status.busUnavailable, 0);
}

TYPED_TEST(FacadeContract, AnErrorReportReachesOnErrorAfterTheDriverRecordedIt) {
    this->rig_.ArrangeStream({MakeFrame(0x700, {1})});
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    ASSERT_EQ(this->facade_->SetDeviceBErrQuota(5), QBX_OK);
    this->rig_.Deliver();
    ASSERT_TRUE(this->rig_.CauseBusError());
    // Other error reports may come first, so the wait looks for the bus error code among the
    // recorded reports instead of stopping at the first one.
    ASSERT_TRUE(this->recorder_->WaitUntil([](const Recorder& r) {
        for (const ErrorSeen& e : r.ErrorsLocked())
            if (e.data[0] == kBusErrorCode) return true;
        return false;
    })) << "no bus error report arrived";

    for (const ErrorSeen& e : this->recorder_->Errors()) {
        // This check applies to each recorded report, whatever its code. Kinds either repeat the
        // code as the subtype or use subtype 1 throughout; data byte 0 holds the code in both
        // cases.
        if (TypeParam::kErrorCodeIsSubType) {
            EXPECT_EQ(e.data[0], e.subType) << "the error code stands in data byte 0";
        } else {
            EXPECT_EQ(e.subType, 1) << "the error code stands in data byte 0 only";
        }
        if (e.data[0] != kBusErrorCode) continue;
        EXPECT_EQ(e.data[1], kSja1000);
        const DriverBlock& d = e.driver;
        ASSERT_TRUE(d.read);
        EXPECT_EQ(d.controllerType, e.data[1]);
        // The arrays hold the register bits from high to low: sr[0] is bit 4 of data byte 2 and
        // sr[4] is bit 0. A byte of 0x11 gives sr = 1, 0, 0, 0, 1, and busUnavailable, which must
        // equal sr[4], is then 1. The mr array does the same with the 8 bits of data byte 3.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.sr[i], (e.data[2] >> (4 - i)) & 1) << "srBit" << 4 - i;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d.mr[i], (e.data[3] >> (7 - i)) & 1) << "mrBit" << 7 - i;
        EXPECT_EQ(d.rxerr, e.data[4]);
        EXPECT_EQ(d.txerr, e.data[5]);
        EXPECT_EQ(d.busUnavailable, d.sr[4]) << "busUnavailable follows srBit0";
    }
}

TYPED_TEST(FacadeContract, AStandardRuleWithDefaultMaskOneKeepsItsRangeOut) {
    // Rule 0x100..0x200: 0x100 and 0x1FF are inside, 0x0FF and 0x200 outside;
    // 0x300 closes each round.
    this->rig_.ArrangeStream({MakeFrame(0x100, {1}), MakeFrame(0x0FF, {2}), MakeFrame(0x1FF, {3}),
                              MakeFrame(0x200, {4}), MakeFrame(0x300, {5})});
    ASSERT_NO_FATAL_FAILURE(this->Start(0, [](RecordingFacade& facade) {
        EXPECT_EQ(facade.GetDefaultFilterMask(), 1);
        // QBX_DECLINED is the expected answer here although the rule is stored, as the lookup on
        // the next line shows. Do not read it as a failed call.
        EXPECT_EQ(facade.SetFilterRule(0x100, 0x200, const_cast<char*>("keep out"), 0, 0), QBX_DECLINED);
        ASSERT_NE(facade.GetFirstFilterRule(0), nullptr);
    }));
    this->rig_.Deliver();
    constexpr size_t kRounds = 3;
    ASSERT_TRUE(this->recorder_->WaitUntil([](const Recorder& r) {
        return CountId(r.FramesLocked(), 0x300) >= kRounds;
    }));
    const std::vector<FrameSeen> frames = this->recorder_->Frames();
    // Recording may begin in the middle of a round, but between the first and the third 0x300 lie
    // two whole rounds, hence kRounds - 1. The upper bound of the rule is exclusive, so 0x200 must
    // pass like 0x0FF.
    EXPECT_GE(CountId(frames, 0x0FF), kRounds - 1);
    EXPECT_GE(CountId(frames, 0x200), kRounds - 1);
    for (const FrameSeen& f : frames) {
        EXPECT_FALSE(f.id >= 0x100 && f.id < 0x200) << std::hex << "0x" << f.id << " passed";
    }
}

TYPED_TEST(FacadeContract, AHookThatKeepsARequestOwnsIt) {
    const Frames sent = {MakeFrame(0x101, {0xA1}), MakeFrame(0x102, {0xB1, 0xB2}),
                         MakeFrame(0x103, {0xC1, 0xC2, 0xC3})};
    this->rig_.ArrangeOnce(sent);
    // Switched on before Start, so that the very first frame is already kept by the hook.
    this->recorder_->KeepRequests();
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    this->rig_.Deliver();
    ASSERT_TRUE(this->recorder_->WaitForFrames(sent.size()));
    EXPECT_EQ(this->Status().reportedStdMessages, sent.size()) << "kept frames are counted too";

    // The requests belong to the application: valid after the facade is gone.
    this->facade_.reset();
    std::vector<std::unique_ptr<CCANRequest>> kept = this->recorder_->TakeKept();
    ASSERT_GE(kept.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        CCANRequest& r = *kept[i];
        EXPECT_EQ(r.type, QBX_REQUEST_CAN);
        EXPECT_EQ(r.id, sent[i].id);
        EXPECT_EQ(r.len, sent[i].dlc);
        EXPECT_EQ(r.data, r.dataArea);
        // Compares the last data byte, which needs a length of at least 1. An empty frame added to
        // the list above would index before the array.
        EXPECT_EQ(r.dataArea[r.len - 1], sent[i].data[r.len - 1]);
        EXPECT_EQ(r.direction, QBX_DIRECTION_RX);
        const char* line = r.ToString(0, QBX_FORMAT_HEX);
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line[0], '\0');
    }
}   // the kept requests are destroyed here, by their owner

TYPED_TEST(FacadeContract, DestroyingTheFacadeWhileFramesArriveIsClean) {
    this->rig_.ArrangeStream({MakeFrame(0x401, {1}), MakeFrame(0x402, {2, 2}),
                              MakeFrame(0x403, {3, 3, 3}), MakeFrame(0x1404, {4}, true)});
    constexpr int kRounds = 3;
    constexpr size_t kFramesPerRound = 40;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(this->Start(0));
        this->rig_.Deliver();
        // The recorder lives on across rounds, so its count keeps growing. Each round waits for 40
        // frames beyond those already recorded; in round two a plain 40 would be met at once by
        // the frames of round one.
        const size_t before = this->recorder_->Frames().size();
        ASSERT_TRUE(this->recorder_->WaitForFrames(before + kFramesPerRound)) << "round " << round;
        this->facade_.reset();   // frames still arrive while it goes
        EXPECT_TRUE(this->recorder_->StaysQuiet()) << "a hook ran after destruction, round " << round;
    }
    this->rig_.StopStream();
}

TYPED_TEST(FacadeContract, AHookThatDestroysItsOwnFacadeIsClean) {
    this->rig_.ArrangeStream({MakeFrame(0x501, {1}), MakeFrame(0x502, {2}), MakeFrame(0x503, {3})});
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // The action is stored in the recorder and captures it by raw pointer, so the recorder does
    // not own itself. The fixture keeps it alive, which makes Mark valid after the delete; self
    // must not be touched from then on.
    Recorder* recorder = this->recorder_.get();
    this->recorder_->SetAction([fired, recorder](RecordingFacade* self, const FrameSeen&) {
        if (fired->exchange(true)) return;
        delete self;   // on the driver's thread, inside the hook
        recorder->Mark();
    });
    // Held by a raw pointer and not in facade_, because the hook deletes it and a second owner
    // would destroy it again.
    auto* doomed = new RecordingFacade(this->rig_.DeviceName(), this->recorder_);
    ASSERT_NO_FATAL_FAILURE(this->Start(*doomed, 0));
    this->rig_.Deliver();
    // The mark is set once the delete has returned, so this wait also fails if the destructor
    // hangs on the driver's own thread.
    ASSERT_TRUE(this->recorder_->WaitUntil([](const Recorder& r) { return r.MarkedLocked(); }));
    EXPECT_TRUE(this->recorder_->StaysQuiet()) << "a hook ran after the facade destroyed itself";

    // The device was released: a new facade of the same name works.
    this->recorder_->SetAction(nullptr);
    ASSERT_NO_FATAL_FAILURE(this->Start(0));
    this->rig_.Deliver();
    const size_t before = this->recorder_->Frames().size();
    EXPECT_TRUE(this->recorder_->WaitForFrames(before + 3));
}

// ---- a name no driver matches -------------------------------------------------

TEST(FacadeWithoutDriver, AnUnknownNameAnswersMinusSixEverywhere) {
    CCANDevice facade(const_cast<char*>("nodriver7"));
    EXPECT_EQ(facade.driver, nullptr);
    EXPECT_EQ(facade.deviceType, 0);
    uint8_t data[2] = {1, 2};
    // A recognisable start value: it must still be there after GetDeviceCaps is refused, which
    // shows that the output was left alone.
    unsigned long caps = 0x77;
    __deviceStatus status{};
    __deviceInfo info{};
    // The calls in the braces run from left to right, and a failure names the index counted from
    // 0: operation 2 is BusOn, operation 6 is Reset.
    const long results[] = {
        facade.Setup(0), facade.Setup(QBX_SETUP_ECHO), facade.BusOn(500, 0), facade.BusOff(),
        facade.TermOn(), facade.TermOff(), facade.Reset(), facade.SetListenOnlyMode(1),
        facade.Send(0x100, 2, data), facade.Send(0x100, 0, 0, 2, data), facade.Send(0x100, 1, 2, -1),
        facade.SetFilterRule(1, 2, const_cast<char*>("r"), 0, 0), facade.DeleteFilterRule(1, 2, 0),
        facade.DeleteFilterRule(nullptr, 0), facade.SetDefaultFilterMask(0),
        facade.AddAutoBaudItem(500, 1, 0), facade.DeleteAutoBaudItems(),
        facade.RunActiveAutoDetection(), facade.RunPassiveAutoDetection(),
        facade.StopAutoDetection(), facade.GetDeviceStatus(&status), facade.GetDeviceInfo(&info),
        facade.GetDeviceCaps(&caps),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        EXPECT_EQ(results[i], QBX_E_NOT_OPEN) << "operation " << i;
    }
    CCANRequest* request = new CCANRequest(0, 0x100, 0, 2, data, 0);
    EXPECT_EQ(facade.Send(request), QBX_E_NOT_OPEN);
    delete request;   // not taken: still the caller's
    EXPECT_EQ(caps, 0x77u);
    // The documented exceptions.
    EXPECT_EQ(facade.SetDeviceBErrQuota(5), QBX_OK);
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 250);
    EXPECT_EQ(facade.GetDefaultFilterMask(), 0);
    EXPECT_EQ(facade.GetFirstFilterRule(0), nullptr);
    EXPECT_EQ(facade.GetAutoBaudHeadItem(), nullptr);
}

}  // namespace
}  // namespace contract
