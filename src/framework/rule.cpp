// Acceptance filter rule and its range algebra. All bound comparisons are on
// the signed 32-bit fields.
#include <cstring>

#include <qbxl2/rule.h>

CRule::CRule() : upper(-1), lower(-1), action(0)
{
    memset(name, 0, sizeof name);
}

CRule::CRule(const CRule& other)
    : CQBXObject(other), upper(other.upper), lower(other.lower), action(other.action)
{
    memcpy(name, other.name, sizeof name);
}

CRule& CRule::operator=(const CRule& other)
{
    if (this != &other) {
        upper = other.upper;
        lower = other.lower;
        action = other.action;
        memcpy(name, other.name, sizeof name);
    }
    return *this;
}

CRule::~CRule() {}

unsigned char CRule::operator==(const CRule& other)
{
    return upper == other.upper && lower == other.lower;
}

// Widens this rule in place to the smallest range spanning both and returns it, so the left
// operand changes while its action and name stay. With 10..20 on the left, adding 30..40 leaves
// 10..40, gap included.
CRule& CRule::operator+(const CRule& other)
{
    if (other.lower < lower)
        lower = other.lower;
    if (other.upper > upper)
        upper = other.upper;
    return *this;
}

namespace {

bool StrictlyInside(int32_t value, const CRule& range)
{
    return range.lower < value && value < range.upper;
}

}  // namespace

unsigned char CRule::Intersects(CRule* other)
{
    if (other == nullptr)
        return 0;
    return StrictlyInside(upper, *other) || StrictlyInside(lower, *other);
}

unsigned char CRule::IsContainedIn(CRule* other)
{
    if (other == nullptr)
        return 0;
    return upper < other->upper && lower > other->lower;
}

void CRule::SetName(const char* text)
{
    // The scan stops one short of the array size, which cuts a longer text and keeps a place for
    // the terminator; null gives an empty name.
    const size_t length = text != nullptr ? strnlen(text, sizeof name - 1) : 0;
    if (length > 0)
        memcpy(name, text, length);
    name[length] = '\0';
}
