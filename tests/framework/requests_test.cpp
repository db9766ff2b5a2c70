// Request construction, copies, autobaud results and autobaud candidates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <qbxl2/requests.h>

namespace {

// The checks are EXPECT macros, which record a failure and go on, so one run lists each stamp
// field that is not zero instead of stopping at the first.
void ExpectNoTimeStamp(const CRequest& r)
{
    EXPECT_EQ(r.year, 0);
    EXPECT_EQ(r.month, 0);
    EXPECT_EQ(r.day, 0);
    EXPECT_EQ(r.hour, 0);
    EXPECT_EQ(r.minute, 0);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.millisecond, 0);
    EXPECT_EQ(r.microsecond, 0);
}

// Tells whether the area is zero from index from to its end. Callers pass the count of bytes they
// supplied, so for an 8-byte frame the check starts at index 8. A start at or past the end reads
// nothing and gives true.
bool AreaIsZeroFrom(const CRequest& r, size_t from)
{
    // The bound works because dataArea is an array member, so sizeof gives its full size. Using
    // data here would give the size of a pointer.
    for (size_t i = from; i < sizeof r.dataArea; ++i) {
        if (r.dataArea[i] != 0)
            return false;
    }
    return true;
}

// ---- construction ------------------------------------------------------------

struct TypeRow {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    // Returning the base pointer lets one loop check objects of different classes.
    std::unique_ptr<CRequest> (*make)();
    uint16_t type;
};

// The autobaud row passes 0 for macro and status on purpose: that class stores both in the data
// area, and other values would break the check that the area is zero.
const TypeRow kTypeRows[] = {
    {"CRequest", [] { return std::make_unique<CRequest>(7); }, 0},
    {"CCANRequest", [] { return std::unique_ptr<CRequest>(new CCANRequest(7)); }, 1},
    {"CErrRequest", [] { return std::unique_ptr<CRequest>(new CErrRequest(7)); }, 3},
    {"CStatusRequest", [] { return std::unique_ptr<CRequest>(new CStatusRequest(7)); }, 4},
    {"CCtrlRequest", [] { return std::unique_ptr<CRequest>(new CCtrlRequest(7)); }, 5},
    {"CAutoBaudRequest", [] { return std::unique_ptr<CRequest>(new CAutoBaudRequest(0, 0, 7)); },
     6},
};

TEST(RequestConstruction, EachClassSetsItsTypeAndClearsTheRest)
{
    for (const TypeRow& row : kTypeRows) {
        // Adds the class name to failures inside this pass, including those raised in
        // ExpectNoTimeStamp, whose own lines do not tell which row was being checked.
        SCOPED_TRACE(row.name);
        std::unique_ptr<CRequest> r = row.make();
        EXPECT_EQ(r->type, row.type);
        EXPECT_EQ(r->subType, 0);
        EXPECT_EQ(r->direction, 0);
        // The rule the copy tests build on: data points into the object's own area, not at a
        // buffer owned by someone else.
        EXPECT_EQ(r->data, r->dataArea);
        ExpectNoTimeStamp(*r);
        EXPECT_TRUE(AreaIsZeroFrom(*r, 0));
        EXPECT_STREQ(r->text, "");
        EXPECT_STREQ(r->binText, "");
    }
}

TEST(RequestConstruction, DefaultFrameIsEmpty)
{
    // The table test reads through CRequest pointers and checks none of these frame fields, so
    // their defaults are pinned here.
    CCANRequest frame;
    EXPECT_EQ(frame.id, 0u);
    EXPECT_EQ(frame.len, 0);
    EXPECT_EQ(frame.ext, 0);
    EXPECT_EQ(frame.rtr, 0);
    EXPECT_EQ(frame.number, 0);
}

TEST(RequestConstruction, FullFrameConstructor)
{
    unsigned char bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The second argument is the identifier, the third the remote flag, the fourth the length, the
    // fifth the bytes and the sixth the extended flag.
    CCANRequest frame(0, 0x123, 0, 8, bytes, 0);
    EXPECT_EQ(frame.type, 1);
    EXPECT_EQ(frame.subType, 0);
    EXPECT_EQ(frame.direction, 0);
    EXPECT_EQ(frame.id, 0x123u);
    EXPECT_EQ(frame.len, 8);
    EXPECT_EQ(0, memcmp(frame.dataArea, bytes, 8));
    // Index 8 is the first byte the caller did not supply. From there on the area must be as clear
    // as in an empty frame.
    EXPECT_TRUE(AreaIsZeroFrom(frame, 8));
    EXPECT_EQ(frame.data, frame.dataArea);
    EXPECT_EQ(frame.ext, 0);
    EXPECT_EQ(frame.rtr, 0);
    EXPECT_EQ(frame.number, 0);
    ExpectNoTimeStamp(frame);
}

