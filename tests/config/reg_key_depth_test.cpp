// Deep and long key lines: a key deeper than kMaxKeyDepth is reported with
// its line and skipped with its values, and the store holds memory in
// proportion to the file (counted by Store::Footprint, not measured).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace {

using qbx::config::kMaxKeyDepth;
using qbx::config::Problem;
using qbx::config::Store;

// Bytes of store per byte of .reg text, and a fixed allowance: a key of one
// letter per level costs a map node and two paths per level.
constexpr size_t kBytesPerInputByte = 256;
constexpr size_t kFixedBytes = 64 * 1024;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kTooDeep[] = "key too deep";

// "HKLM" and `depth` names of `nameLength` characters below it.
std::string DeepPath(size_t depth, size_t nameLength) {
    std::string path = "HKLM";
    for (size_t i = 0; i < depth; ++i) path += "\\" + std::string(nameLength, static_cast<char>('a' + i % 26));
    return path;
}

struct DepthRow {
    const char* what;
    size_t depth;
    size_t nameLength;
    bool remove;     // a [-KEY] line
    bool accepted;   // the key loads (or the line is no problem)
};

class RegKeyDepth : public ::testing::TestWithParam<DepthRow> {};

// Line 3: the key; line 4: a value of it (a comment after a deletion); line 6:
// a later key that must load.
TEST_P(RegKeyDepth, DeepKeysAreReportedAndSkippedAndMemoryStaysLinear) {
    const DepthRow& row = GetParam();
    const std::string path = DeepPath(row.depth, row.nameLength);
    const std::string text = std::string(kHeader) + "[" + (row.remove ? "-" : "") + path + "]\n" +
                             (row.remove ? "; deleted\n" : "\"v\"=dword:00000001\n") + "\n[HKLM\\SOFTWARE\\After]\n\"w\"=dword:00000002\n";
    Store store;
    std::vector<Problem> problems;
    qbx::config::ParseRegText(text, "deep.reg", store, problems);

    EXPECT_LE(store.Footprint(), kBytesPerInputByte * text.size() + kFixedBytes)
        << row.what << ": " << text.size() << " bytes of text";
    EXPECT_NE(store.FindValue("HKLM\\SOFTWARE\\After", "w"), nullptr) << row.what;
    if (row.accepted) {
        EXPECT_TRUE(problems.empty()) << row.what << ": " << (problems.empty() ? "" : problems[0].message);
        EXPECT_EQ(store.FindValue(path, "v") != nullptr, !row.remove) << row.what;
        return;
    }
    ASSERT_EQ(problems.size(), 1u) << row.what;
    EXPECT_EQ(problems[0].file, "deep.reg");
    EXPECT_EQ(problems[0].line, 3) << row.what;
    EXPECT_NE(problems[0].message.find(kTooDeep), std::string::npos) << problems[0].message;
    EXPECT_FALSE(store.KeyExists(path)) << row.what;
    EXPECT_FALSE(store.KeyExists(DeepPath(1, row.nameLength))) << row.what << ": no ancestor is made either";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RegKeyDepth,
    ::testing::Values(DepthRow{"one level", 1, 1, false, true},
                      DepthRow{"at the limit", kMaxKeyDepth, 1, false, true},
                      DepthRow{"at the limit, long names", kMaxKeyDepth, 4096, false, true},
                      DepthRow{"one name of half a megabyte", 1, 512 * 1024, false, true},
                      DepthRow{"one over the limit", kMaxKeyDepth + 1, 1, false, false},
                      DepthRow{"far over the limit", 3000, 1, false, false},
                      DepthRow{"over the limit, long names", kMaxKeyDepth + 1, 2048, false, false},
                      DepthRow{"deleting a key at the limit", kMaxKeyDepth, 1, true, true},
                      DepthRow{"deleting a key over the limit", kMaxKeyDepth + 1, 1, true, false}));

TEST(RegKeyDepth, TheStoreRefusesKeysDeeperThanTheLimit) {
    Store store;
    EXPECT_EQ(qbx::config::KeyDepth("HKLM"), 0u);
    EXPECT_EQ(qbx::config::KeyDepth("HKLM\\\\a\\b\\"), 2u);
    EXPECT_EQ(qbx::config::KeyDepth(DeepPath(kMaxKeyDepth + 1, 3)), kMaxKeyDepth + 1);
    EXPECT_TRUE(store.CreateKey(DeepPath(kMaxKeyDepth, 1)));
    EXPECT_FALSE(store.CreateKey(DeepPath(kMaxKeyDepth + 1, 1)));
    EXPECT_FALSE(store.SetValue(DeepPath(kMaxKeyDepth + 1, 1), qbx::config::MakeDword("v", 1)));
    EXPECT_EQ(store.Keys().size(), kMaxKeyDepth + 1) << "the root and the keys below it";
}

}  // namespace
