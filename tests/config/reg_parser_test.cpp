// The .reg reader: each format feature, and malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace {

using qbx::config::DwordOf;
using qbx::config::Problem;
using qbx::config::Store;
using qbx::config::Value;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// Written with the long root name, while most texts below say HKLM. Lookups by this constant
// therefore also check that both spellings reach the same key.
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";

// Keeps the store beside the problems of the same run, so a test can check that a bad line was
// reported and that its neighbours still loaded.
struct Parsed {
    Store store;
    std::vector<Problem> problems;
};

// "test.reg" is only a label that comes back in Problem::file; no file is opened. The bytes travel
// as a std::string, so a NUL inside them does not end the text.
Parsed Parse(const std::string& bytes) {
    Parsed parsed;
    qbx::config::ParseRegText(bytes, "test.reg", parsed.store, parsed.problems);
    return parsed;
}

std::string Describe(const std::vector<Problem>& problems) {
    std::string text;
    for (const Problem& p : problems) text += p.file + ":" + std::to_string(p.line) + ": " + p.message + "\n";
    return text;
}

// A missing value or one that is no dword records a failure but does not stop the test. The caller
// then compares against 0xDEADBEEF, a number none of these texts stores, so its own check fails
// too instead of reading an unset variable.
uint32_t DwordAt(const Store& store, const char* key, const char* name) {
    const Value* value = store.FindValue(key, name);
    uint32_t number = 0xDEADBEEF;
    EXPECT_TRUE(value && DwordOf(*value, &number)) << key << " " << name;
    return number;
}

// Takes ints so that the lists need no casts; a number above 255 would be cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> bytes;
    for (int b : list) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

// Strings are stored with their terminating zero: "def" is expected as the four bytes 64 65 66 00,
// and an empty string as a single 00.
std::vector<uint8_t> StringData(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// UTF-8 text (BMP and one pair) as UTF-16LE with byte-order mark.
std::string ToUtf16Le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first, whatever the byte order of the host: U+20AC is written as AC 20, and
        // U+1F600, which is the pair D83D DE00, as 3D D8 00 DE.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

class HeaderTest : public ::testing::TestWithParam<const char*> {};

// The parameter is the bare header line; the newline that ends it is added here.
TEST_P(HeaderTest, LoadsWithoutProblems) {
    Parsed parsed = Parse(std::string(GetParam()) + "\n[HKLM\\SOFTWARE\\Test]\n\"a\"=dword:00000007\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "a"), 7u);
}

INSTANTIATE_TEST_SUITE_P(BothHeaders, HeaderTest,
                         ::testing::Values("Windows Registry Editor Version 5.00", "REGEDIT4"));

// Covers one, two, three and four byte UTF-8 results. The last comes from a surrogate pair, which
// has to be joined into one character before it is encoded. The carriage returns must not end up
// in the values.
TEST(RegParser, Utf16LittleEndianWithBomAndCrlfIsConvertedToUtf8) {
    std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
        u"\"greeting\"=\"Gr\u00FC\u00DFe \u20AC \U0001F600\"\r\n\"n\"=dword:0000002a\r\n";
    Parsed parsed = Parse(ToUtf16Le(text));
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    const Value* greeting = parsed.store.FindValue(kKey, "greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->type, qbx::config::kTypeString);
    // The literal is split after \x9F because a hex escape takes as many hex digits as follow it,
    // and the "e" would be read as one more.
    EXPECT_EQ(greeting->data, StringData("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_EQ(DwordAt(parsed.store, kKey, "n"), 42u);
}

TEST(RegParser, Utf8ByteOrderMarkIsSkipped) {
    // If the mark were left in place, the first line would not match the header and a problem
    // would be reported.
    Parsed parsed = Parse(std::string("\xEF\xBB\xBF") + kHeader + "[HKLM\\SOFTWARE\\Test]\r\n\"a\"=dword:1\r\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "a"), 1u);
}

TEST(RegParser, OddUtf16LengthIsReportedAndTheRestLoads) {
    // ToUtf16Le yields an even number of bytes, so one more byte leaves half a unit at the end.
    // That half is dropped, with the complete lines before it still parsed.
    std::string bytes = ToUtf16Le(u"REGEDIT4\n[HKLM\\SOFTWARE\\Test]\n\"a\"=dword:5\n") + "x";
    Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.problems.size(), 1u) << Describe(parsed.problems);
    EXPECT_EQ(parsed.problems[0].line, 0);
    EXPECT_NE(parsed.problems[0].message.find("odd number of bytes"), std::string::npos);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "a"), 5u);
}

// A semicolon starts a comment only as the first non-blank character of a line. Inside a quoted
// string it is data, so "b" keeps its text while the commented-out "a" is never stored.
TEST(RegParser, CommentsAndBlankLinesAreIgnored) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "; leading comment\n\n   ; indented comment \"x\"=dword:1\n"
                          "[HKLM\\SOFTWARE\\Test]\n;\"a\"=dword:1\n\"b\"=\"; not a comment\"\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(parsed.store.FindValue(kKey, "a"), nullptr);
    ASSERT_NE(parsed.store.FindValue(kKey, "b"), nullptr);
    EXPECT_EQ(parsed.store.FindValue(kKey, "b")->data, StringData("; not a comment"));
}

// Joined lines count as one value that carries the number of its first line. A backslash followed
// by a carriage return still continues the line, and blanks at the start of the next line are
// dropped.
TEST(RegParser, ContinuationLinesJoinHexDataAndKeepLineNumbers) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "[HKLM\\SOFTWARE\\Test]\n"        // line 2
                          "\"bytes\"=hex:01,02,\\\n"         // line 3
                          "  03,04,\\\r\n"                    // line 4
                          "  05\n"                            // line 5
                          "\"typed\"=hex(7):41,00,\\\n"      // line 6
                          "  00,00\n"                         // line 7
                          "\"bad\"=dword:x\n");               // line 8
    const Value* bytes = parsed.store.FindValue(kKey, "bytes");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->type, qbx::config::kTypeBinary);
    EXPECT_EQ(bytes->data, Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(bytes->line, 3);
    const Value* typed = parsed.store.FindValue(kKey, "typed");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->type, qbx::config::kTypeMultiString);
    EXPECT_EQ(typed->data, Bytes({0x41, 0, 0, 0}));
    EXPECT_EQ(typed->line, 6);
    ASSERT_EQ(parsed.problems.size(), 1u) << Describe(parsed.problems);
    EXPECT_EQ(parsed.problems[0].line, 8);
}