TEST(RequestConstruction, RemoteAndExtendedFlagsInTheirPlaces)
{
    // Both flags are plain integers, so swapping them would still compile. Each frame therefore
    // sets one flag and checks that the other stays 0.
    CCANRequest remote(0, 0x700, 1, 0, nullptr, 0);
    EXPECT_EQ(remote.rtr, 1);
    EXPECT_EQ(remote.ext, 0);
    EXPECT_EQ(remote.len, 0);
    CCANRequest extended(0, 0x18DAF110, 0, 0, nullptr, 1);
    EXPECT_EQ(extended.rtr, 0);
    EXPECT_EQ(extended.ext, 1);
    EXPECT_EQ(extended.id, 0x18DAF110u);
}

// Lengths that read nothing: zero, and negative where char is signed.
TEST(RequestConstruction, NonPositiveLengthReadsNothing)
{
    std::vector<char> lengths = {0};
    // Whether plain char is signed depends on the platform. Where it is unsigned, char(-1) is 255,
    // an ordinary positive length, so it does not belong in this list.
    if (std::is_signed<char>::value) {
        lengths.push_back(char(-1));
        lengths.push_back(char(-128));
    }
    for (char len : lengths) {
        CCANRequest frame(0, 1, 0, len, nullptr, 0);    // null: any read would crash
        // The cast makes the failure message print the length as a number; a char would be printed
        // as a character.
        EXPECT_EQ(frame.len, 0) << int(len);
        EXPECT_TRUE(AreaIsZeroFrom(frame, 0));
    }
}

TEST(RequestConstruction, NullDataWithALengthGivesZeroBytes)
{
    // Unlike the lengths above, a positive length is kept although there is nothing to copy: len
    // stays 5 and the five bytes read as zero.
    CCANRequest frame(0, 1, 0, 5, nullptr, 0);
    EXPECT_EQ(frame.len, 5);
    EXPECT_TRUE(AreaIsZeroFrom(frame, 0));
}

TEST(RequestConstruction, LargestCharLengthIsCopied)
{
    // 127 is the largest length a signed char can carry. The bytes run from 1 to 127 with no zero
    // among them, so a byte that was not copied cannot pass for one that was.
    unsigned char bytes[127];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = uint8_t(i + 1);
    CCANRequest frame(0, 1, 0, 127, bytes, 0);
    EXPECT_EQ(frame.len, 127);
    EXPECT_EQ(0, memcmp(frame.dataArea, bytes, sizeof bytes));
    EXPECT_TRUE(AreaIsZeroFrom(frame, sizeof bytes));
}

// ---- copies ------------------------------------------------------------------

std::unique_ptr<CCANRequest> StampedFrame()
{
    // Builds a frame whose fields mostly differ from their defaults, so a copy that forgets one of
    // them shows a difference in ExpectCopyOf.
    unsigned char bytes[3] = {1, 2, 3};
    auto frame = std::make_unique<CCANRequest>(0, 0x321, 1, 3, bytes, 1);
    frame->direction = 1;
    frame->subType = 2;
    frame->number = 5;
    frame->year = 2004;
    frame->microsecond = 456;
    // This byte lies far beyond the length of 3. A copy that took just len bytes would lose it,
    // and the comparison of the whole area would fail.
    frame->dataArea[255] = 0xEE;
    // These two calls fill text and binText, which are copied as well. The identifier 0x321
    // appears in the text as decimal 801, and 0xA5 becomes 10100101.
    frame->ToString(0, 2);
    frame->ToBin(0xA5);
    return frame;
}

void ExpectCopyOf(const CCANRequest& copy, const CCANRequest& source)
{
    // Compared with the copy's own area, not the source's: a plain memberwise copy would leave
    // data pointing into the source, and this line catches that.
    EXPECT_EQ(copy.data, copy.dataArea);
    EXPECT_EQ(copy.type, source.type);
    EXPECT_EQ(copy.subType, source.subType);
    EXPECT_EQ(copy.direction, source.direction);
    EXPECT_EQ(copy.id, source.id);
    EXPECT_EQ(copy.len, source.len);
    EXPECT_EQ(copy.ext, source.ext);
    EXPECT_EQ(copy.rtr, source.rtr);
    EXPECT_EQ(copy.number, source.number);
    EXPECT_EQ(copy.year, source.year);
    EXPECT_EQ(copy.microsecond, source.microsecond);
    // Compares the whole area and not just len bytes, so the marker StampedFrame puts at index 255
    // counts too.
    EXPECT_EQ(0, memcmp(copy.dataArea, source.dataArea, sizeof copy.dataArea));
    EXPECT_STREQ(copy.text, source.text);
    EXPECT_STREQ(copy.binText, source.binText);
}

