#ifndef QBX_TOOLS_FRAME_GENERATOR_H
#define QBX_TOOLS_FRAME_GENERATOR_H

// The frames of `qbx gen`, as cangen makes them. Each of identifier, length
// and data is fixed, random or a sequence:
//   identifier  fixed | random (0 to 7FF, extended 0 to 1FFFFFFF)
//               | incrementing (from `id`, 0 unless set; back to 0 after the
//                 top identifier)
//   length      fixed | random (0 to the most) | incrementing (0 to the
//               most, then 0 again); the most is 8, or the number of fixed
//               data bytes given
//   data        fixed bytes | random bytes | counting: a 64-bit counter from
//               0, one up per frame, its lowest byte first (cangen -D i)
// Remote frames carry no data; their length code follows the length mode.
// The random values come from a 64-bit Mersenne twister seeded with the
// seed, reduced by a remainder, so that one seed gives the same frames on
// every system.

#include <cstdint>
#include <random>

#include "formats/can_frame.h"

namespace qbx::tool {

enum class SequenceMode { kFixed, kRandom, kIncrement };

struct GeneratorSpec {
    SequenceMode idMode = SequenceMode::kRandom;
    uint32_t id = 0;                       // the fixed or first identifier
    bool ext = false;
    SequenceMode lenMode = SequenceMode::kRandom;
    uint8_t len = 0;                       // the fixed length
    SequenceMode dataMode = SequenceMode::kRandom;   // kIncrement: counting
    uint8_t data[CanFrame::kMaxData] = {};           // the fixed bytes
    uint8_t dataBytes = CanFrame::kMaxData;          // how many were given
    bool rtr = false;
    uint64_t seed = 0;
};

class FrameGenerator {
public:
    explicit FrameGenerator(const GeneratorSpec& spec);

    CanFrame Next();

private:
    uint64_t Below(uint64_t bound) { return random_() % bound; }
    uint32_t NextId();
    uint8_t NextLength();
    void FillData(CanFrame* frame);

    GeneratorSpec spec_;
    std::mt19937_64 random_;
    uint32_t nextId_;
    uint8_t nextLen_ = 0;
    uint64_t counter_ = 0;
};

// The top identifier of the frame kind.
uint32_t MaxIdentifier(bool ext);

}  // namespace qbx::tool

#endif
