// Acceptance filter rules over every kind. The common driver layer keeps each
// standard rule's action opposite to the default mask; the kinds agree on what
// passes as long as the rules say so. Where the kinds differ by design (a board
// that loads only the standard rules, a rule whose action contradicts the
// mask), the kind's traits say which behaviour it shows, and the rows pin it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <qbxl2/rule.h>

#include "contract/contract_fixture.h"

namespace contract {
namespace {

using Ids = std::vector<uint32_t>;
using Rules = std::function<void(RecordingFacade&)>;

constexpr size_t kRounds = 3;
constexpr unsigned long kStandard = 0;
constexpr unsigned long kExtended = 1;

char* Name(const char* text) { return const_cast<char*>(text); }

template <class Kind>
class FilterContract : public ContractTest<Kind> {
public:
    // Sets `rules` between Setup and BusOn, plays `stream` round after round
    // until `closer` arrived kRounds times, then: every id of `passing`
    // arrived in the rounds, none of `blocked` ever did.
    void ExpectFiltering(const Frames& stream, uint32_t closer, const Rules& rules,
                         const Ids& passing, const Ids& blocked) {
        this->rig_.ArrangeStream(stream);
        ASSERT_NO_FATAL_FAILURE(this->Start(0, rules));
        this->rig_.Deliver();
        ASSERT_TRUE(this->recorder_->WaitUntil([closer](const Recorder& r) {
            return CountId(r.FramesLocked(), closer) >= kRounds;
        })) << std::hex << "0x" << closer << " did not arrive " << kRounds << " times";
        this->rig_.StopStream();
        const std::vector<FrameSeen> frames = this->recorder_->Frames();
        for (uint32_t id : passing) {
            EXPECT_GE(CountId(frames, id), kRounds - 1) << std::hex << "0x" << id << " was held back";
        }
        for (uint32_t id : blocked) {
            EXPECT_EQ(CountId(frames, id), 0u) << std::hex << "0x" << id << " passed";
        }
    }
};
TYPED_TEST_SUITE(FilterContract, Kinds, KindNames);

// Rule 0x100..0x200 with a default mask of 0, reached in either order: the
// rule's action becomes (or is given as) 1, and only its range passes.
template <class Fixture>
void ExpectOnlyTheRangeWithMaskZero(Fixture& test, const Rules& setRules) {
    const Rules rules = [setRules](RecordingFacade& f) {
        setRules(f);
        EXPECT_EQ(f.GetDefaultFilterMask(), 0);
        CRule* rule = f.GetFirstFilterRule(kStandard);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->action, 1u);
    };
    test.ExpectFiltering({MakeFrame(0x0FF, {1}), MakeFrame(0x100, {2}), MakeFrame(0x200, {3}),
                          MakeFrame(0x300, {4}), MakeFrame(0x1FF, {5})},
                         0x1FF, rules, {0x100}, {0x0FF, 0x200, 0x300});
}

TYPED_TEST(FilterContract, DefaultMaskZeroSetAfterTheRulePassesOnlyItsRange) {
    ExpectOnlyTheRangeWithMaskZero(*this, [](RecordingFacade& f) {
        EXPECT_EQ(f.SetFilterRule(0x100, 0x200, Name("only"), 0, kStandard), QBX_DECLINED);
        EXPECT_EQ(f.SetDefaultFilterMask(0), QBX_OK);
    });
}

TYPED_TEST(FilterContract, ARuleSetUnderDefaultMaskZeroPassesOnlyItsRange) {
    ExpectOnlyTheRangeWithMaskZero(*this, [](RecordingFacade& f) {
        EXPECT_EQ(f.SetDefaultFilterMask(0), QBX_OK);
        EXPECT_EQ(f.SetFilterRule(0x100, 0x200, Name("only"), 1, kStandard), QBX_DECLINED);
    });
}

// An extended rule goes to the extended list only. A kind that filters
// extended frames keeps the range out (default mask 1); one whose board loads
// only the standard rules passes every extended frame.
TYPED_TEST(FilterContract, AnExtendedRuleActsOnExtendedFramesOnly) {
    const Rules rules = [](RecordingFacade& f) {
        EXPECT_EQ(f.SetFilterRule(0x10000, 0x20000, Name("ext"), 0, kExtended), QBX_DECLINED);
        EXPECT_EQ(f.GetFirstFilterRule(kStandard), nullptr);
        CRule* rule = f.GetFirstFilterRule(kExtended);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->lower, 0x10000u);
        EXPECT_EQ(rule->upper, 0x20000u);
    };
    const Ids inRange = {0x10000, 0x1FFFF};
    Ids passing = {0x0FFFF, 0x20000, 0x1FF};
    Ids blocked;
    Ids& inRangeGoesTo = TypeParam::kFiltersExtendedFrames ? blocked : passing;
    inRangeGoesTo.insert(inRangeGoesTo.end(), inRange.begin(), inRange.end());
    ASSERT_NO_FATAL_FAILURE(this->ExpectFiltering(
        {MakeFrame(0x0FFFF, {1}, true), MakeFrame(0x10000, {2}, true), MakeFrame(0x1FFFF, {3}, true),
         MakeFrame(0x20000, {4}, true), MakeFrame(0x1FF, {5}), MakeFrame(0x300, {6})},
        0x300, rules, passing, blocked));
}

// Default mask 1 and a rule given action 1, the opposite of what the mask
// implies. The layer keeps the action as given; a kind whose board applies
// each rule's action passes the range, one that decides by the mask keeps it out.
TYPED_TEST(FilterContract, ARuleWhoseActionContradictsTheMask) {
    const Rules rules = [](RecordingFacade& f) {
        EXPECT_EQ(f.GetDefaultFilterMask(), 1);
        EXPECT_EQ(f.SetFilterRule(0x100, 0x200, Name("contra"), 1, kStandard), QBX_DECLINED);
        CRule* rule = f.GetFirstFilterRule(kStandard);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->action, 1u);
    };
    const Ids outside = {0x0FF, 0x200};
    const Ids inside = {0x100, 0x1FF};
    Ids passing = outside;
    Ids blocked;
    if (TypeParam::kRuleActionDecides) {
        passing.insert(passing.end(), inside.begin(), inside.end());
    } else {
        blocked = inside;
    }
    ASSERT_NO_FATAL_FAILURE(this->ExpectFiltering(
        {MakeFrame(0x0FF, {1}), MakeFrame(0x100, {2}), MakeFrame(0x1FF, {3}), MakeFrame(0x200, {4}),
         MakeFrame(0x300, {5})},
        0x300, rules, passing, blocked));
}

// Setting the mask again brings the contradicting action back in line (0 for
// mask 1): every kind then keeps the range out.
TYPED_TEST(FilterContract, SettingTheMaskAgainMakesTheRuleTheException) {
    const Rules rules = [](RecordingFacade& f) {
        EXPECT_EQ(f.SetFilterRule(0x100, 0x200, Name("contra"), 1, kStandard), QBX_DECLINED);
        EXPECT_EQ(f.SetDefaultFilterMask(1), QBX_OK);
        CRule* rule = f.GetFirstFilterRule(kStandard);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->action, 0u);
    };
    ASSERT_NO_FATAL_FAILURE(this->ExpectFiltering(
        {MakeFrame(0x0FF, {1}), MakeFrame(0x100, {2}), MakeFrame(0x1FF, {3}), MakeFrame(0x200, {4}),
         MakeFrame(0x300, {5})},
        0x300, rules, {0x0FF, 0x200}, {0x100, 0x1FF}));
}

}  // namespace
}  // namespace contract