TEST(RequestCopy, CopyOutlivesItsSource)
{
    auto source = StampedFrame();
    // A second copy to compare against once the source is gone; reading *source after the reset
    // would be a null dereference.
    const CCANRequest reference(*source);
    CCANRequest copy(*source);
    ExpectCopyOf(copy, *source);
    source.reset();
    ExpectCopyOf(copy, reference);
    // The literals do not depend on any copy, so they would also catch an error that copy and
    // reference have in common.
    EXPECT_STREQ(copy.text, "   801 3 01 02 03 ");
    EXPECT_STREQ(copy.binText, "10100101");
}

TEST(RequestCopy, ChangingTheCopyLeavesTheSource)
{
    auto source = StampedFrame();
    CCANRequest copy(*source);
    // One write goes through the pointer and one through the array. Both must land in the copy,
    // leaving the source's first bytes at 1 and 2.
    copy.data[0] = 0x99;
    copy.dataArea[1] = 0x98;
    EXPECT_EQ(source->dataArea[0], 1);
    EXPECT_EQ(source->dataArea[1], 2);
}

TEST(RequestCopy, AssignmentCopiesIntoOwnArea)
{
    auto source = StampedFrame();
    // The target already has data set to its own area. The assignment must keep that pointer and
    // bring over just the contents.
    CCANRequest target;
    target = *source;
    ExpectCopyOf(target, *source);
    target = target;    // self-assignment keeps everything
    ExpectCopyOf(target, *source);
}

// A moved-from request is copied: the target's data never designates the
// source's area, which dies with the source.
TEST(RequestCopy, MoveCopiesIntoOwnArea)
{
    auto source = StampedFrame();
    const CCANRequest reference(*source);
    CCANRequest moved(std::move(*source));
    CCANRequest assigned;
    // The same source is moved from a second time. That gives full contents because the first move
    // copied and left the source as it was.
    assigned = std::move(*source);
    source.reset();
    ExpectCopyOf(moved, reference);
    ExpectCopyOf(assigned, reference);

    CErrRequest error;
    // 0x9B is above 127, so the comparison below holds only if the area's bytes are unsigned; a
    // signed byte would read back as -101.
    error.dataArea[6] = 0x9B;
    CErrRequest movedError(std::move(error));
    EXPECT_EQ(movedError.data, movedError.dataArea);
    EXPECT_EQ(movedError.dataArea[6], 0x9B);
}

TEST(RequestCopy, OtherClassesCopyTheirAreaToo)
{
    CErrRequest error;
    error.dataArea[0] = 16;
    error.dataArea[7] = 5;
    CErrRequest errorCopy(error);
    EXPECT_EQ(errorCopy.data, errorCopy.dataArea);
    EXPECT_EQ(errorCopy.type, 3);
    EXPECT_EQ(errorCopy.dataArea[7], 5);

    CAutoBaudRequest result(0x1C, 1, 0);
    // Starts with other values than result, so the macro 0x1C and the status 1 can only have come
    // through the assignment.
    CAutoBaudRequest resultCopy(0, 0, 0);
    resultCopy = result;
    EXPECT_EQ(resultCopy.data, resultCopy.dataArea);
    EXPECT_EQ(resultCopy.GetBitRateMacro(), 0x1C);
    EXPECT_EQ(resultCopy.GetStatus(), 1);
}

// ---- autobaud results --------------------------------------------------------

TEST(AutoBaudRequest, HoldsMacroAndStatusInHostOrder)
{
    // Macro and status lie in the data area as two 16-bit values, at offsets 0 and 2.
    CAutoBaudRequest result(0x0014, 3, 0);
    EXPECT_EQ(result.type, 6);
    EXPECT_EQ(result.GetBitRateMacro(), 0x0014);
    EXPECT_EQ(result.GetStatus(), 3);
    const uint16_t probe = 1;
    // The first byte of a 16-bit 1 is 1 only on a little-endian machine. The byte layout below
    // holds just there, while the accessor checks above hold for either order.
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1) {
        const uint8_t expected[4] = {0x14, 0x00, 0x03, 0x00};
        EXPECT_EQ(0, memcmp(result.dataArea, expected, 4));
    }
}