// "demo01" starts with the same characters as "demo0" but is a sibling, so a plain prefix
// comparison would delete it by mistake. The deletion is also written in another case than the
// keys it removes, and the parent key has to survive.
TEST(RegParser, KeyDeletionRemovesTheKeyAndItsSubKeysOnly) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "[HKLM\\SOFTWARE\\Test\\demo0\\cyclic\\msg0]\n\"id\"=dword:1\n"
                          "[HKLM\\SOFTWARE\\Test\\demo01]\n\"id\"=dword:2\n"
                          "[HKLM\\SOFTWARE\\Test\\demo0]\n\"x\"=dword:3\n"
                          "[-hklm\\software\\test\\DEMO0]\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_FALSE(parsed.store.KeyExists("HKLM\\SOFTWARE\\Test\\demo0"));
    EXPECT_FALSE(parsed.store.KeyExists("HKLM\\SOFTWARE\\Test\\demo0\\cyclic\\msg0"));
    EXPECT_TRUE(parsed.store.KeyExists("HKLM\\SOFTWARE\\Test"));
    EXPECT_EQ(DwordAt(parsed.store, "HKLM\\SOFTWARE\\Test\\demo01", "id"), 2u);
}

// "A" deletes "a", so deletion ignores case as lookup does. Deleting a value that does not exist
// is no problem.
TEST(RegParser, ValueDeletionRemovesNamedAndDefaultValues) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "[HKLM\\SOFTWARE\\Test]\n\"a\"=dword:1\n\"b\"=dword:2\n@=\"default\"\n"
                          "\"A\"=-\n@=-\n\"never there\"=-\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(parsed.store.FindValue(kKey, "a"), nullptr);
    // The default value, written as @ in the text, is stored under the empty name.
    EXPECT_EQ(parsed.store.FindValue(kKey, ""), nullptr);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "b"), 2u);
}

