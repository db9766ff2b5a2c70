// The version record and its text.
#include <gtest/gtest.h>

#include <string>

#include <qbxl2/objects.h>

namespace {

TEST(VersionInfo, FrameworkVersionText)
{
    char name[] = "Zelmor CAN framework";
    CVersionInfo version(name, 1, 3, 905);
    // The constructor leaves the text empty; ToString fills it.
    EXPECT_STREQ(version.text, "");
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 3);
    EXPECT_EQ(version.build, 905);
    char* text = version.ToString();
    // The returned pointer is the object's own buffer, so it is valid no longer than the object
    // itself.
    EXPECT_EQ(text, version.text);
    EXPECT_STREQ(text, "Zelmor CAN framework: 1.3.905");
}

TEST(VersionInfo, NegativeNumbers)
{
    char name[] = "x";
    // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
    // int.
    CVersionInfo version(name, -1, 0, -2147483647 - 1);
    EXPECT_STREQ(version.ToString(), "x: -1.0.-2147483648");
}

TEST(VersionInfo, NullNameIsEmpty)
{
    CVersionInfo version(nullptr, 1, 2, 3);
    // A null name is stored as an empty one, and the text keeps its separator.
    EXPECT_STREQ(version.name, "");
    EXPECT_STREQ(version.ToString(), ": 1.2.3");
}

// Names up to 255 characters stay whole; longer ones are cut to 255.
class VersionName : public ::testing::TestWithParam<size_t> {};

TEST_P(VersionName, KeepsAtMost255Characters)
{
    std::string name(GetParam(), 'n');
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = char('a' + i % 26);
    // For a length of 0, &name[0] is the string's terminator, so the constructor gets a valid
    // empty name and not a null.
    CVersionInfo version(&name[0], 1, 3, 905);
    const std::string kept = name.substr(0, 255);
    EXPECT_EQ(std::string(version.name), kept);
    // The text needs room beyond the longest name: 255 characters and the 9 of the suffix make
    // 264, and nothing of the suffix may be lost.
    EXPECT_EQ(std::string(version.ToString()), kept + ": 1.3.905");
}

// 254, 255 and 256 surround the limit; the larger lengths run far past it.
INSTANTIATE_TEST_SUITE_P(Lengths, VersionName, ::testing::Values(0, 1, 254, 255, 256, 999, 5000));

}  // namespace
