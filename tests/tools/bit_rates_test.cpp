// The bit-rate options: rates with and without suffixes, register pairs, and
// what a macro gives or why it gives no timing.
#include <gtest/gtest.h>

#include <string>

#include "bit_rates.h"
#include "interface_rate.h"
#include "core/bit_timing.h"

namespace {

using qbx::tool::CheckMacro;
using qbx::tool::MacroRateNote;
using qbx::tool::ParseBitRate;
using qbx::tool::ParseBusTimingPair;
using qbx::tool::RateBitsPerSecond;
using qbx::tool::TimingOf;

// A row gives one text for ParseBitRate. kbits counts just for accepted rows; refused rows hold 0
// there, which the test does not compare.
struct RateRow {
    const char* text;
    bool valid;
    uint16_t kbits;          // when valid
    const char* reason;      // the start of the reason when not
};

// A number without a suffix is read as kbit/s below 10000 and as bit/s from there on, so 9999
// becomes 9999000 bit/s and is refused, while 10000 is 10 kbit/s. 62.5 kbit/s is accepted although
// it is no whole number of kbit/s: its code is 62, whichever way it is written. 83.3k comes to
// 83300 bit/s and has no such code. A small k and a capital K both work, but "500m" is refused,
// since only the capital M stands for mega.
const RateRow kRateRows[] = {
    {"500", true, 500, ""},
    {"500k", true, 500, ""},
    {"500K", true, 500, ""},
    {"500000", true, 500, ""},
    {"0.5M", true, 500, ""},
    {"1M", true, 1000, ""},
    {"1000", true, 1000, ""},
    {"1", true, 1, ""},
    {"10000", true, 10, ""},            // from 10000 on: bit/s
    {"9999", false, 0, "9999000 bit/s is outside 1 to 1000 kbit/s"},
    {"62.5k", true, 62, ""},
    {"62.5", true, 62, ""},
    {"62500", true, 62, ""},
    {"125.0k", true, 125, ""},
    {"83.3k", false, 0, "83300 bit/s is not a whole number of kbit/s"},
    {"0.0005k", false, 0, "not a whole number of bit/s"},
    {"0", false, 0, "0 bit/s is outside 1 to 1000 kbit/s"},
    {"999", true, 999, ""},
    {"1001", false, 0, "1001000 bit/s is outside"},
    {"2M", false, 0, "2000000 bit/s is outside"},
    {"500m", false, 0, "not a bit rate"},
    {"k", false, 0, "not a bit rate"},
    {"", false, 0, "not a bit rate"},
    {"5.0.0", false, 0, "not a bit rate"},
    {"-500", false, 0, "not a bit rate"},
    {"0x1F4", false, 0, "not a bit rate"},
    {"1234567890123k", false, 0, "not a bit rate"},
};

// Runs each row through ParseBitRate and checks the verdict first, then either the value or the
// reason.
TEST(BitRate, ParsesTheRateForms) {
    for (const RateRow& row : kRateRows) {
        // No accepted row expects 7, so a parser that returned true without storing a rate would
        // fail the comparison below.
        uint16_t kbits = 7;
        std::string error;
        EXPECT_EQ(ParseBitRate(row.text, &kbits, &error), row.valid) << row.text << ": " << error;
        if (row.valid) {
            EXPECT_EQ(kbits, row.kbits) << row.text;
        } else {
            // rfind with position 0 can match at the start only, so a row may quote just the
            // beginning of a message, as "1001000 bit/s is outside" does.
            EXPECT_EQ(error.rfind(row.reason, 0), 0u) << row.text << ": " << error;
        }
    }
}

TEST(BitRate, BitsPerSecondOfARateAndOfAMacro) {
    EXPECT_DOUBLE_EQ(RateBitsPerSecond(500, false), 500000.0);
    EXPECT_DOUBLE_EQ(RateBitsPerSecond(62, false), 62500.0);
    EXPECT_DOUBLE_EQ(RateBitsPerSecond(0x1C00, true), 500000.0);
    EXPECT_DOUBLE_EQ(RateBitsPerSecond(0, true), 0.0);
}

// The macro counts just when valid is true; refused rows leave it at 0.
struct PairRow {
    const char* text;
    bool valid;
    uint16_t macro;
};

// BTR0 is typed first but becomes the low byte, so C7:BA gives 0xBAC7. Each half may have one or
// two hex digits, in either case, with or without 0x. A missing colon, an empty half, a third part
// and a value above one byte, such as 100, are refused.
const PairRow kPairRows[] = {
    {"00:1C", true, 0x1C00}, {"0:1c", true, 0x1C00},   {"0x03:0x1C", true, 0x1C03}, {"C7:BA", true, 0xBAC7},
    {"001C", false, 0},      {"00:", false, 0},        {":1C", false, 0},           {"100:1C", false, 0},
    {"00:1C:00", false, 0},  {"0G:1C", false, 0},      {"", false, 0},
};

TEST(BitRate, RegisterPairsAreBtr0ThenBtr1) {
    for (const PairRow& row : kPairRows) {
        uint16_t macro = 0;
        std::string error;
        EXPECT_EQ(ParseBusTimingPair(row.text, &macro, &error), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(macro, row.macro) << row.text;
        } else {
            // The refused pairs share one message start, whatever is wrong with the text, so the
            // rows need no reason of their own.
            EXPECT_EQ(error.rfind("not BTR0:BTR1", 0), 0u) << error;
        }
    }
}

// Unlike the reasons in RateRow, this one is compared in full, so a change of wording in
// CheckMacro has to be made here too.
struct MacroRow {
    uint16_t macro;
    const char* reason;      // "" when the macro gives a timing
};

// The high byte is BTR1. Its low four bits plus 1 are the quanta before the sample point, its next
// three bits plus 1 those after it, and one sync quantum is added. 0x13 gives 1 + 4 + 2 = 7, one
// too short, and 0x14 gives 8. 0x07 has a fair length, 1 + 8 + 1 = 10, but just one quantum after
// the sample point. The advice to swap the bytes appears for 0x001C, whose swapped form 0x1C00 is
// a timing; 0x1300 swapped would have 3 quanta.
const MacroRow kMacroRows[] = {
    {0x1C00, ""},
    {0x0000, "0 means no bit timing"},
    // 500 kbit/s written BTR0 first: BTR1 00 gives 3 quanta.
    {0x001C, "BTR1 00 gives a bit of 3 time quanta, CAN needs 8 to 25; the macro's low byte is BTR0: "
             "for BTR0 00, BTR1 1C give --macro 0x1C00 or --btr 00:1C"},
    {0x1300, "BTR1 13 gives a bit of 7 time quanta, CAN needs 8 to 25"},
    {0x1400, ""},                                    // 8 quanta, 2 of them after the sample point
    {0x0700, "BTR1 07 leaves 1 time quantum after the sample point, the controller needs 2"},
    {0x0F00, "BTR1 0F leaves 1 time quantum after the sample point, the controller needs 2"},
    {0xFFFF, ""},                                    // 25 quanta, the longest bit
};

TEST(BitRate, AMacroWithoutTimingIsRefusedWithTheReason) {
    for (const MacroRow& row : kMacroRows) {
        std::string reason;
        // The verdict follows from the reason, so a row cannot claim to be valid and name a reason
        // as well.
        const bool valid = row.reason[0] == '\0';
        EXPECT_EQ(CheckMacro(row.macro, &reason), valid) << std::hex << row.macro << ": " << reason;
        if (!valid) {
            EXPECT_EQ(reason, row.reason);
        }
    }
}

// The controllers' own tables give standard rates, with no note.
TEST(BitRate, TheTablesMacrosAreValidAndStandard) {
    // This table is also checked for its rates: the macro's computed rate must lie within half a
    // bit per second of what the entry's kbit/s code stands for.
    for (const auto& entry : qbx::chip::kSja1000BitTiming) {
        std::string reason;
        EXPECT_TRUE(CheckMacro(entry.macro, &reason)) << entry.kbits << ": " << reason;
        EXPECT_EQ(MacroRateNote(entry.macro), "") << entry.kbits;
        EXPECT_NEAR(TimingOf(entry.macro).bitsPerSecond, RateBitsPerSecond(entry.kbits, false), 0.5);
    }
    // For this table the test asks for a valid macro without a note and does not compare the
    // computed rate with the entry's own.
    for (const auto& entry : qbx::chip::kI82527BitTiming) {
        std::string reason;
        EXPECT_TRUE(CheckMacro(entry.macro, &reason)) << entry.kbits << ": " << reason;
        EXPECT_EQ(MacroRateNote(entry.macro), "") << entry.kbits;
    }
}

// The rate is 8 MHz divided by the prescaler (low six bits of BTR0, plus 1) and by the quanta per
// bit. 0x1C02 gives 8000000 / 3 / 16 = 166667 bit/s, sampled after 14 of 16 quanta, or 87.5 %.
// 0x2F00 has 20 quanta and samples after 17, 0x1500 has 9 and samples after 7. A standard rate
// gets no note, and neither does macro 0, which CheckMacro refuses.
TEST(BitRate, ANonStandardMacroIsNotedWithItsRateAndSamplePoint) {
    const struct {
        uint16_t macro;
        const char* note;
    } rows[] = {
        {0x1C02, "the macro 0x1C02 (BTR0 02, BTR1 1C) gives 166.667 kbit/s, sample point 87.5 %, not a standard rate"},
        {0x2F00, "the macro 0x2F00 (BTR0 00, BTR1 2F) gives 400.000 kbit/s, sample point 85.0 %, not a standard rate"},
        {0x1500, "the macro 0x1500 (BTR0 00, BTR1 15) gives 888.889 kbit/s, sample point 77.8 %, not a standard rate"},
        {0x1C00, ""},
        {0x0000, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(MacroRateNote(row.macro), row.note) << std::hex << row.macro;
}

}  // namespace

// ---- the rate asked for on a CAN interface ------------------------------------------

namespace {

using qbx::tool::BusOptions;
using qbx::tool::ChooseRateFor;
using qbx::tool::InterfaceFacts;

// rate is a kbit/s code or a register macro, as isMacro says. Both are compared just for rows with
// ok set; the others check the error.
struct InterfaceRow {
    const char* what;
    const char* device;
    InterfaceFacts facts;
    bool rateGiven;
    bool ok;
    uint16_t rate;          // the rate BusOn gets
    bool isMacro;
    const char* error;      // part of the error when not ok
};

// A running interface's rate becomes a kbit/s code where one exists, so 62500 turns into 62. 83333
// has none and becomes macro 0x1C05: 8000000 / 6 / 16 = 83333. 900000 fails because 8000000 /
// 900000 is about 8.9, and the nearest whole divisor, 9, gives 888889. Rows expecting 500 have
// neither a given rate nor one from an interface; the test does not set that value itself.
const InterfaceRow kInterfaceRows[] = {
    {"an administrator's 250 kbit/s", "mpcan_can0", {true, "can0", true, true, 250000}, false, true, 250, false, ""},
    {"DPM at 125 kbit/s", "dpm_can0", {true, "can0", true, true, 125000}, false, true, 125, false, ""},
    {"62.5 kbit/s", "mpcan_can0", {true, "can0", true, true, 62500}, false, true, 62, false, ""},
    {"a rate outside the table", "mpcan_can0", {true, "can0", true, true, 83333}, false, true, 0x1C05, true, ""},
    {"a given rate holds", "mpcan_can0", {true, "can0", true, true, 250000}, true, true, 1000, false, ""},
    {"vcan has no rate", "mpcan_vcan0", {true, "vcan0", true, false, 0}, false, true, 500, false, ""},
    {"no interface", "mpcan_0", {}, false, true, 500, false, ""},
    {"the simulated device", "demo0", {}, false, true, 500, false, ""},
    {"down without a rate", "mpcan_can0", {true, "can0", false, true, 0}, false, false, 0, false,
     "can0 is down and no bit rate is given: give the bus's rate with --bitrate RATE"},
    {"down with a rate", "mpcan_can0", {true, "can0", false, true, 0}, true, true, 1000, false, ""},
    {"a rate no timing gives", "mpcan_can0", {true, "can0", true, true, 900000}, false, false, 0, false,
     "can0 runs at 900000 bit/s, which the"},
};

TEST(InterfaceRate, ABusThatIsUpIsUsedAtItsOwnRate) {
    for (const InterfaceRow& row : kInterfaceRows) {
        BusOptions bus;
        // The given rate, 1000, differs from the 250000 bit/s of the interface in the row "a given
        // rate holds", so the result shows which of the two won.
        if (row.rateGiven) {
            bus.bitRate = 1000;
            bus.rateGiven = true;
        }
        std::string error;
        EXPECT_EQ(ChooseRateFor(row.device, row.facts, &bus, &error), row.ok) << row.what << ": " << error;
        if (!row.ok) {
            EXPECT_NE(error.find(row.error), std::string::npos) << row.what << ": " << error;
            // After a refusal the bus options are not compared, since no rate was chosen.
            continue;
        }
        EXPECT_EQ(bus.bitRate, row.rate) << row.what;
        EXPECT_EQ(bus.isMacro, row.isMacro) << row.what;
    }
}

// These rates divide 8 MHz into a whole prescaler times a whole number of quanta, at least nearly:
// 83333 needs 96, 33333 needs 240, 47619 needs 168 and 400000 needs 20. 5000 needs 1600, which is
// 64 times 25, the largest prescaler with the longest bit.
TEST(InterfaceRate, AMacroIsFoundForRatesTheClockDivides) {
    for (uint32_t rate : {83333u, 33333u, 47619u, 400000u, 5000u}) {
        uint16_t macro = 0;
        ASSERT_TRUE(qbx::tool::MacroForBitRate(rate, &macro)) << rate;
        std::string reason;
        EXPECT_TRUE(CheckMacro(macro, &reason)) << rate << ": " << reason;
        // The tolerance is half a percent of the rate, for example 25 bit/s at 5000.
        EXPECT_NEAR(RateBitsPerSecond(macro, true), rate, rate / 200.0) << rate;
    }
    uint16_t macro = 0;
    // Zero is no rate, and 2000000 would leave 4 quanta of the 8 MHz clock per bit, fewer than the
    // 8 that CAN needs.
    EXPECT_FALSE(qbx::tool::MacroForBitRate(0, &macro));
    EXPECT_FALSE(qbx::tool::MacroForBitRate(2000000, &macro));
}

}  // namespace
