// The SocketCAN controller's pure mappings, on every machine: bus-timing
// registers to bit rate and sample point, error frames to the board's state
// and bus errors, acceptance rules to kernel CAN filters.
#include <gtest/gtest.h>

#include <vector>

#include "host/socketcan_layout.h"
#include "host/socketcan_mapping.h"

namespace qbx::host {
namespace {

namespace sc = socketcan;
namespace sja = board::sja1000;

// ---- bit rate ------------------------------------------------------------------

struct RateRow {
    // The low byte is BTR0 and the high byte BTR1, so 0x1C01 means BTR0 0x01 and BTR1 0x1C.
    uint16_t macro;
    uint32_t bitRate;
    // In tenths of a percent: 875 is 87.5 %.
    uint32_t samplePoint;
};

class RateOfMacro : public ::testing::TestWithParam<RateRow> {};

TEST_P(RateOfMacro, GivesTheRateAndSamplePointOfTheSja1000Clock) {
    const RateSetting rate = RateOf(board::BitTiming::FromMacro(GetParam().macro));
    EXPECT_EQ(rate.bitRate, GetParam().bitRate);
    EXPECT_EQ(rate.samplePoint, GetParam().samplePoint);
}

// Worked through for 0x2F04: BTR1 0x2F gives 16 quanta before the sample point and 3 after it,
// with the sync quantum 20 in all, so the sample lies at 17/20 = 850. BTR0 0x04 divides the 8 MHz
// quantum clock by 5, and 8000000 / 5 / 20 = 80000 bit/s. In 0x7FBF the top two bits of BTR0 are
// the jump width, which does not affect the rate.
INSTANTIATE_TEST_SUITE_P(Macros, RateOfMacro,
                         ::testing::Values(RateRow{0x1400, 1000000, 750},   // 8 quanta
                                           RateRow{0x1C00, 500000, 875},    // 16 quanta
                                           RateRow{0x1C01, 250000, 875},    // BRP 1
                                           RateRow{0x1C03, 125000, 875},
                                           RateRow{0x2F04, 80000, 850},     // 20 quanta, BRP 4
                                           RateRow{0x7FBF, 5000, 680}));    // 25 quanta, BRP 63

// The tolerance is 1/200 of the rate and includes its ends: for 500000 that is 2500 either way, so
// 497500 still matches and 497499 does not.
TEST(RatesMatch, AllowsTheKernelsRoundingOnly) {
    EXPECT_TRUE(RatesMatch(500000, 500000));
    EXPECT_TRUE(RatesMatch(500000, 497500));    // 1/200 below
    EXPECT_TRUE(RatesMatch(500000, 502500));    // 1/200 above
    EXPECT_FALSE(RatesMatch(500000, 497499));
    EXPECT_FALSE(RatesMatch(500000, 250000));
}

// ---- error frames --------------------------------------------------------------

constexpr uint8_t kStateBits =
    sja::kSrBusOff | sja::kSrErrorWarning | sja::kSrErrorPassive | sja::kSrOffBus;

// The counters are nonzero and differ from each other, so a row can tell unchanged counters from
// cleared or swapped ones.
ControllerState OnBus(ControllerState::Level level = ControllerState::kActive, bool busOff = false) {
    ControllerState s;
    s.started = true;
    s.level = level;
    s.busOff = busOff;
    s.rxerr = 9;
    s.txerr = 130;
    return s;
}

struct ErrorRow {
    const char* name;
    ControllerState before;
    uint32_t classes;
    // Only the leading bytes need listing; the test pads the rest with zeros.
    std::vector<uint8_t> data;
    uint8_t stateBits;          // sr state bits after
    bool stateChanged;
    // In the order they are reported; empty when the frame is no bus error.
    std::vector<uint8_t> ecc;   // bus errors reported
    bool overrun;
    // Negative compares with the counter in `before`. CountersWithWarning expects the transmit
    // count from data[6] (100) and the receive count from data[7] (7); a restart expects both to
    // be 0.
    int rxerr;                  // -1: unchanged
    int txerr;
};

class ErrorFrame : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorFrame, BecomesTheBoardsStateAndBusErrors) {
    const ErrorRow& row = GetParam();
    std::vector<uint8_t> data = row.data;
    // ApplyErrorFrame gets a bare pointer without a length, so it is given the full eight data
    // bytes of a CAN error frame even where a row lists fewer.
    data.resize(8);
    const ErrorFrameEffect effect = ApplyErrorFrame(row.before, row.classes, data.data());
    const board::ControllerStatus status = effect.after.Status();
    EXPECT_EQ(status.sr & kStateBits, row.stateBits);
    EXPECT_EQ(effect.stateChanged, row.stateChanged);
    // Must be fatal: the loop below indexes effect.ecc by the row's count, which is only
    // meaningful once both counts agree.
    ASSERT_EQ(effect.busErrors, int(row.ecc.size()));
    for (size_t i = 0; i < row.ecc.size(); ++i) EXPECT_EQ(effect.ecc[i], row.ecc[i]) << i;
    EXPECT_EQ(effect.overrun, row.overrun);
    EXPECT_EQ(status.rxerr, row.rxerr < 0 ? row.before.rxerr : row.rxerr);
    EXPECT_EQ(status.txerr, row.txerr < 0 ? row.before.txerr : row.txerr);
}

const uint8_t kWarn = sja::kSrErrorWarning;
const uint8_t kPassive = sja::kSrErrorWarning | sja::kSrErrorPassive;
// Bus off keeps the warning bit but not the passive bit, even when the level before was passive,
// as in the BusOff row.
const uint8_t kBusOff = sja::kSrBusOff | sja::kSrErrorWarning | sja::kSrOffBus;

// The expected ecc bytes have the layout of the SJA1000 error code capture register: error type in
// bits 7 and 6 (0 bit, 1 form, 2 stuff, 3 other), 0x20 when receiving, position in the low five
// bits. A stuff error while receiving at 0x02 gives 0x80 | 0x20 | 0x02 = 0xA2; a form error at
// 0x18 gives 0x40 | 0x20 | 0x18 = 0x78. A missing acknowledge is seen by the sender, so it has no
// 0x20: 0xC0 | 0x19 = 0xD9. Protocol and bus error classes together yield one record, protocol and
// no-acknowledge two.
INSTANTIATE_TEST_SUITE_P(
    Classes, ErrorFrame,
    ::testing::Values(
        ErrorRow{"RxWarning", OnBus(), sc::kErrController, {0, sc::kCtrlRxWarning}, kWarn, true, {}, false, -1, -1},
        ErrorRow{"TxPassive", OnBus(ControllerState::kWarning), sc::kErrController,
                 {0, sc::kCtrlTxPassive}, kPassive, true, {}, false, -1, -1},
        ErrorRow{"BackToActive", OnBus(ControllerState::kPassive), sc::kErrController,
                 {0, sc::kCtrlActive}, 0, true, {}, false, -1, -1},
        ErrorRow{"BusOff", OnBus(ControllerState::kPassive), sc::kErrBusOff, {}, kBusOff, true, {}, false, -1, -1},
        ErrorRow{"Restarted", OnBus(ControllerState::kPassive, true), sc::kErrRestarted, {}, 0, true, {}, false, 0, 0},
        ErrorRow{"StuffErrorReceivingId", OnBus(), sc::kErrProtocol | sc::kErrBusError,
                 {0, 0, sc::kProtStuff, 0x02}, 0, false, {0xA2}, false, -1, -1},
        ErrorRow{"BitErrorSendingAckDelimiter", OnBus(), sc::kErrProtocol,
                 {0, 0, uint8_t(sc::kProtBit0 | sc::kProtTx), 0x1B}, 0, false, {0x1B}, false, -1, -1},
        ErrorRow{"FormErrorInCrcDelimiter", OnBus(), sc::kErrProtocol,
                 {0, 0, sc::kProtForm, 0x18}, 0, false, {0x78}, false, -1, -1},
        ErrorRow{"UnspecifiedProtocolError", OnBus(), sc::kErrProtocol,
                 {0, 0, 0, 0}, 0, false, {0xE0}, false, -1, -1},
        ErrorRow{"NoAcknowledge", OnBus(), sc::kErrNoAck, {}, 0, false, {0xD9}, false, -1, -1},
        ErrorRow{"BusErrorWithoutDetails", OnBus(), sc::kErrBusError, {}, 0, false, {0xC0}, false, -1, -1},
        ErrorRow{"ProtocolErrorAndNoAck", OnBus(), sc::kErrProtocol | sc::kErrNoAck,
                 {0, 0, sc::kProtBit1, 0x0A}, 0, false, {0x2A, 0xD9}, false, -1, -1},
        ErrorRow{"CountersWithWarning", OnBus(), sc::kErrController | sc::kErrCounters,
                 {0, sc::kCtrlTxWarning, 0, 0, 0, 0, 100, 7}, kWarn, true, {}, false, 7, 100},
        ErrorRow{"ReceiveOverflow", OnBus(), sc::kErrController, {0, sc::kCtrlRxOverflow}, 0, false, {}, true, -1, -1},
        ErrorRow{"LostArbitrationIsNoError", OnBus(), sc::kErrLostArbitration, {5}, 0, false, {}, false, -1, -1},
        ErrorRow{"TransmitTimeoutIsNoRecord", OnBus(), sc::kErrTxTimeout, {}, 0, false, {}, false, -1, -1}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return info.param.name; });

TEST(ControllerStateStatus, OffTheBusWhenStoppedOrBusOff) {
    // A default state is stopped, which shows as reset mode and off the bus at once.
    ControllerState s;
    EXPECT_EQ(s.Status().sr & sja::kSrOffBus, sja::kSrOffBus);
    EXPECT_EQ(s.Status().mr & sja::kMrResetMode, sja::kMrResetMode);
    s.started = true;
    s.listenOnly = true;
    EXPECT_EQ(s.Status().sr & sja::kSrOffBus, 0);
    // Compares the whole register, so this also proves that starting cleared the reset mode bit.
    EXPECT_EQ(s.Status().mr, sja::kMrListenOnly);
    s.busOff = true;
    EXPECT_EQ(s.Status().sr & sja::kSrOffBus, sja::kSrOffBus);
}

// ---- filters -------------------------------------------------------------------

struct RuleSpec {
    // `upper` is exclusive for an added range: {0x101, 0x104} covers 0x101 to 0x103. Only action 1
    // accepts; another value, such as 7, rejects.
    uint32_t lower, upper, action;
};

struct FilterRow {
    const char* name;
    std::vector<RuleSpec> rules;   // in load order; the default rule may come first
    bool passAll;
    // Counts one filter that lets extended frames through, so rejecting all standard ids still
    // takes 1.
    size_t filters;                // kernel filters when not passAll
};

// Order matters, because a later rule overrides an earlier one where they overlap.
board::AcceptanceRules Load(const std::vector<RuleSpec>& specs) {
    board::AcceptanceRules rules;
    for (const RuleSpec& r : specs) rules.Add(r.lower, r.upper, r.action);
    return rules;
}

board::CanFrame Frame(uint32_t id, bool ext, bool rtr) {
    board::CanFrame f;
    f.id = id;
    f.ext = ext;
    f.rtr = rtr;
    return f;
}

class KernelFilters : public ::testing::TestWithParam<FilterRow> {};

TEST_P(KernelFilters, PassExactlyWhatTheRulesAccept) {
    const board::AcceptanceRules rules = Load(GetParam().rules);
    const KernelFilterSet set = KernelFiltersFor(rules);
    EXPECT_EQ(set.passAll, GetParam().passAll);
    if (!set.passAll) {
        EXPECT_EQ(set.filters.size(), GetParam().filters);
    }
    // Walks all 2048 standard ids, as data and as remote frames, so a wrong mask at a block's edge
    // cannot slip by. The first mismatch ends the test.
    for (uint32_t id = 0; id <= sc::kStandardIdMask; ++id) {
        for (bool rtr : {false, true}) {
            const board::CanFrame f = Frame(id, false, rtr);
            ASSERT_EQ(KernelPasses(set, f), rules.Accepts(f)) << std::hex << "0x" << id << " rtr " << rtr;
        }
    }
    // Some of these values are also valid standard ids, which shows that a standard filter does
    // not catch an extended frame with the same number.
    for (uint32_t id : {0u, 0x100u, 0x7FFu, 0x12345u, 0x1FFFFFFFu}) {
        EXPECT_TRUE(KernelPasses(set, Frame(id, true, false))) << "extended frames always pass";
    }
}

// A filter covers a power-of-two block aligned to its size. UnalignedRange accepts 0x101 to 0x103,
// which splits into 0x101 alone and the pair 0x102-0x103; with the filter for extended frames that
// makes 3. HoleInTheMiddle leaves 0x000-0x0FF, 0x200-0x3FF and 0x400-0x7FF, so 4 in total.
INSTANTIATE_TEST_SUITE_P(
    RuleSets, KernelFilters,
    ::testing::Values(
        FilterRow{"NoRules", {}, true, 0},
        FilterRow{"DefaultAcceptsAll", {{0, 0x7FF, 1}}, true, 0},
        FilterRow{"DefaultRejectsAll", {{0, 0x7FF, 0}}, false, 1},
        FilterRow{"OneAlignedBlock", {{0, 0x7FF, 0}, {0x100, 0x200, 1}}, false, 2},
        FilterRow{"UnalignedRange", {{0, 0x7FF, 0}, {0x101, 0x104, 1}}, false, 3},
        FilterRow{"HoleInTheMiddle", {{0, 0x7FF, 1}, {0x100, 0x200, 0}}, false, 4},
        FilterRow{"LastRuleDecides", {{0, 0x7FF, 0}, {0x100, 0x300, 1}, {0x180, 0x200, 0}}, false, 3},
        FilterRow{"UpperBeyondStandard", {{0, 0x7FF, 0}, {0x700, 0x9000, 1}}, false, 2},
        FilterRow{"ActionOtherThanOneRejects", {{0, 0x7FF, 1}, {0x10, 0x20, 7}}, false, 8}),
    [](const ::testing::TestParamInfo<FilterRow>& info) { return info.param.name; });

TEST(KernelFilters, TooManyBlocksLeaveTheFilteringToTheBoard) {
    board::AcceptanceRules rules;
    rules.Add(0, 0x7FF, 0);
    // Taking every second id keeps neighbours from merging into larger blocks, so each id costs a
    // filter of its own.
    for (uint32_t id = 0; id < 0x200; id += 2) rules.Add(id, id + 1, 1);   // 256 single ids
    const KernelFilterSet set = KernelFiltersFor(rules);
    EXPECT_TRUE(set.passAll);
    // The second argument raises the limit on the number of filters; the same rules then fit as
    // 256 ids plus the filter for extended frames.
    const KernelFilterSet wide = KernelFiltersFor(rules, 1000);
    EXPECT_FALSE(wide.passAll);
    EXPECT_EQ(wide.filters.size(), 257u);
}

}  // namespace
}  // namespace qbx::host
