// The identifier, length and data sequences of `qbx gen`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_generator.h"

namespace qbx::tool {
namespace {

// A frame as cansend writes it: "123#0102", "1234ABCD#R3".
std::string Text(const CanFrame& frame) {
    char text[40];
    std::snprintf(text, sizeof text, frame.ext ? "%08X#" : "%03X#", static_cast<unsigned>(frame.id));
    std::string line = text;
    if (frame.rtr) return line + "R" + std::to_string(frame.dlc);
    for (unsigned i = 0; i < frame.dlc; ++i) {
        std::snprintf(text, sizeof text, "%02X", frame.data[i]);
        line += text;
    }
    return line;
}

std::vector<std::string> First(const GeneratorSpec& spec, size_t count) {
    FrameGenerator generator(spec);
    std::vector<std::string> frames;
    for (size_t i = 0; i < count; ++i) frames.push_back(Text(generator.Next()));
    return frames;
}

GeneratorSpec Spec(SequenceMode idMode, uint32_t id, SequenceMode lenMode, uint8_t len, SequenceMode dataMode) {
    GeneratorSpec spec;
    spec.idMode = idMode;
    spec.id = id;
    spec.lenMode = lenMode;
    spec.len = len;
    spec.dataMode = dataMode;
    return spec;
}

struct SequenceCase {
    const char* name;
    GeneratorSpec spec;
    std::vector<std::string> frames;
};

GeneratorSpec WithData(GeneratorSpec spec, std::vector<uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) spec.data[i] = data[i];
    spec.dataBytes = static_cast<uint8_t>(data.size());
    return spec;
}

GeneratorSpec Extended(GeneratorSpec spec) {
    spec.ext = true;
    return spec;
}

GeneratorSpec Remote(GeneratorSpec spec) {
    spec.rtr = true;
    return spec;
}

using M = SequenceMode;

TEST(FrameGenerator, MakesCangensSequences) {
    const SequenceCase cases[] = {
        {"fixed everything", WithData(Spec(M::kFixed, 0x123, M::kFixed, 2, M::kFixed), {0xDE, 0xAD, 0xBE}),
         {"123#DEAD", "123#DEAD"}},
        {"counting data, lowest byte first", Spec(M::kFixed, 0x1, M::kFixed, 2, M::kIncrement),
         {"001#0000", "001#0100", "001#0200"}},
        {"standard identifiers wrap after 7FF", Spec(M::kIncrement, 0x7FE, M::kFixed, 0, M::kFixed),
         {"7FE#", "7FF#", "000#", "001#"}},
        {"extended identifiers wrap after 1FFFFFFF",
         Extended(Spec(M::kIncrement, 0x1FFFFFFF, M::kFixed, 1, M::kIncrement)),
         {"1FFFFFFF#00", "00000000#01", "00000001#02"}},
        {"lengths in turn up to the fixed data's", WithData(Spec(M::kFixed, 0x5, M::kIncrement, 0, M::kFixed), {0xA1, 0xB2}),
         {"005#", "005#A1", "005#A1B2", "005#", "005#A1"}},
        {"fixed length cut to the fixed data", WithData(Spec(M::kFixed, 0x5, M::kFixed, 8, M::kFixed), {0xA1}),
         {"005#A1"}},
        {"remote frames carry their length code", Remote(Spec(M::kFixed, 0x700, M::kIncrement, 0, M::kFixed)),
         {"700#R0", "700#R1", "700#R2"}},
    };
    for (const SequenceCase& row : cases) EXPECT_EQ(First(row.spec, row.frames.size()), row.frames) << row.name;
}

TEST(FrameGenerator, CountingDataCarriesIntoTheNextByte) {
    FrameGenerator generator(Spec(M::kFixed, 0x1, M::kFixed, 8, M::kIncrement));
    CanFrame frame;
    for (int i = 0; i <= 256; ++i) frame = generator.Next();
    EXPECT_EQ(Text(frame), "001#0001000000000000");
}

TEST(FrameGenerator, OneSeedGivesOneSequenceAnotherSeedAnother) {
    GeneratorSpec spec;   // random identifiers, lengths and data
    spec.seed = 7;
    const std::vector<std::string> first = First(spec, 20);
    EXPECT_EQ(First(spec, 20), first);
    spec.seed = 8;
    EXPECT_NE(First(spec, 20), first);
}

// The same seed's first frames on every system: the reduction by remainder
// of the standard 64-bit Mersenne twister.
TEST(FrameGenerator, RandomFramesFollowTheSeededTwister) {
    GeneratorSpec spec;
    spec.seed = 1;
    std::mt19937_64 twister(1);
    FrameGenerator generator(spec);
    for (int n = 0; n < 5; ++n) {
        const CanFrame frame = generator.Next();
        EXPECT_EQ(frame.id, twister() % 0x800);
        EXPECT_EQ(frame.dlc, twister() % 9);
        for (unsigned i = 0; i < frame.dlc; ++i) EXPECT_EQ(frame.data[i], twister() % 256);
    }
}

TEST(FrameGenerator, RandomValuesStayInTheirRanges) {
    for (bool ext : {false, true}) {
        GeneratorSpec spec;
        spec.ext = ext;
        spec.seed = 3;
        FrameGenerator generator(spec);
        bool sawLong = false, sawShort = false, sawHigh = false;
        for (int n = 0; n < 2000; ++n) {
            const CanFrame frame = generator.Next();
            ASSERT_LE(frame.id, MaxIdentifier(ext));
            ASSERT_LE(frame.dlc, 8);
            ASSERT_EQ(frame.ext, ext);
            sawLong = sawLong || frame.dlc == 8;
            sawShort = sawShort || frame.dlc == 0;
            sawHigh = sawHigh || frame.id > MaxIdentifier(ext) / 2;
        }
        EXPECT_TRUE(sawLong && sawShort && sawHigh) << ext;
    }
}

}  // namespace
}  // namespace qbx::tool
