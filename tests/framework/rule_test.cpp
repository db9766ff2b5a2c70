// Filter rules: defaults, copies, names and the range algebra.
#include <gtest/gtest.h>

#include <string>

#include <qbxl2/rule.h>

namespace {

// Takes the lower bound first and leaves action and name at their defaults.
CRule MakeRule(int32_t lower, int32_t upper)
{
    CRule r;
    r.lower = lower;
    r.upper = upper;
    return r;
}

int32_t FromBits(uint32_t bits)
{
    // Needed because a literal such as 0x80000000u does not fit int32_t and brace initialisation
    // refuses the narrowing. The bits are kept, so it becomes -2147483648.
    return static_cast<int32_t>(bits);
}

TEST(Rule, DefaultRule)
{
    CRule a, b;
    EXPECT_EQ(a.upper, -1);
    EXPECT_EQ(a.lower, -1);
    EXPECT_EQ(a.action, 0u);
    EXPECT_STREQ(a.name, "");
    // Two default rules are equal, yet neither intersects nor lies within the other. Equality says
    // nothing about the two range tests.
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(a.Intersects(&b), 0);
    EXPECT_EQ(a.IsContainedIn(&b), 0);
}

// ---- the truth table, in both argument orders ------------------------------

struct TruthRow {
    // The bounds of r come first, then those of e, lower before upper. The expected results are
    // the exact integers 0 or 1.
    int32_t rLower, rUpper, eLower, eUpper;
    int rIntersectsE, eIntersectsR, rInE, eInR, equal;
};

class RuleTruthTable : public ::testing::TestWithParam<TruthRow> {};

TEST_P(RuleTruthTable, BothOrders)
{
    const TruthRow& row = GetParam();
    CRule r = MakeRule(row.rLower, row.rUpper);
    CRule e = MakeRule(row.eLower, row.eUpper);
    // Intersects is not symmetric, so each order has its own expected value. Equality is symmetric
    // and shares one.
    EXPECT_EQ(r.Intersects(&e), row.rIntersectsE);
    EXPECT_EQ(e.Intersects(&r), row.eIntersectsR);
    EXPECT_EQ(r.IsContainedIn(&e), row.rInE);
    EXPECT_EQ(e.IsContainedIn(&r), row.eInR);
    EXPECT_EQ(r == e, row.equal);
    EXPECT_EQ(e == r, row.equal);
}

// The rows fit strict comparisons: a rule intersects another if one of its bounds lies strictly
// between the other's, and is contained if both do. With 10..20 and 10..30, 20 lies inside 10..30,
// so r intersects e; but neither 10 nor 30 lies inside 10..20, so e does not intersect r. Equal
// ranges therefore give 0 in both tests.
INSTANTIATE_TEST_SUITE_P(
    Rows, RuleTruthTable,
    ::testing::Values(TruthRow{10, 20, 15, 30, 1, 1, 0, 0, 0}, TruthRow{10, 20, 0, 30, 1, 0, 1, 0, 0},
                      TruthRow{10, 20, 10, 30, 1, 0, 0, 0, 0}, TruthRow{10, 30, 10, 20, 0, 1, 0, 0, 0},
                      TruthRow{10, 20, 20, 30, 0, 0, 0, 0, 0}, TruthRow{10, 20, 21, 30, 0, 0, 0, 0, 0},
                      TruthRow{10, 20, 10, 20, 0, 0, 0, 0, 1},
                      // Top bit set: the bounds are negative and lie below 0.
                      TruthRow{FromBits(0x80000010u), FromBits(0x80000020u), FromBits(0x80000000u), 5,
                               1, 0, 1, 0, 0},
                      TruthRow{FromBits(0x80000000u), 0, 0, 10, 0, 0, 0, 0, 0}));

TEST(Rule, EqualityIgnoresNameAndAction)
{
    CRule a = MakeRule(1, 2), b = MakeRule(1, 2);
    a.action = 1;
    a.SetName("a");
    EXPECT_EQ(a == b, 1);
    b.upper = 3;
    EXPECT_EQ(a == b, 0);
}

// ---- widening -----------------------------------------------------------------

struct WidenRow {
    // The left rule's bounds, the right rule's bounds and the bounds expected in the left rule
    // afterwards.
    int32_t aLower, aUpper, bLower, bUpper, lower, upper;
};

TEST(Rule, PlusWidensTheLeftRuleInPlace)
{
    // The result takes the smaller lower and the larger upper bound, compared as signed numbers:
    // in the last row 0x80000000 is the lowest value and becomes the new lower bound.
    const WidenRow rows[] = {{10, 20, 15, 30, 10, 30},
                             {10, 20, 30, 40, 10, 40},    // the gap is covered too
                             {15, 30, 10, 20, 10, 30},
                             {0, 100, 10, 20, 0, 100},
                             {0, 10, FromBits(0x80000000u), 5, FromBits(0x80000000u), 10}};
    for (const WidenRow& row : rows) {
        CRule a = MakeRule(row.aLower, row.aUpper);
        a.action = 1;
        a.SetName("left");
        CRule b = MakeRule(row.bLower, row.bUpper);
        b.SetName("right");
        // The operator changes its left operand and returns a reference to it, so a + b is not
        // free of side effects as it is for numbers.
        CRule& result = a + b;
        EXPECT_EQ(&result, &a);
        EXPECT_EQ(a.lower, row.lower);
        EXPECT_EQ(a.upper, row.upper);
        EXPECT_EQ(a.action, 1u);
        EXPECT_STREQ(a.name, "left");
        EXPECT_EQ(b.lower, row.bLower);
        EXPECT_EQ(b.upper, row.bUpper);
        EXPECT_STREQ(b.name, "right");
    }
}

// ---- copies and names --------------------------------------------------------

TEST(Rule, CopyAndAssignmentTakeEveryField)
{
    CRule source = MakeRule(100, 200);
    source.action = 1;
    source.SetName("engine");
    CRule copy(source);
    CRule assigned;
    assigned = source;
    for (CRule* r : {&copy, &assigned}) {
        EXPECT_EQ(r->lower, 100);
        EXPECT_EQ(r->upper, 200);
        EXPECT_EQ(r->action, 1u);
        EXPECT_STREQ(r->name, "engine");
    }
    // Renaming the copy must not reach the source, which shows that the name's characters are not
    // shared.
    copy.SetName("brakes");
    EXPECT_STREQ(source.name, "engine");
}

class RuleName : public ::testing::TestWithParam<size_t> {};

TEST_P(RuleName, KeepsAtMost999Characters)
{
    // The cycling letters make a shifted or misplaced piece visible, which a run of equal
    // characters would hide. For short texts substr returns the whole text, so one expectation
    // serves every length.
    std::string text(GetParam(), 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('A' + i % 26);
    CRule r;
    r.SetName(text.c_str());
    EXPECT_EQ(std::string(r.name), text.substr(0, 999));
}

INSTANTIATE_TEST_SUITE_P(Lengths, RuleName, ::testing::Values(0, 1, 998, 999, 1000, 4000));

TEST(Rule, NullNameIsEmpty)
{
    CRule r;
    // A name is set first so that the null must clear it; on a fresh rule, doing nothing would
    // pass as well.
    r.SetName("before");
    r.SetName(nullptr);
    EXPECT_STREQ(r.name, "");
}

TEST(Rule, NullOtherRuleNeitherIntersectsNorContains)
{
    CRule r = MakeRule(1, 5);
    EXPECT_EQ(r.Intersects(nullptr), 0);
    EXPECT_EQ(r.IsContainedIn(nullptr), 0);
}

}  // namespace