// The second section reopens the first key instead of adding another, and "ID" overwrites "Id".
// One value with the later number 2 remains.
TEST(RegParser, KeysAndValueNamesCompareWithoutCase) {
    Parsed parsed = Parse(std::string(kHeader) + "[hkey_local_machine\\software\\TEST]\n\"Id\"=dword:1\n"
                                                 "[HKLM\\Software\\Test]\n\"ID\"=dword:2\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(DwordAt(parsed.store, "HKEY_LOCAL_MACHINE\\SOFTWARE\\test", "id"), 2u);
    const qbx::config::Key* key = parsed.store.FindKey(kKey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->values.size(), 1u);
    // Only the part below the root keeps its spelling; the root itself is stored as the upper-case
    // long name although the text has it in lower case.
    EXPECT_EQ(key->path, "HKEY_LOCAL_MACHINE\\software\\TEST");   // first spelling kept
}

// A dword may have fewer than eight digits: 1F4 and 000001f4 are both 500. In hex(4) the lowest
// byte comes first, so f4,01 is 0xF4 + 0x01 * 256 = 500. "max" and "big" have the top bit set and
// must come back as unsigned numbers.
TEST(RegParser, DwordAndHex4AreFourByteNumbers) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "[HKLM\\SOFTWARE\\Test]\n\"full\"=dword:000001f4\n\"short\"=dword:1F4\n"
                          "\"max\"=dword:FFFFFFFF\n\"hex4\"=hex(4):f4,01,00,00\n\"big\"=hex(4):00,00,00,80\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "full"), 500u);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "short"), 500u);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "max"), 0xFFFFFFFFu);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "hex4"), 500u);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "big"), 0x80000000u);
    // dword: text is stored as the same four bytes that hex(4) would spell out, so readers need
    // only one way to decode it.
    EXPECT_EQ(parsed.store.FindValue(kKey, "full")->data, Bytes({0xF4, 0x01, 0, 0}));
}

// data is the text after the equals sign; type and bytes are what the store must hold for it.
struct TypedRow {
    const char* data;
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// The parser keeps the bytes as given and does not check them against the type: hex(4) with three
// bytes is stored without a problem, and "hex:" gives an empty value. None of the rows counts as a
// number, either because of the type, as with four binary bytes, or because of the length, as with
// the three-byte dword.
TEST(RegParser, OtherTypesKeepTheirTypeAndAreNoDword) {
    const TypedRow rows[] = {
        {"\"text\"", qbx::config::kTypeString, StringData("text")},
        {"hex:f4,01,00,00", qbx::config::kTypeBinary, Bytes({0xF4, 1, 0, 0})},
        {"hex(2):41,00,00,00", qbx::config::kTypeExpandString, Bytes({0x41, 0, 0, 0})},
        {"hex(b):01,00,00,00,00,00,00,00", qbx::config::kTypeQword, Bytes({1, 0, 0, 0, 0, 0, 0, 0})},
        {"hex(4):01,02,03", qbx::config::kTypeDword, Bytes({1, 2, 3})},
        {"hex(5):00,00,01,f4", qbx::config::kTypeDwordBigEndian, Bytes({0, 0, 1, 0xF4})},
        {"hex:", qbx::config::kTypeBinary, {}},
    };
    for (const TypedRow& row : rows) {
        // Every row uses the name "v", so each one needs a store of its own.
        Parsed parsed = Parse(std::string(kHeader) + "[HKLM\\SOFTWARE\\Test]\n\"v\"=" + row.data + "\n");
        EXPECT_TRUE(parsed.problems.empty()) << row.data << "\n" << Describe(parsed.problems);
        const Value* value = parsed.store.FindValue(kKey, "v");
        ASSERT_NE(value, nullptr) << row.data;
        EXPECT_EQ(value->type, row.type) << row.data;
        EXPECT_EQ(value->data, row.bytes) << row.data;
        EXPECT_FALSE(DwordOf(*value, nullptr)) << row.data;
    }
}

// In the .reg text a doubled backslash becomes one and \" becomes a quote, while \n is no escape
// and stays a backslash and an "n". Value names are unescaped in the same way, and blanks around
// the equals sign are allowed.
TEST(RegParser, StringEscapesAndDefaultValue) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "[HKLM\\SOFTWARE\\Test]\n\"path\"=\"C:\\\\dir \\\"q\\\" \\n\"\n@=\"def\"\n"
                          "\"na\\\"me\"=\"\"\n\"spaced\" = dword:2\n");
    EXPECT_TRUE(parsed.problems.empty()) << Describe(parsed.problems);
    EXPECT_EQ(parsed.store.FindValue(kKey, "path")->data, StringData("C:\\dir \"q\" \\n"));
    EXPECT_EQ(parsed.store.FindValue(kKey, "")->data, StringData("def"));
    EXPECT_EQ(parsed.store.FindValue(kKey, "na\"me")->data, StringData(""));
    EXPECT_EQ(DwordAt(parsed.store, kKey, "spaced"), 2u);
}

