// The USB link's frame assembler with any byte stream: fed at once or in
// pieces it delivers the same frames and resyncs, never a resync frame, holds
// less than a frame, and after thirty 0xFF bytes the next frame comes out
// exactly as sent.
#include <cstring>
#include <vector>

#include "formats/usb_frame_stream.h"
#include "fuzz_check.h"

namespace {

using qbx::usb::FrameAssembler;
using qbx::usb::kFrameSize;

// What a feed delivered: each frame's bytes, or an empty entry for a resync.
using Events = std::vector<std::vector<uint8_t>>;

void Feed(FrameAssembler& frames, const uint8_t* bytes, size_t size, Events& events) {
    const size_t taken = frames.Feed(bytes, size, [&](const uint8_t* frame) {
        if (!frame) {
            events.emplace_back();
            return true;
        }
        FUZZ_CHECK(!qbx::usb::IsResyncFrame(frame));
        events.emplace_back(frame, frame + kFrameSize);
        return true;
    });
    FUZZ_CHECK(taken == size);
    FUZZ_CHECK(frames.Held() < kFrameSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> stream = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4096));

    FrameAssembler whole;
    Events atOnce;
    Feed(whole, stream.data(), stream.size(), atOnce);

    FrameAssembler pieces;
    Events inPieces;
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min(stream.size() - at, input.ConsumeIntegralInRange<size_t>(1, 64));
        Feed(pieces, stream.data() + at, piece, inPieces);
        at += piece;
    }
    FUZZ_CHECK(atOnce == inPieces);
    FUZZ_CHECK(whole.Held() == pieces.Held());

    // Resync and one frame after whatever came before: that frame comes out.
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = input.ConsumeIntegralInRange<uint8_t>(0, 0xFE);
    for (size_t i = 1; i < kFrameSize; ++i) frame[i] = input.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> tail(kFrameSize, qbx::usb::kResyncByte);
    tail.insert(tail.end(), frame.begin(), frame.end());
    Events after;
    Feed(whole, tail.data(), tail.size(), after);
    FUZZ_CHECK(!after.empty() && after.back() == frame);
    FUZZ_CHECK(whole.Held() == 0);
    return 0;
}
