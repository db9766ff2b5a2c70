// cangen's identifier, length and data sequences.
#include "frame_generator.h"

#include <algorithm>

#include "frame_syntax.h"

namespace qbx::tool {

namespace {

constexpr unsigned kBitsPerByte = 8;
constexpr uint64_t kByteValues = 256;

}  // namespace

uint32_t MaxIdentifier(bool ext) { return ext ? frame_syntax::kMaxExtendedId : frame_syntax::kMaxStandardId; }

FrameGenerator::FrameGenerator(const GeneratorSpec& spec)
    : spec_(spec), random_(spec.seed), nextId_(spec.idMode == SequenceMode::kIncrement ? spec.id : 0) {}

uint32_t FrameGenerator::NextId() {
    const uint32_t max = MaxIdentifier(spec_.ext);
    switch (spec_.idMode) {
        case SequenceMode::kFixed:
            return spec_.id;
        case SequenceMode::kRandom:
            return static_cast<uint32_t>(Below(uint64_t{max} + 1));
        case SequenceMode::kIncrement:
            break;
    }
    const uint32_t id = nextId_;
    nextId_ = id >= max ? 0 : id + 1;
    return id;
}

uint8_t FrameGenerator::NextLength() {
    const uint8_t most = spec_.dataMode == SequenceMode::kFixed && !spec_.rtr ? spec_.dataBytes
                                                                                : uint8_t{CanFrame::kMaxData};
    switch (spec_.lenMode) {
        case SequenceMode::kFixed:
            return std::min(spec_.len, most);
        case SequenceMode::kRandom:
            return static_cast<uint8_t>(Below(uint64_t{most} + 1));
        case SequenceMode::kIncrement:
            break;
    }
    const uint8_t len = nextLen_;
    nextLen_ = len >= most ? 0 : static_cast<uint8_t>(len + 1);
    return len;
}

void FrameGenerator::FillData(CanFrame* frame) {
    for (unsigned i = 0; i < frame->dlc; ++i) {
        switch (spec_.dataMode) {
            case SequenceMode::kFixed:
                frame->data[i] = spec_.data[i];
                break;
            case SequenceMode::kRandom:
                frame->data[i] = static_cast<uint8_t>(Below(kByteValues));
                break;
            case SequenceMode::kIncrement:
                frame->data[i] = static_cast<uint8_t>(counter_ >> (kBitsPerByte * i));
                break;
        }
    }
    if (spec_.dataMode == SequenceMode::kIncrement) ++counter_;
}

CanFrame FrameGenerator::Next() {
    CanFrame frame;
    frame.ext = spec_.ext;
    frame.rtr = spec_.rtr;
    frame.id = NextId();
    frame.dlc = NextLength();
    if (!frame.rtr) FillData(&frame);
    return frame;
}

}  // namespace qbx::tool