TEST(RegParser, RemembersLinesOfKeysAndValues) {
    Parsed parsed = Parse(std::string(kHeader) + "\n[HKLM\\SOFTWARE\\Test\\a\\b]\n\n\"v\"=dword:1\n"
                                                 "[HKLM\\SOFTWARE\\Test\\a]\n");
    const qbx::config::Key* b = parsed.store.FindKey("HKLM\\SOFTWARE\\Test\\a\\b");
    const qbx::config::Key* a = parsed.store.FindKey("HKLM\\SOFTWARE\\Test\\a");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->line, 3);
    EXPECT_EQ(a->line, 3);   // created with its sub-key
    // The lookup with "V" finds "v" because the map itself compares names without case.
    EXPECT_EQ(b->values.at("V").line, 5);
}

TEST(RegParser, MissingHeaderIsReportedAndTheFileStillLoads) {
    Parsed parsed = Parse("\n[HKLM\\SOFTWARE\\Test]\n\"a\"=dword:1\n");
    ASSERT_EQ(parsed.problems.size(), 1u) << Describe(parsed.problems);
    EXPECT_EQ(parsed.problems[0].line, 2);
    EXPECT_NE(parsed.problems[0].message.find("missing header"), std::string::npos);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "a"), 1u);
}

// line is a std::string because the last row holds a NUL; it is built with an explicit length of
// 9, as a C string would end at the NUL. message is a part of the expected text, not the whole of
// it.
struct MalformedRow {
    std::string line;
    const char* message;
};

// Each malformed line is followed by a good one, which must still load.
TEST(RegParser, MalformedLinesAreReportedWithTheirLineAndSkipped) {
    // A dword takes one to eight hex digits and nothing else, so no digit, nine digits, a "g" and
    // a leading blank are all refused. A hex byte has at most two digits, and an empty item
    // between commas is an error, not a zero.
    const MalformedRow rows[] = {
        {"\"a\"=dword:", "malformed dword value"},
        {"\"a\"=dword:123456789", "malformed dword value"},
        {"\"a\"=dword:12g4", "malformed dword value"},
        {"\"a\"=dword: 1", "malformed dword value"},
        {"\"a\"=hex:01,zz", "\"zz\" is not a byte"},
        {"\"a\"=hex:01,,02", "\"\" is not a byte"},
        {"\"a\"=hex:100", "\"100\" is not a byte"},
        {"\"a\"=hex(:01", "bad type in \"hex(...)\""},
        {"\"a\"=hex(123456789):01", "bad type in \"hex(...)\""},
        {"\"a\"=hex(4)01", "missing ':'"},
        {"\"a\"=qword:1", "unknown value type \"qword\""},
        {"\"a\"=12", "malformed value data"},
        {"\"a\"=", "missing value data"},
        {"\"a\"=\"open", "missing closing quote"},
        {"\"a\"=\"x\" y", "text after the closing quote"},
        {"\"a\" dword:1", "missing '='"},
        {"\"unterminated=dword:1", "missing closing quote"},
        {"a=dword:1", "malformed line"},
        {"[HKLM\\SOFTWARE\\Broken", "missing ']'"},
        {"[HKEY_NOWHERE\\SOFTWARE]", "unknown root key \"HKEY_NOWHERE\""},
        {"[]", "no key name"},
        {"[-HKLM]", "a root key cannot be deleted"},
        {std::string("\"a\"=\"x\0y\"", 9), "NUL character"},
    };
    std::string text = kHeader;
    text += "[HKLM\\SOFTWARE\\Test]\n";
    int line = 2;
    std::vector<int> badLines;
    for (size_t i = 0; i < std::size(rows); ++i) {
        text += rows[i].line + "\n";
        badLines.push_back(++line);
        // After a bad key line the section is gone: open the test key again.
        char good[64];
        // The name has the index in decimal and the data has it in hex, as dword: expects: row 12
        // gives "good12"=dword:c.
        std::snprintf(good, sizeof good, "\"good%zu\"=dword:%zx\n", i, i);
        text += std::string("[HKLM\\SOFTWARE\\Test]\n") + good;
        line += 2;
    }
    Parsed parsed = Parse(text);
    // Exactly one problem per row: a bad line must not cause further ones on the good lines after
    // it. The test stops here on a mismatch because the loop indexes problems by row.
    ASSERT_EQ(parsed.problems.size(), std::size(rows)) << Describe(parsed.problems);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].message);
        EXPECT_EQ(parsed.problems[i].line, badLines[i]);
        EXPECT_EQ(parsed.problems[i].file, "test.reg");
        EXPECT_NE(parsed.problems[i].message.find(rows[i].message), std::string::npos)
            << parsed.problems[i].message;
        EXPECT_EQ(DwordAt(parsed.store, kKey, ("good" + std::to_string(i)).c_str()), i);
    }
    // A bad value is dropped whole; "hex:01,zz" must not leave its first byte behind.
    EXPECT_EQ(parsed.store.FindValue(kKey, "a"), nullptr);
}