TEST(AutoBaudRequest, AccessorsReadWhateverTheAreaHolds)
{
    // With all 16 bits set, an accessor returning a signed short would give -1 and fail the
    // comparison with 0xFFFF.
    CAutoBaudRequest result(0xFFFF, 0xFFFF, 0);
    EXPECT_EQ(result.GetBitRateMacro(), 0xFFFF);
    const uint16_t macro = 0x4321, status = 2;
    // Overwrites the area behind the object's back. The accessors must decode the bytes at each
    // call; values remembered from construction would still be 0xFFFF.
    memcpy(result.dataArea, &macro, 2);
    memcpy(result.dataArea + 2, &status, 2);
    EXPECT_EQ(result.GetBitRateMacro(), 0x4321);
    EXPECT_EQ(result.GetStatus(), 2);
}

// ---- autobaud candidates -----------------------------------------------------

void Report(std::vector<CAutoBaudItem>& items, unsigned short macro, unsigned short status)
{
    // Every candidate gets the same report, as its own macro decides what the report means for it:
    // its own trial, or news about another rate.
    for (CAutoBaudItem& item : items)
        item.ApplyResult(macro, status);
}

std::vector<CAutoBaudItem> ThreeItems()
{
    // The macros differ so that a report matches one item at most, and the tries 3, 2 and 1 differ
    // so that a count taken from the wrong item shows.
    return {CAutoBaudItem(125, 0x031C, 3, 10), CAutoBaudItem(250, 0x011C, 2, 20),
            CAutoBaudItem(500, 0x001C, 1, 30)};
}

TEST(AutoBaudItem, ConstructionStoresValues)
{
    CAutoBaudItem item(125, 0x031C, 4, 9);
    EXPECT_EQ(item.bitRate, 125);
    EXPECT_EQ(item.bitRateMacro, 0x031C);
    EXPECT_EQ(item.tries, 4);
    EXPECT_EQ(item.tryParam, 9);
    EXPECT_EQ(item.status, 0);
    // The countdown starts at the full number of tries, while tries itself keeps the configured
    // value for StartRun to return to.
    EXPECT_EQ(item.triesLeft, 4);
}

TEST(AutoBaudItem, DetectionAfterTwoTrials)
{
    auto items = ThreeItems();
    // Status 1 reports a trial of the given macro. It sets the matching item to 1 and uses up one
    // of its tries.
    Report(items, 0x031C, 1);
    EXPECT_EQ(items[0].status, 1);
    Report(items, 0x011C, 1);
    EXPECT_EQ(items[0].status, 2);    // the previous trial ends
    EXPECT_EQ(items[1].status, 1);
    // Status 3 reports the detected rate. The matching item becomes 3, an item whose trial had
    // ended keeps 2, and an item that was not tried yet becomes 4.
    Report(items, 0x011C, 3);
    EXPECT_EQ(items[0].status, 2);
    EXPECT_EQ(items[1].status, 3);
    EXPECT_EQ(items[2].status, 4);
    // One trial each takes the first two items from 3 to 2 and from 2 to 1. The detection report
    // costs no try, and the third item still has its single one.
    EXPECT_EQ(items[0].triesLeft, 2);
    EXPECT_EQ(items[1].triesLeft, 1);
    EXPECT_EQ(items[2].triesLeft, 1);
}

TEST(AutoBaudItem, RepeatedTrialCountsDownToZeroOnly)
{
    auto items = ThreeItems();
    // Three tries give 2, 1, 0. Two further trials must leave the count at 0 instead of taking it
    // below, and the status stays 1 throughout.
    const uint16_t expectedLeft[] = {2, 1, 0, 0, 0};
    for (uint16_t left : expectedLeft) {
        Report(items, 0x031C, 1);
        EXPECT_EQ(items[0].status, 1);
        EXPECT_EQ(items[0].triesLeft, left);
    }
}

TEST(AutoBaudItem, RunWithoutResultEndsTheTrial)
{
    auto items = ThreeItems();
    Report(items, 0x001C, 1);
    // Macro 0 matches no candidate. Just the item whose trial was running moves from 1 to 2; the
    // untried ones keep 0, unlike after a detection.
    Report(items, 0, 2);
    EXPECT_EQ(items[0].status, 0);
    EXPECT_EQ(items[1].status, 0);
    EXPECT_EQ(items[2].status, 2);
}

TEST(AutoBaudItem, StartRunResets)
{
    auto items = ThreeItems();
    // The trial and the detection leave the first item at status 3 with two tries left and the
    // others at 4, so the reset has to undo different states.
    Report(items, 0x031C, 1);
    Report(items, 0x031C, 3);
    for (CAutoBaudItem& item : items)
        item.StartRun();
    for (const CAutoBaudItem& item : items) {
        EXPECT_EQ(item.status, 0);
        EXPECT_EQ(item.triesLeft, item.tries);
    }
}

}  // namespace
