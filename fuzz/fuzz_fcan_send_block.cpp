// The FullCAN send block: random fields encoded into a block set between guard
// bytes give exactly the 16 bytes of an independent byte-level model and touch
// nothing outside them; a length above 8 is refused with the block unchanged;
// the emulated board's reading of the block (decode, then the frame it sends)
// gives back the identifier, length and data, and the frame a peer receives
// from an open board handed the block is that frame. Random blocks decode as
// the model reads them; the board refuses what the decoder refuses, any other
// length and any other code, and then sends nothing.
#include <array>
#include <cstring>
#include <memory>

#include "fcan_board.h"
#include "formats/fcan_send_block.h"
#include "fuzz_check.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using namespace qbx::fcan;

constexpr size_t kGuard = 16;
constexpr uint16_t kMacro500k = 0x1C00;   // the board's default timing
constexpr uint64_t kSendsPerBoard = 4096; // a fresh board then, so its record of sent frames stays small

// An open board on a bus of its own and a peer that receives what it sends.
class Rig {
public:
    Rig() : bus_(qbx::emu::VirtualBus::Get("fuzz_fcan_bus")) { Renew(); }

    // Hands the board `length` bytes under `code`; the frame the peer got.
    bool Control(uint32_t code, uint8_t* bytes, uint32_t length, qbx::emu::CanFrame* received) {
        if (++sends_ % kSendsPerBoard == 0) Renew();
        uint32_t returned = 0xFFFFFFFFu;
        const bool accepted = board_->OnControl(code, bytes, length, &returned);
        const std::vector<qbx::emu::CanFrame> frames = peer_->Frames();
        peer_->Clear();
        FUZZ_CHECK(frames.size() == (accepted ? 1u : 0u));
        FUZZ_CHECK(returned == (accepted ? 0u : 0xFFFFFFFFu));
        if (accepted) *received = frames[0];
        return accepted;
    }

private:
    void Renew() {
        peer_.reset();
        board_.reset();
        qbx::emu::FcanBoardConfig config;
        config.logCapacity = 0;
        board_ = std::make_unique<qbx::emu::FcanBoard>("fuzz_fcan", bus_, config);
        FUZZ_CHECK(board_->OnOpen());
        peer_ = std::make_unique<qbx::emu::TestNode>(bus_, kMacro500k);
    }

    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::unique_ptr<qbx::emu::FcanBoard> board_;
    std::unique_ptr<qbx::emu::TestNode> peer_;
    uint64_t sends_ = 0;
};

Rig& TheRig() {
    static Rig* rig = new Rig;   // lives for the whole run
    return *rig;
}

bool SameFrame(const qbx::emu::CanFrame& a, const qbx::emu::CanFrame& b) {
    if (a.id != b.id || a.ext != b.ext || a.rtr != b.rtr || a.dlc != b.dlc) return false;
    return std::memcmp(a.data, b.data, a.dlc) == 0;
}
using Bytes = std::array<uint8_t, 16>;

// The block as its layout draws it, written byte by byte.
Bytes ModelBlock(uint32_t id, uint8_t len, const uint8_t* data) {
    Bytes b{};
    b[0] = uint8_t(id);
    b[1] = uint8_t(id >> 8);
    b[2] = uint8_t(id >> 16);
    b[3] = uint8_t(id >> 24);
    b[4] = len;
    b[5] = 0;
    b[6] = 1;
    b[7] = 0;
    for (uint8_t i = 0; i < len; ++i) b[8 + i] = data[i];
    return b;
}

void CheckEncode(FuzzedDataProvider& in) {
    CanFrame fields;
    fields.id = in.ConsumeIntegral<uint32_t>();
    // Mostly valid lengths, sometimes any 16-bit value.
    fields.dlc = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 8) : in.ConsumeIntegral<uint8_t>();
    for (uint8_t& byte : fields.data) byte = in.ConsumeIntegral<uint8_t>();
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();

    uint8_t buffer[kGuard + kBlockSize + kGuard];
    std::memset(buffer, fill, sizeof buffer);
    uint8_t before[sizeof buffer];
    std::memcpy(before, buffer, sizeof buffer);
    uint8_t* block = buffer + kGuard;

    const long result = EncodeSendBlock(fields, Block(block, kBlockSize));
    FUZZ_CHECK(std::memcmp(buffer, before, kGuard) == 0);
    FUZZ_CHECK(std::memcmp(block + kBlockSize, before + kGuard + kBlockSize, kGuard) == 0);
    if (fields.dlc > 8) {
        FUZZ_CHECK(result == -16);
        FUZZ_CHECK(std::memcmp(buffer, before, sizeof buffer) == 0);
        return;
    }
    FUZZ_CHECK(result == 0);
    const Bytes model = ModelBlock(fields.id, uint8_t(fields.dlc), fields.data);
    FUZZ_CHECK(std::memcmp(block, model.data(), kBlockSize) == 0);

    CanFrame decoded;
    FUZZ_CHECK(DecodeSendBlock(ConstBlock(block, kBlockSize), &decoded));
    FUZZ_CHECK(decoded.id == fields.id && decoded.dlc == fields.dlc);
    FUZZ_CHECK(std::memcmp(decoded.data, fields.data, fields.dlc) == 0);

    const qbx::emu::CanFrame frame = qbx::emu::FcanBoard::FrameOf(decoded);
    FUZZ_CHECK(frame.id == fields.id && frame.dlc == fields.dlc && !frame.rtr);
    FUZZ_CHECK(frame.ext == (fields.id > 0x7FF));
    FUZZ_CHECK(std::memcmp(frame.data, fields.data, fields.dlc) == 0);

    qbx::emu::CanFrame received;
    FUZZ_CHECK(TheRig().Control(kIoctlSendBlock, block, kBlockSize, &received));
    FUZZ_CHECK(SameFrame(received, frame));
    // The same block under another length or another code is refused.
    const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, 2 * kBlockSize);
    const uint32_t code = in.ConsumeBool() ? kIoctlSendBlock : in.ConsumeIntegral<uint32_t>();
    if (length != kBlockSize || code != kIoctlSendBlock)
        FUZZ_CHECK(!TheRig().Control(code, buffer, length, &received));
}

// Any 16 bytes: accepted exactly when byte 4 is at most 8, with the fields the
// model reads; refused ones leave the output alone.
void CheckDecode(FuzzedDataProvider& in) {
    Bytes raw{};
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(kBlockSize);
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    CanFrame out;
    out.id = 0xA5A5A5A5u;
    out.dlc = 0xEF;
    const bool accepted = DecodeSendBlock(ConstBlock(raw.data(), kBlockSize), &out);
    FUZZ_CHECK(accepted == (raw[4] <= 8));
    qbx::emu::CanFrame received;
    FUZZ_CHECK(TheRig().Control(kIoctlSendBlock, raw.data(), kBlockSize, &received) == accepted);
    if (!accepted) {
        FUZZ_CHECK(out.id == 0xA5A5A5A5u && out.dlc == 0xEF);
        return;
    }
    FUZZ_CHECK(SameFrame(received, qbx::emu::FcanBoard::FrameOf(out)));
    const uint32_t id = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    FUZZ_CHECK(out.id == id && out.dlc == raw[4]);
    FUZZ_CHECK(std::memcmp(out.data, raw.data() + 8, raw[4]) == 0);
    FUZZ_CHECK(!DecodeSendBlock(ConstBlock(raw.data(), kBlockSize), nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    CheckEncode(in);
    CheckDecode(in);
    return 0;
}