// An unknown root is reported once on its key line, and the values below it are skipped in
// silence. Values before the first key or below a deletion line are reported themselves. Deleting
// a key that was never created is no problem and does not create it.
TEST(RegParser, ValuesOutsideAValidKeyAreNotStored) {
    Parsed parsed = Parse(std::string(kHeader) +
                          "\"before\"=dword:1\n"                 // line 2: no key yet
                          "[HKCX\\SOFTWARE]\n\"lost\"=dword:1\n"  // 3: reported once, 4 skipped
                          "[-HKLM\\SOFTWARE\\Test]\n\"late\"=dword:1\n");   // 6: below a deleted key
    ASSERT_EQ(parsed.problems.size(), 3u) << Describe(parsed.problems);
    EXPECT_EQ(parsed.problems[0].line, 2);
    EXPECT_EQ(parsed.problems[1].line, 3);
    EXPECT_EQ(parsed.problems[2].line, 6);
    EXPECT_FALSE(parsed.store.KeyExists(kKey));
    EXPECT_TRUE(parsed.store.Keys().empty());
}

TEST(RegParser, OverlongLinesAreReportedAndTheNextLineLoads) {
    std::string huge(qbx::config::kMaxRegLineLength + 10, 'x');
    std::string half(qbx::config::kMaxRegLineLength / 2 + 10, '0');
    Parsed parsed = Parse(std::string(kHeader) + "[HKLM\\SOFTWARE\\Test]\n\"" + huge + "\"=dword:1\n" +
                          "\"cont\"=hex:" + half + ",\\\n" + half + "\n\"after\"=dword:9\n");
    ASSERT_EQ(parsed.problems.size(), 2u) << parsed.problems.size();
    EXPECT_EQ(parsed.problems[0].line, 3);
    EXPECT_EQ(parsed.problems[1].line, 4);
    EXPECT_NE(parsed.problems[1].message.find("line too long"), std::string::npos);
    EXPECT_EQ(DwordAt(parsed.store, kKey, "after"), 9u);
}

TEST(RegParser, BinaryGarbageNeverCrashesAndProblemsAreCapped) {
    std::string bytes;
    // A fixed start value makes the bytes the same on every run. Unsigned overflow wraps by
    // definition, and the bytes are taken from bit 16 upwards because the low bits of such a
    // generator repeat after a short period.
    uint32_t state = 12345;
    for (int i = 0; i < 256 * 1024; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 16);
    }
    // The same bytes are read without a mark, as little-endian and as big-endian UTF-16. The added
    // "z" makes the last input odd in length, so garbage and a half unit meet.
    for (const std::string& input : {bytes, "\xFF\xFE" + bytes, "\xFE\xFF" + bytes + "z"}) {
        Parsed parsed = Parse(input);
        EXPECT_LE(parsed.problems.size(), qbx::config::kMaxProblemsPerFile + 2);
        EXPECT_FALSE(parsed.problems.empty());
    }
}

// Failure to read a file is told through the return value and the error text. The problem list is
// left for faults in the contents and stays empty.
TEST(RegParser, UnreadableFileGivesTheSystemErrorText) {
    Store store;
    std::vector<Problem> problems;
    std::string error;
    EXPECT_FALSE(qbx::config::LoadRegFile("/nonexistent/dir/x.reg", store, problems, &error));
    EXPECT_EQ(error, "No such file or directory");
    // A folder is a separate case: on Linux it can be opened for reading and fails only at the
    // first read, so an error has to be noticed there as well. The macro must be a string literal,
    // since it is joined with "/config".
    EXPECT_FALSE(qbx::config::LoadRegFile(QBX_TEST_DATA_DIR "/config", store, problems, &error));
#if defined(_WIN32)
    EXPECT_EQ(error, "Permission denied") << "the C runtime's text for a folder";
#else
    EXPECT_EQ(error, "Is a directory");
#endif
    EXPECT_TRUE(problems.empty());
}

}  // namespace
