// The .reg reader against damaged input: random garbage lines between valid
// ones never crash, never overrun (ASan), and never stop the valid lines that
// follow from loading. The generator is seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace {

using qbx::config::Problem;
using qbx::config::Store;

constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Robust";

// A line of random bytes, biased towards the characters the format gives a
// meaning to, so that half-valid constructs appear often.
std::string GarbageLine(std::mt19937& random) {
    static const char kSpecial[] = "[]\"=\\@-:;,hexdword()0123456789abcdefABCDEF \t\r";
    std::uniform_int_distribution<int> length(0, 80), pick(0, 3), byte(0, 255);
    std::uniform_int_distribution<size_t> special(0, sizeof kSpecial - 2);
    std::string line;
    for (int n = length(random); n > 0; --n) {
        line += pick(random) == 0 ? static_cast<char>(byte(random)) : kSpecial[special(random)];
    }
    // A garbage line must not swallow the next one as its continuation (a
    // line ending in a backslash, blanks after it allowed), and must not open
    // a section of its own.
    auto continues = [](char c) { return c == '\\' || c == '\r' || c == ' ' || c == '\t'; };
    while (!line.empty() && continues(line.back())) line.pop_back();
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] == '[') line[first] = ';';
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    return line;
}

std::string ValidValue(int i) {
    char text[64];
    std::snprintf(text, sizeof text, "\"v%d\"=dword:%08x", i, static_cast<unsigned>(i * 7));
    return text;
}

TEST(RegParserRobustness, GarbageLinesNeverStopTheValidLinesAfterThem) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::string text = "Windows Registry Editor Version 5.00\n\n[" + std::string(kKey) + "]\n";
        constexpr int kValues = 20;
        for (int i = 0; i < kValues; ++i) {
            text += GarbageLine(random) + "\n";
            text += ValidValue(i) + "\n";
        }
        Store store;
        std::vector<Problem> problems;
        qbx::config::ParseRegText(text, "garbage.reg", store, problems);
        const int lineCount = 3 + 2 * kValues;
        for (const Problem& p : problems) {
            EXPECT_GE(p.line, 0);
            EXPECT_LE(p.line, lineCount + 1);
        }
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "v" + std::to_string(i);
            const qbx::config::Value* value = store.FindValue(kKey, name);
            ASSERT_NE(value, nullptr) << name << " lost after a garbage line";
            uint32_t number = 0;
            EXPECT_TRUE(qbx::config::DwordOf(*value, &number));
            EXPECT_EQ(number, static_cast<uint32_t>(i * 7));
        }
    }
}

TEST(RegParserRobustness, RandomBytesNeverCrash) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 4096);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (int n = length(random); n > 0; --n) bytes += static_cast<char>(byte(random));
        // Sometimes a UTF-16 byte-order mark, so the UTF-16 path sees garbage too.
        if (round % 3 == 0) bytes.insert(0, "\xFF\xFE");
        Store store;
        std::vector<Problem> problems;
        qbx::config::ParseRegText(bytes, "random.reg", store, problems);
        EXPECT_LE(problems.size(), qbx::config::kMaxProblemsPerFile + 1);
    }
}

}  // namespace
