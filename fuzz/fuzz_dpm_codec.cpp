// The DPM board's normal messages and fast records. Random transfer blocks:
// a normal-queue read refuses a length field above 252 and leaves the message
// alone, else copies exactly type, length and that many data bytes; frame
// messages and fast records decode as an independent byte-level model reads
// them (a length code above 8 gives 8 bytes), and what they decode to encodes
// back to the model's bytes. Random frames: encoding refuses what the format
// cannot carry without writing, and a decoded encoding gives the same frame.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/dpm_message.h"
#include "fuzz_check.h"

namespace {

using namespace qbx::dpm;

// Fills output buffers before a call, so that a byte the codec should have left alone, or failed
// to write, shows up.
constexpr uint8_t kPattern = 0xC5;

// Data is compared only up to dlc, so both frames need a dlc that fits their data array; bytes
// past it may differ.
bool SameFrame(const CanFrame& a, const CanFrame& b) {
    return a.id == b.id && a.dlc == b.dlc && a.ext == b.ext && a.rtr == b.rtr &&
           std::memcmp(a.data, b.data, a.dlc) == 0;
}

// A normal frame message as its layout draws it.
MessageBytes ModelFrameMessage(uint8_t type, uint8_t channel, const CanFrame& f) {
    // Bytes not set below stay 0, and callers compare the whole array, so the encoder has to write
    // those zeros too.
    MessageBytes m{};
    m[0] = type;
    m[1] = channel;
    // The length counts from byte 4: two zero bytes, the two descriptor bytes and eight data
    // bytes, whatever the dlc.
    m[2] = 12;
    // Identifier 0x123 with 8 data bytes and no remote flag gives 0x2460 | 8 = 0x2468, stored high
    // byte first as 0x24, 0x68.
    const uint16_t descriptor = uint16_t((f.id & 0x7FF) << 5 | (f.rtr ? 0x10 : 0) | f.dlc);
    m[6] = uint8_t(descriptor >> 8);
    m[7] = uint8_t(descriptor);
    std::copy(f.data, f.data + f.dlc, m.begin() + 8);
    return m;
}

// A fast record as its layout draws it (all eight data bytes carried).
RecordBytes ModelRecord(uint8_t channel, uint8_t layout, const CanFrame& f) {
    RecordBytes r{};
    r[1] = uint8_t(channel << 4 | layout);
    r[2] = uint8_t((f.ext ? 0x80 : 0) | (f.rtr ? 0x40 : 0) | f.dlc);
    // Both identifier kinds are pushed to the top of the word: 29 bits move up by 3, 11 bits by
    // 21. Standard 0x123 becomes 0x24600000, stored as 0x24, 0x60, 0, 0.
    const uint32_t word = f.ext ? f.id << 3 : (f.id << 5) << 16;
    for (int i = 0; i < 4; ++i) r[4 + i] = uint8_t(word >> (24 - 8 * i));
    std::copy(f.data, f.data + 8, r.begin() + 8);
    return r;
}

void CheckTakeMessage(const BlockBytes& block) {
    MessageBytes message;
    message.fill(kPattern);
    // The message starts at byte 8 of the block and its length is stored low byte first, unlike
    // the descriptor. Bytes 0xFC, 0x00 mean 252 and are taken; 0x00, 0x01 mean 256 and are
    // refused.
    const uint16_t n = uint16_t(block[8 + 2] | block[8 + 3] << 8);
    const bool taken = TakeReceivedMessage(ConstBlock(block), Message(message));
    FUZZ_CHECK(taken == (n <= 252));
    FUZZ_CHECK(LengthFits(BlockMessage(ConstBlock(block))) == taken);
    if (!taken) {
        FUZZ_CHECK(std::all_of(message.begin(), message.end(), [](uint8_t b) { return b == kPattern; }));
        return;
    }
    // The type is copied but byte 1 is not: it must keep the caller's value.
    FUZZ_CHECK(message[0] == block[8] && message[1] == kPattern);
    FUZZ_CHECK(MessageLength(ConstMessage(message)) == n);
    FUZZ_CHECK(std::equal(message.begin() + 4, message.begin() + 4 + n, block.begin() + 12));
    // Catches a copy that runs on past the stated length.
    FUZZ_CHECK(std::all_of(message.begin() + 4 + n, message.end(), [](uint8_t b) { return b == kPattern; }));
}

// Accepts arbitrary bytes, so the re-encoded message is compared with the model and not with the
// input: a length code of 15 comes back as 8, and bytes 4 and 5 come back as 0.
void CheckFrameMessage(ConstMessage message) {
    const CanFrame f = DecodeFrameMessage(message);
    const uint16_t descriptor = uint16_t(message[6] << 8 | message[7]);
    FUZZ_CHECK(f.id == descriptor >> 5u && !f.ext && f.rtr == ((descriptor >> 4) & 1));
    FUZZ_CHECK(f.dlc == std::min(descriptor & 0xF, 8));
    FUZZ_CHECK(std::memcmp(f.data, message.data() + 8, f.dlc) == 0);
    MessageBytes again;
    FUZZ_CHECK(EncodeFrameMessage(f, message[0], message[1], Message(again)) == kOk);
    FUZZ_CHECK(again == ModelFrameMessage(message[0], message[1], f));
    FUZZ_CHECK(SameFrame(DecodeFrameMessage(ConstMessage(again)), f));
}

void CheckRecord(ConstRecord record) {
    const CanFrame f = DecodeFastRecord(record);
    const uint8_t info = record[2];
    FUZZ_CHECK(f.ext == (info >> 7) && f.rtr == ((info >> 6) & 1) && f.dlc == std::min(info & 0xF, 8));
    const uint32_t word = uint32_t(record[4]) << 24 | uint32_t(record[5]) << 16 | uint32_t(record[6]) << 8 | record[7];
    FUZZ_CHECK(f.id == (f.ext ? word >> 3 : word >> 21));
    FUZZ_CHECK(std::memcmp(f.data, record.data() + 8, f.dlc) == 0);
    RecordBytes again;
    const uint8_t channel = record[1] >> 4;
    // An extended frame needs this layout, as layout 0 refuses it. The low bits of the word that
    // hold no identifier bits are lost in decoding, so here too the model is the reference.
    FUZZ_CHECK(EncodeFastRecord(f, channel, kLayoutBoth, Record(again)) == kOk);
    FUZZ_CHECK(again == ModelRecord(channel, kLayoutBoth, f));
    FUZZ_CHECK(SameFrame(DecodeFastRecord(ConstRecord(again)), f));
}

CanFrame RandomFrame(FuzzedDataProvider& in) {
    CanFrame f;
    f.ext = in.ConsumeBool();
    f.rtr = in.ConsumeBool();
    // Masked to the range of its kind, so a refusal can come only from the frame kind, the dlc or
    // the layout.
    f.id = in.ConsumeIntegral<uint32_t>() & (f.ext ? 0x1FFFFFFFu : 0x7FFu);
    // Half the draws allow any byte, to reach the refusals above 8; the other half stay valid, so
    // that successful encodings are common.
    f.dlc = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegralInRange<uint8_t>(0, 8);
    for (uint8_t& b : f.data) b = in.ConsumeIntegral<uint8_t>();
    return f;
}

void CheckEncode(FuzzedDataProvider& in) {
    const CanFrame f = RandomFrame(in);
    const uint8_t channel = in.ConsumeIntegralInRange<uint8_t>(0, 15);
    const uint8_t layout = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 1) : in.ConsumeIntegral<uint8_t>();
    MessageBytes message;
    message.fill(kPattern);
    const long messageResult = EncodeFrameMessage(f, kTypeFrameOut, channel, Message(message));
    if (f.ext || f.dlc > 8) {
        FUZZ_CHECK(messageResult == kInvalidValue);
        FUZZ_CHECK(std::all_of(message.begin(), message.end(), [](uint8_t b) { return b == kPattern; }));
    } else {
        FUZZ_CHECK(messageResult == kOk);
        // Whole arrays are compared, so a pattern byte left where the model has 0 fails as well.
        // Remote frames carry their data bytes like others.
        FUZZ_CHECK(message == ModelFrameMessage(kTypeFrameOut, channel, f));
        FUZZ_CHECK(SameFrame(DecodeFrameMessage(ConstMessage(message)), f));
    }
    RecordBytes record;
    record.fill(kPattern);
    const long recordResult = EncodeFastRecord(f, channel, layout, Record(record));
    // The layout is judged first: layout 2 with a dlc of 9 gives kNullPointer, not kInvalidValue.
    const long expected = layout > 1 ? kNullPointer : (f.dlc > 8 || (f.ext && layout == 0)) ? kInvalidValue : kOk;
    FUZZ_CHECK(recordResult == expected);
    if (expected != kOk) {
        FUZZ_CHECK(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == kPattern; }));
        return;
    }
    FUZZ_CHECK(record == ModelRecord(channel, layout, f));
    FUZZ_CHECK(SameFrame(DecodeFastRecord(ConstRecord(record)), f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2 * kBlockSize) return 0;
    FuzzedDataProvider in(data, size);
    CheckEncode(in);
    BlockBytes block{};
    // The provider takes integers from the end of the input and byte runs from the front, so the
    // block starts at the input's first byte although CheckEncode ran before. A short input leaves
    // the rest of the block 0.
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(kBlockSize);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    CheckTakeMessage(block);
    // Decoded even when CheckTakeMessage saw the length refused, since the decoder has to cope
    // with any bytes.
    CheckFrameMessage(BlockMessage(ConstBlock(block)));
    CheckRecord(BlockRecord(ConstBlock(block)));
    return 0;
}
