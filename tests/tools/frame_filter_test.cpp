// qbx monitor's filters: the forms --filter, --filter-ext and --default-mask
// take (and refuse, with the reason), the match against frames, and the
// device rules planned for them, checked against models of how the kinds
// apply their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../../tools/filter_rules.h"
#include "../../tools/frame_filter.h"

namespace {

using namespace qbx::tool;
using Args = std::vector<std::string>;
namespace sc = qbx::log::socketcan;

// The filter that `args` (monitor options) give; false with *error.
bool Parse(const Args& args, FrameFilter* filter, std::string* error) {
    // The reader gets the layout of main's arguments, with the command name in slot 0, where no
    // option is expected.
    std::vector<char*> argv{const_cast<char*>("monitor")};
    // The pointers refer into the strings of `args`, which outlive the reader; the const_cast only
    // fits them to the char** form.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    ArgReader reader(static_cast<int>(argv.size()), argv.data());
    // Nothing in this loop moves the reader on, so it ends only because TakeFilterOption consumes
    // what it takes, value included. On failure `filter` may hold the options taken before the bad
    // one.
    while (!reader.Done()) {
        const Taken taken = TakeFilterOption(reader, filter, error);
        if (taken == Taken::kBad) return false;
        if (taken == Taken::kNo) {
            *error = "not a filter option: " + std::string(reader.Current());
            return false;
        }
    }
    return true;
}

// For rows whose options must be good: a refusal is recorded as a test failure, and the filter as
// far as it was read is still returned.
FrameFilter Filter(const Args& args) {
    FrameFilter filter;
    std::string error;
    EXPECT_TRUE(Parse(args, &filter, &error)) << error;
    return filter;
}

// ---- forms ----------------------------------------------------------------------

struct GoodRow {
    Args args;
    std::vector<MaskFilter> masks;
    std::vector<FilterRange> ranges;
    bool join;
    // Needed beside the value, because #0 and no error mask at all both leave errorMask at 0.
    bool errorMaskGiven;
    uint32_t errorMask;
    unsigned char defaultMask;
};

// An identifier written with eight digits gets the extended flag 0x80000000: 12345678 becomes
// 0x92345678 and 00000123 becomes 0x80000123, while 123 stays 0x123. A 0x prefix is not counted
// among the digits. '~' sets `inverse`, several --filter options add up, and j works in either
// case and at any place. Range bounds are stored as written, both included.
const GoodRow kGoodRows[] = {
    {{"--filter", "123:7FF"}, {{0x123, 0x7FF, false}}, {}, false, false, 0, 1},
    {{"--filter=0x123:0x7ff"}, {{0x123, 0x7FF, false}}, {}, false, false, 0, 1},
    {{"--filter", "12345678:DFFFFFFF"}, {{0x92345678, 0xDFFFFFFF, false}}, {}, false, false, 0, 1},
    {{"--filter", "00000123:1FFFFFFF"}, {{0x80000123, 0x1FFFFFFF, false}}, {}, false, false, 0, 1},
    {{"--filter", "0x00000123:1FFFFFFF"}, {{0x80000123, 0x1FFFFFFF, false}}, {}, false, false, 0, 1},
    {{"--filter", "400~7F0"}, {{0x400, 0x7F0, true}}, {}, false, false, 0, 1},
    {{"--filter", "123:7FF,400:700,#000000FF"},
     {{0x123, 0x7FF, false}, {0x400, 0x700, false}}, {}, false, true, 0xFF, 1},
    {{"--filter", "0~0", "--filter", "#FFFFFFFF"}, {{0, 0, true}}, {}, false, true, 0xFFFFFFFF, 1},
    {{"--filter", "j,123:7FF,123:C00007FF"},
     {{0x123, 0x7FF, false}, {0x123, 0xC00007FF, false}}, {}, true, false, 0, 1},
    {{"--filter", "100-1FF", "--filter", "J"}, {}, {{0x100, 0x1FF, false}}, true, false, 0, 1},
    {{"--filter", "100-100,0x7ff-0x800"}, {}, {{0x100, 0x100, false}, {0x7FF, 0x800, false}}, false, false, 0, 1},
    {{"--filter-ext", "10000-1FFFF", "--default-mask", "0"}, {}, {{0x10000, 0x1FFFF, true}}, false, false, 0, 0},
    {{"--default-mask=0"}, {}, {}, false, false, 0, 0},
};

TEST(QbxFilterForms, GoodOnesGiveTheirFilters) {
    for (const GoodRow& row : kGoodRows) {
        const FrameFilter filter = Filter(row.args);
        const std::string name = row.args.front() + " " + row.args.back();
        // The sizes are asserted first because the loops below index both lists by the row's
        // length.
        ASSERT_EQ(filter.masks.size(), row.masks.size()) << name;
        for (size_t i = 0; i < row.masks.size(); ++i) {
            EXPECT_EQ(filter.masks[i].id, row.masks[i].id) << name;
            EXPECT_EQ(filter.masks[i].mask, row.masks[i].mask) << name;
            EXPECT_EQ(filter.masks[i].inverse, row.masks[i].inverse) << name;
        }
        ASSERT_EQ(filter.ranges.size(), row.ranges.size()) << name;
        for (size_t i = 0; i < row.ranges.size(); ++i) {
            EXPECT_EQ(filter.ranges[i].lower, row.ranges[i].lower) << name;
            EXPECT_EQ(filter.ranges[i].upper, row.ranges[i].upper) << name;
            EXPECT_EQ(filter.ranges[i].extended, row.ranges[i].extended) << name;
        }
        // --default-mask sets rangesGiven even without a range. Testing for a value other than 1
        // is enough here, as no row gives --default-mask 1 explicitly.
        EXPECT_EQ(filter.rangesGiven, !row.ranges.empty() || row.defaultMask != 1) << name;
        EXPECT_EQ(filter.join, row.join) << name;
        EXPECT_EQ(filter.errorMaskGiven, row.errorMaskGiven) << name;
        EXPECT_EQ(filter.errorMask, row.errorMask) << name;
        EXPECT_EQ(filter.defaultMask, row.defaultMask) << name;
    }
}

struct BadRow {
    Args args;
    // Only the beginning of the expected error, so a row can stop before the list of forms.
    const char* message;
};

// The character between the numbers picks the explanation: ':' or '~' gives the ID:MASK text, '#'
// the error mask text, '-' the range text, and none of them the list of all forms. A bad item is
// quoted alone ('5-' out of '123:7FF,5-'), but an empty one has nothing to quote, so the whole
// value is shown. The upper limits 800 and 20000000 lie one past the largest standard and extended
// identifier.
const BadRow kBadRows[] = {
    {{"--filter"}, "option --filter needs a value"},
    {{"--filter", ""}, "empty filter in '' for --filter"},
    {{"--filter", "123:7FF,,400:700"}, "empty filter in '123:7FF,,400:700' for --filter (forms: LOWER-UPPER"},
    {{"--filter", "123:7FF,"}, "empty filter in '123:7FF,'"},
    {{"--filter", "123"}, "bad filter '123' for --filter (forms: LOWER-UPPER, ID:MASK, ID~MASK, #ERRMASK, j)"},
    {{"--filter", "k"}, "bad filter 'k' for --filter (forms:"},
    {{"--filter", "123:"}, "bad filter '123:' for --filter (ID:MASK or ID~MASK: hex, at most 8 digits each"},
    {{"--filter", ":7FF"}, "bad filter ':7FF' for --filter (ID:MASK"},
    {{"--filter", "123:7FG"}, "bad filter '123:7FG'"},
    {{"--filter", "123456789:7FF"}, "bad filter '123456789:7FF'"},
    {{"--filter", "123:7FF:7FF"}, "bad filter '123:7FF:7FF'"},
    {{"--filter", "12~3~4"}, "bad filter '12~3~4'"},
    {{"--filter", "-1:7FF"}, "bad filter '-1:7FF'"},
    {{"--filter", "0x:7FF"}, "bad filter '0x:7FF'"},
    {{"--filter", "#"}, "bad error mask '#' for --filter (#ERRMASK: the error classes in hex"},
    {{"--filter", "#1FFFFFFFF"}, "bad error mask '#1FFFFFFFF'"},
    {{"--filter", "#FF,#1"}, "give #ERRMASK once for --filter"},
    {{"--filter", "0x200-0x100"}, "bad range '0x200-0x100' for --filter (LOWER-UPPER in hex, LOWER not above UPPER, at most 800)"},
    {{"--filter", "0-801"}, "bad range '0-801' for --filter"},
    {{"--filter", "123:7FF,5-"}, "bad range '5-' for --filter"},
    {{"--filter-ext", "5"}, "bad range '5' for --filter-ext"},
    {{"--filter-ext", "123:7FF"}, "bad range '123:7FF' for --filter-ext"},
    {{"--filter-ext", "0-20000001"}, "bad range '0-20000001' for --filter-ext (LOWER-UPPER in hex, LOWER not above UPPER, at most 20000000)"},
    {{"--default-mask", "2"}, "bad value '2' for --default-mask (a number from 0 to 1)"},
};

TEST(QbxFilterForms, BadOnesAreRefusedWithTheReason) {
    for (const BadRow& row : kBadRows) {
        FrameFilter filter;
        std::string error;
        EXPECT_FALSE(Parse(row.args, &filter, &error)) << row.args.back();
        EXPECT_EQ(error.rfind(row.message, 0), 0u) << "got: " << error << "\nwant: " << row.message;
    }
}

// ---- matching -------------------------------------------------------------------

qbx::log::LogFrame Frame(uint32_t id, bool ext = false, bool rtr = false) {
    qbx::log::LogFrame frame;
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    return frame;
}

// In an error report the id field carries the class bits, which #ERRMASK is compared with, and not
// an identifier.
qbx::log::LogFrame ErrorFrame(uint32_t classes) {
    qbx::log::LogFrame frame;
    frame.error = true;
    frame.id = classes;
    frame.dlc = sc::kErrorFrameBytes;
    return frame;
}

struct MatchRow {
    Args args;
    qbx::log::LogFrame frame;
    bool passes;
};

// A mask filter compares only the bits set in its mask: 0x4FF & 0x700 is 0x400 and passes 400:700,
// while 0x500 & 0x700 is 0x500 and fails. Flags count the same way, so 123:7FF also takes extended
// and remote frames, and the C in C00007FF rules both out. 0~0 matches everything and inverts it,
// so no data or remote frame passes. For ranges, default mask 1 blocks what they cover and 0
// passes only that.
const MatchRow kMatchRows[] = {
    // No filter: everything.
    {{}, Frame(0x123), true},
    {{}, Frame(0x1FFFFFFF, true, true), true},
    {{}, ErrorFrame(sc::kErrBusOff), true},
    // candump's examples.
    {{"--filter", "123:7FF"}, Frame(0x123), true},
    {{"--filter", "123:7FF"}, Frame(0x123, true), true},
    {{"--filter", "123:7FF"}, Frame(0x123, false, true), true},
    {{"--filter", "123:7FF"}, Frame(0x124), false},
    {{"--filter", "123:C00007FF"}, Frame(0x123), true},
    {{"--filter", "123:C00007FF"}, Frame(0x123, true), false},
    {{"--filter", "123:C00007FF"}, Frame(0x123, false, true), false},
    {{"--filter", "12345678:DFFFFFFF"}, Frame(0x12345678, true), true},
    {{"--filter", "12345678:DFFFFFFF"}, Frame(0x12345678, true, true), false},
    {{"--filter", "12345678:DFFFFFFF"}, Frame(0x678), false},
    {{"--filter", "400:700"}, Frame(0x4FF), true},
    {{"--filter", "400:700"}, Frame(0x500), false},
    {{"--filter", "400~7F0"}, Frame(0x40F), false},
    {{"--filter", "400~7F0"}, Frame(0x410), true},
    {{"--filter", "0~0"}, Frame(0x123), false},
    // Any of them, or all with j.
    {{"--filter", "123:7FF,400:700"}, Frame(0x450), true},
    {{"--filter", "123:7FF,400:700"}, Frame(0x350), false},
    {{"--filter", "123~7FF,124~7FF"}, Frame(0x123), true},
    {{"--filter", "j,123~7FF,124~7FF"}, Frame(0x123), false},
    {{"--filter", "j,123~7FF,124~7FF"}, Frame(0x125), true},
    // Error reports: all unless #ERRMASK; then by class.
    {{"--filter", "0~0"}, ErrorFrame(sc::kErrCrtl | sc::kErrCnt), true},
    {{"--filter", "0~0,#40"}, ErrorFrame(sc::kErrBusOff | sc::kErrCnt), true},
    {{"--filter", "#40"}, ErrorFrame(sc::kErrCrtl | sc::kErrCnt), false},
    {{"--filter", "#0"}, ErrorFrame(sc::kErrCrtl), false},
    {{"--filter", "#40"}, Frame(0x123), true},
    // Ranges include both bounds, per format, under the default mask.
    {{"--filter", "100-200"}, Frame(0x100), false},
    {{"--filter", "100-200"}, Frame(0x200), false},
    {{"--filter", "100-200"}, Frame(0x201), true},
    {{"--filter", "100-200"}, Frame(0x150, true), true},
    {{"--filter", "100-200", "--default-mask", "0"}, Frame(0x200), true},
    {{"--filter", "100-200", "--default-mask", "0"}, Frame(0x200, false, true), true},
    {{"--filter", "100-200", "--default-mask", "0"}, Frame(0x201), false},
    {{"--filter", "100-200", "--default-mask", "0"}, Frame(0x150, true), false},
    {{"--filter", "100-100", "--default-mask", "0"}, Frame(0x100), true},
    {{"--filter-ext", "10000-1FFFF"}, Frame(0x1FFFF, true), false},
    {{"--filter-ext", "10000-1FFFF"}, Frame(0x1FF), true},
    {{"--default-mask", "0"}, Frame(0x1FF), false},
    // The ranges as one filter beside the masks.
    {{"--filter", "100-1FF,180:7FF", "--default-mask", "0"}, Frame(0x180), true},
    {{"--filter", "100-1FF,300:7FF", "--default-mask", "0"}, Frame(0x300), true},
    {{"--filter", "j,100-1FF,300:7FF", "--default-mask", "0"}, Frame(0x300), false},
    {{"--filter", "j,100-1FF,180:780", "--default-mask", "0"}, Frame(0x1A0), true},
};

TEST(QbxFilterMatch, FramesAndErrorReportsPassAsTheFormsSay) {
    for (const MatchRow& row : kMatchRows) {
        std::string name;
        for (const std::string& arg : row.args) name += arg + " ";
        // The row's options are parsed afresh for each frame, so no row depends on another.
        EXPECT_EQ(FramePasses(Filter(row.args), row.frame), row.passes)
            << name << "frame 0x" << std::hex << row.frame.id << (row.frame.ext ? " ext" : "")
            << (row.frame.rtr ? " rtr" : "") << (row.frame.error ? " error" : "");
    }
}

// ---- device rules against models of the kinds ---------------------------------------

// The simulated device: per format, the first rule with lower <= id < upper
// decides by the mask.
bool DemoPasses(const RulePlan& plan, const qbx::log::LogFrame& frame) {
    if (!plan.set) return true;
    for (const DeviceRule& rule : plan.rules)
        if (rule.extended == frame.ext && rule.lower <= frame.id && frame.id < rule.upper)
            return plan.defaultMask != 1;
    return plan.defaultMask == 1;
}

// A board: standard rules only, the last covering one decides by its action
// (opposite to the mask), the rule 0..7FF resets the set; the upper bound
// left out (`upperIn` false) or kept in.
bool BoardPasses(const RulePlan& plan, const qbx::log::LogFrame& frame, bool upperIn) {
    // Extended frames pass whatever the rules say, so a plan for a board can narrow down standard
    // frames only.
    if (!plan.set || frame.ext) return true;
    bool passes = plan.defaultMask != 0;
    const bool rulePasses = plan.defaultMask != 1;
    std::vector<DeviceRule> rules;
    for (const DeviceRule& rule : plan.rules) {
        if (rule.extended) continue;
        // This rule drops the ones before it and makes its own action the new default. That covers
        // 0x7FF as well, even where the upper bound is left out; rules that come later still apply
        // on top.
        if (rule.lower == 0 && rule.upper == 0x7FF) {
            rules.clear();
            passes = rulePasses;
            continue;
        }
        rules.push_back(rule);
    }
    // Walks from the newest rule back, so the last covering one decides. With `upperIn` a frame
    // equal to the upper bound counts as covered too.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule)
        if (rule->lower <= frame.id && (frame.id < rule->upper || (upperIn && frame.id == rule->upper)))
            return rulePasses;
    return passes;
}

// Every standard identifier and extended ones around the edges that the rows
// use, as data and remote frames.
std::vector<qbx::log::LogFrame> SampleFrames() {
    std::vector<qbx::log::LogFrame> frames;
    for (bool rtr : {false, true}) {
        for (uint32_t id = 0; id < kStandardIdLimit; ++id) frames.push_back(Frame(id, false, rtr));
        // The arithmetic is unsigned, so going below zero wraps: 0 - 1 becomes 0xFFFFFFFF. The
        // limit check drops that, just as it drops 0x1FFFFFFF + 1, and leaves only identifiers
        // that exist. Step 0 adds a base twice, which does no harm.
        for (uint32_t base : {0x0u, 0x123u, 0x400u, 0x10000u, 0x1FFFFu, 0x12345678u, 0x1FFFFFFFu})
            for (uint32_t step : {0u, 1u, 2u, 0x7FFu, 0x800u})
                for (uint32_t id : {base - step, base + step})
                    if (id < kExtendedIdLimit) frames.push_back(Frame(id, true, rtr));
    }
    return frames;
}

struct PlanRow {
    Args args;
    bool exactOnDemo;   // the simulated device's rules alone give the filter
};

// Device rules hold a format and two bounds and can't tell data from remote frames. So
// 12345678:DFFFFFFF, which refuses remote frames, can't be exact, while 12345678:9FFFFFFF leaves
// that bit out and can. 400:700 also takes extended identifiers by their low bits alone, far too
// many separate ranges; adding the format bit in 400:80000700 leaves the single range
// 0x400..0x4FF.
const PlanRow kPlanRows[] = {
    {{}, true},
    {{"--filter", "100-200"}, true},
    {{"--filter", "100-100"}, true},
    {{"--filter", "100-200", "--default-mask", "0"}, true},
    {{"--filter", "0-7FF", "--default-mask", "0"}, true},
    {{"--filter", "0-7FE", "--default-mask", "0"}, true},
    {{"--filter", "0-7FF"}, true},
    {{"--filter", "100-1FF,300-3FF,7F0-7FF", "--filter-ext", "10000-1FFFF"}, true},
    {{"--filter-ext", "10000-1FFFF", "--default-mask", "0"}, true},
    {{"--default-mask", "0"}, true},
    {{"--filter", "12345678:DFFFFFFF"}, false},        // remote frames differ
    {{"--filter", "12345678:9FFFFFFF"}, true},
    {{"--filter", "400:700"}, false},                  // extended ids of 0x4xx low bits too
    {{"--filter", "400:80000700"}, true},
    {{"--filter", "123:7FF,400:700,#FF"}, false},
    {{"--filter", "400~7F0"}, false},
    {{"--filter", "400~C00007F0"}, false},             // remote frames pass whatever their id
    {{"--filter", "0~0"}, true},
    {{"--filter", "1:1"}, false},                      // odd ids: too many ranges
    {{"--filter", "j,100-1FF,180:80000780", "--default-mask", "0"}, true},
    {{"--filter", "j,100-1FF,180:C0000780", "--default-mask", "0"}, false},   // data frames only
    {{"--filter", "j,123~7FF,124~7FF"}, false},
};

TEST(QbxFilterRules, NeverKeepBackAFrameTheFilterPassesAndAreExactWhereTheyCan) {
    const std::vector<qbx::log::LogFrame> frames = SampleFrames();
    for (const PlanRow& row : kPlanRows) {
        std::string name;
        for (const std::string& arg : row.args) name += arg + " ";
        const FrameFilter filter = Filter(row.args);
        // The second argument says whether the device leaves the upper bound out. It is true for
        // the simulated device's model; for boards it is false, and that plan must hold under both
        // readings of the bound.
        const RulePlan demo = PlanDeviceRules(filter, true);
        const RulePlan board = PlanDeviceRules(filter, false);
        EXPECT_LE(demo.rules.size(), 2 * kMaxRulesPerFormat) << name;
        size_t demoDiffers = 0;
        for (const qbx::log::LogFrame& frame : frames) {
            const bool passes = FramePasses(filter, frame);
            const std::string what = name + "frame 0x" + std::to_string(frame.id) + (frame.ext ? " ext" : "") +
                                     (frame.rtr ? " rtr" : "");
            // Only this direction is an error on every kind: a frame the filter passes must get
            // through the rules. Letting extra frames through is allowed and is merely counted for
            // the simulated device.
            if (passes) {
                EXPECT_TRUE(DemoPasses(demo, frame)) << what;
                EXPECT_TRUE(BoardPasses(board, frame, false)) << what;
                EXPECT_TRUE(BoardPasses(board, frame, true)) << what;
            }
            demoDiffers += DemoPasses(demo, frame) != passes ? 1 : 0;
        }
        // Compared as an equality, so a row marked false must really differ for at least one
        // sample frame. If the planning becomes exact for such a filter, its row has to change.
        EXPECT_EQ(demoDiffers == 0, row.exactOnDemo) << name << demoDiffers << " frames differ";
    }
}

// Random filters (seeded, so every run checks the same ones): the rules never
// keep back a frame the filter passes, on any model of the kinds. The frames
// are every standard identifier and extended ones at and around what the
// filter names.
TEST(QbxFilterRules, RandomFiltersNeverLoseAFrame) {
    std::mt19937 random(20270104);
    // Uses the remainder because the C++ standard fixes the sequence of mt19937 but not the
    // results of its distributions. Adding, dropping or moving one pick changes all filters and
    // frames drawn after it.
    auto pick = [&random](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    const uint32_t flagMasks[] = {0, sc::kEffFlag, sc::kRtrFlag, sc::kEffFlag | sc::kRtrFlag};
    for (int round = 0; round < 150; ++round) {
        FrameFilter filter;
        std::vector<uint32_t> named;
        const uint32_t items = 1 + pick(3);
        for (uint32_t i = 0; i < items; ++i) {
            if (pick(3) == 0) {
                const bool ext = pick(2) == 1;
                const uint32_t limit = ext ? kExtendedIdLimit : kStandardIdLimit;
                // Sorted below, so the lower bound is not above the upper one, as the parser also
                // demands. Two equal draws give a range of one identifier.
                const uint32_t a = pick(limit), b = pick(limit);
                filter.ranges.push_back(FilterRange{std::min(a, b), std::max(a, b), ext});
                // The filter is built by hand here, so this flag, which parsing would set, must be
                // set along with the range.
                filter.rangesGiven = true;
                named.insert(named.end(), {a, b});
                continue;
            }
            const bool ext = pick(2) == 1;
            // An extended identifier carries the flag in its id, in the same way as the
            // eight-digit forms do.
            const uint32_t id = pick(ext ? kExtendedIdLimit : kStandardIdLimit) | (ext ? sc::kEffFlag : 0);
            // Clears the low bits of the mask so that it takes a block of identifiers: shift 8 on
            // a standard one gives 0x700, the mask of 400:700. Shift 11 leaves 0 there, and the
            // mask then accepts every identifier.
            const uint32_t shift = pick(12);
            const uint32_t idBits = ((ext ? sc::kEffMask : sc::kSffMask) >> shift) << shift;
            // In about one filter of four, one of the low eleven bits is flipped, which can split
            // the block: 0x700 with bit 9 flipped is 0x500, so 0x400 and 0x600 match alike but
            // 0x500 does not.
            const uint32_t hole = pick(4) == 0 ? 1u << pick(11) : 0;
            // The flag bits decide whether the format, the remote flag, both or neither are
            // compared.
            const uint32_t mask = (idBits ^ hole) | flagMasks[pick(4)];
            filter.masks.push_back(MaskFilter{id, mask, pick(3) == 0});
            // Stored without the flag, since the frames below take the bare identifier.
            named.push_back(id & sc::kEffMask);
        }
        filter.join = pick(4) == 0;
        // Drawn even when there are no ranges, which is the case of --default-mask given alone.
        if (pick(2) == 0) {
            filter.defaultMask = static_cast<unsigned char>(pick(2));
            filter.rangesGiven = true;
        }
        std::vector<qbx::log::LogFrame> frames;
        for (bool rtr : {false, true}) {
            for (uint32_t id = 0; id < kStandardIdLimit; ++id) frames.push_back(Frame(id, false, rtr));
            // Tries the neighbours on both sides, where a bound that is off by one would show,
            // then the identifier with its low eleven bits inverted and a random one. For id 0, id
            // - 1 wraps around and the limit check drops it.
            for (uint32_t id : named)
                for (uint32_t near : {id - 1, id, id + 1, id ^ 0x7FF, pick(kExtendedIdLimit)})
                    if (near < kExtendedIdLimit) frames.push_back(Frame(near, true, rtr));
        }
        const RulePlan demo = PlanDeviceRules(filter, true);
        const RulePlan board = PlanDeviceRules(filter, false);
        for (const qbx::log::LogFrame& frame : frames) {
            // Frames the filter refuses are skipped: the rules may let them through, and only a
            // lost frame counts as a failure.
            if (!FramePasses(filter, frame)) continue;
            // ASSERT ends the test at the first lost frame; the round number leads back to the
            // filter, as the seed is fixed.
            ASSERT_TRUE(DemoPasses(demo, frame)) << "round " << round << " frame " << std::hex << frame.id;
            ASSERT_TRUE(BoardPasses(board, frame, false)) << "round " << round << " frame " << std::hex << frame.id;
            ASSERT_TRUE(BoardPasses(board, frame, true)) << "round " << round << " frame " << std::hex << frame.id;
        }
    }
}

struct RuleRow {
    Args args;
    bool upperExcluded;
    // False when the device gets no rules and passes everything; the default mask is then 1.
    bool set;
    unsigned char defaultMask;
    std::vector<DeviceRule> rules;
};

// A board may keep the upper bound in or leave it out, so its rule must be harmless either way.
// Blocking 100-200 it ends at 0x200, because 0x201 could keep back frame 0x201; passing the same
// range it ends at 0x201, because 0x200 could lose frame 0x200. 400:700 is turned round into two
// blocking rules, 0..0x3FF and 0x500..0x7FF, since default mask 0 would also keep back the
// extended frames it accepts. 1:1 would need a rule for each odd identifier, so no rules are set.
const RuleRow kRuleRows[] = {
    {{}, true, false, 1, {}},
    {{"--filter", "#FF"}, true, false, 1, {}},
    {{"--default-mask", "1"}, true, false, 1, {}},
    {{"--filter", "100-200"}, true, true, 1, {{0x100, 0x201, false}}},
    {{"--filter", "100-200"}, false, true, 1, {{0x100, 0x200, false}}},
    {{"--filter", "100-200", "--default-mask", "0"}, false, true, 0, {{0x100, 0x201, false}}},
    {{"--filter", "123:C00007FF"}, true, true, 0, {{0x123, 0x124, false}}},
    {{"--filter", "400:700"}, true, true, 1, {{0, 0x400, false}, {0x500, 0x800, false}}},
    {{"--filter", "12345678:9FFFFFFF"}, true, true, 0, {{0x12345678, 0x12345679, true}}},
    {{"--filter", "0~0"}, true, true, 0, {}},
    {{"--filter", "1:1"}, true, false, 1, {}},
};

TEST(QbxFilterRules, PlansTheFewestRules) {
    for (const RuleRow& row : kRuleRows) {
        std::string name;
        for (const std::string& arg : row.args) name += arg + " ";
        const RulePlan plan = PlanDeviceRules(Filter(row.args), row.upperExcluded);
        EXPECT_EQ(plan.set, row.set) << name;
        EXPECT_EQ(plan.defaultMask, row.defaultMask) << name;
        // Asserted before the loop, which indexes plan.rules by the row's length.
        ASSERT_EQ(plan.rules.size(), row.rules.size()) << name;
        for (size_t i = 0; i < row.rules.size(); ++i) {
            EXPECT_EQ(plan.rules[i].lower, row.rules[i].lower) << name << i;
            EXPECT_EQ(plan.rules[i].upper, row.rules[i].upper) << name << i;
            EXPECT_EQ(plan.rules[i].extended, row.rules[i].extended) << name << i;
        }
    }
}

}  // namespace
