// The multicast bus's datagram decoder against an independent model: a
// byte-level reader of the msgpack subset a frame's datagram may use, with the
// format's rules (udp_datagram.h) and the decoder's limits. For any input both
// give the same verdict, and for a frame the same fields; a decoded frame
// encodes to a datagram that decodes to it again.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "installed/udp_datagram.h"

namespace {

using namespace qbx::emu::udp;

constexpr size_t kMaxMapEntries = 16;   // the decoder's limits
constexpr size_t kMaxStr = 64;
constexpr size_t kMaxBin = 64;

// Integers are sorted by value and not by wire form: kUnsigned holds anything from zero up,
// kNegative anything below zero. kOther marks an item that read properly but fits no field, so
// every kind check in Judge turns it down.
enum class Kind { kNil, kBool, kUnsigned, kNegative, kFloat, kStr, kBin, kOther };

// The kind says which member counts: number for kUnsigned, flag for kBool, real for kFloat and
// kNegative, bytes with size for kStr and kBin. The bytes pointer refers into the datagram itself,
// so an Item must not outlive that buffer.
struct Item {
    Kind kind = Kind::kOther;
    uint64_t number = 0;
    bool flag = false;
    double real = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// Reads big-endian numbers and one scalar item at a time; `ok` false on any
// shortfall or a form the decoder refuses (containers inside the map, ext,
// lengths beyond the limits).
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Once false it stays false, so a caller may read several items and test it once afterwards.
    bool ok = true;
    bool AtEnd() const { return pos_ == size_; }

    // A shortfall consumes nothing and returns 0, which looks like a real zero; only ok tells them
    // apart. The subtraction cannot wrap because pos_ never passes size_. Bytes 01 02 read as 1 <<
    // 8 | 2 = 258.
    uint64_t Number(size_t bytes) {
        if (size_ - pos_ < bytes) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = value << 8 | data_[pos_++];
        return value;
    }

    // The entry count of a map at the top; -1 for anything else.
    long MapHeader() {
        const uint64_t lead = Number(1);
        if (!ok) return -1;
        // The short form keeps the count in the low four bits: 0x83 is a map of 3 entries, 0x80 an
        // empty one.
        if (lead >= 0x80 && lead <= 0x8f) return long(lead & 0x0f);
        if (lead == 0xde) return Limited(Number(2));
        if (lead == 0xdf) return Limited(Number(4));
        return -1;
    }

    Item Scalar() {
        Item item;
        const uint64_t lead = Number(1);
        if (!ok) return item;
        if (lead <= 0x7f) return Unsigned(lead);
        // The lead byte is itself the value in two's complement: 0xff gives -1 and 0xe0 gives -32.
        if (lead >= 0xe0) return Negative(int64_t(int8_t(uint8_t(lead))));
        // The low five bits are the length, so 0xa5 announces five bytes of text.
        if (lead >= 0xa0 && lead <= 0xbf) return Bytes(Kind::kStr, lead & 0x1f, kMaxStr);
        switch (lead) {
            case 0xc0: item.kind = Kind::kNil; return item;
            case 0xc2: case 0xc3: item.kind = Kind::kBool; item.flag = lead == 0xc3; return item;
            case 0xc4: return Bytes(Kind::kBin, Number(1), kMaxBin);
            case 0xc5: return Bytes(Kind::kBin, Number(2), kMaxBin);
            case 0xc6: return Bytes(Kind::kBin, Number(4), kMaxBin);
            case 0xca: {
                const uint32_t bits = uint32_t(Number(4));
                float value;
                std::memcpy(&value, &bits, sizeof value);
                item.kind = Kind::kFloat;
                item.real = value;
                return item;
            }
            case 0xcb: {
                const uint64_t bits = Number(8);
                item.kind = Kind::kFloat;
                std::memcpy(&item.real, &bits, sizeof item.real);
                return item;
            }
            case 0xcc: return Unsigned(Number(1));
            case 0xcd: return Unsigned(Number(2));
            case 0xce: return Unsigned(Number(4));
            case 0xcf: return Unsigned(Number(8));
            // The cast to the form's own width comes before the widening to carry the sign: 0xd0
            // 0xff is -1, where widening first would give 255.
            case 0xd0: return Signed(int64_t(int8_t(uint8_t(Number(1)))));
            case 0xd1: return Signed(int64_t(int16_t(uint16_t(Number(2)))));
            case 0xd2: return Signed(int64_t(int32_t(uint32_t(Number(4)))));
            case 0xd3: return Signed(int64_t(Number(8)));
            case 0xd9: return Bytes(Kind::kStr, Number(1), kMaxStr);
            case 0xda: return Bytes(Kind::kStr, Number(2), kMaxStr);
            case 0xdb: return Bytes(Kind::kStr, Number(4), kMaxStr);
            // ok stays true here, so the item is refused by its kind and not as a read failure.
            case 0x90: return item;   // an empty array: a value of no accepted type
            default: ok = false; return item;   // other containers, ext, 0xc1
        }
    }

private:
    long Limited(uint64_t count) {
        // ok is tested as well as the count, since a truncated count arrives as 0 and would pass
        // for an empty map.
        if (!ok || count > kMaxMapEntries) {
            ok = false;
            return -1;
        }
        return long(count);
    }
    Item Unsigned(uint64_t value) {
        Item item;
        item.kind = Kind::kUnsigned;
        item.number = value;
        return item;
    }
    Item Negative(int64_t value) {
        Item item;
        item.kind = Kind::kNegative;
        item.real = double(value);
        return item;
    }
    // msgpack reads a signed form of a value >= 0 as an unsigned one.
    Item Signed(int64_t value) { return value >= 0 ? Unsigned(uint64_t(value)) : Negative(value); }
    Item Bytes(Kind kind, uint64_t length, size_t limit) {
        Item item;
        // A length whose own bytes were cut short arrives as 0, hence the test of ok first. The
        // length stays 64 bits wide until it has passed the limit, so a huge value cannot be
        // narrowed into a small one.
        if (!ok || length > limit || size_ - pos_ < length) {
            ok = false;
            return item;
        }
        item.kind = kind;
        item.bytes = data_ + pos_;
        item.size = size_t(length);
        pos_ += size_t(length);
        return item;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The verdict starts as kBad, so each early return in Judge that leaves it alone is a rejection.
struct Model {
    Decoded verdict = Decoded::kBad;
    DecodedFrame frame;
};

Model Judge(const uint8_t* data, size_t size) {
    Model model;
    if (size == 0 || size > kMaxDatagramBytes) return model;
    Reader reader(data, size);
    const long entries = reader.MapHeader();
    if (entries < 0) return model;
    // The position in this table is the index used for values and seen below: 0 to 5 are the
    // required keys, 6 the timestamp, 7 the channel, and 8 to 10 the optional flags. Reordering it
    // means changing every index after it.
    const char* const keys[] = {kKeyArbitrationId, kKeyExtended, kKeyRemote, kKeyError, kKeyDlc, kKeyData,
                                kKeyTimestamp, kKeyChannel, kKeyFd, kKeyBitrateSwitch, kKeyErrorStateIndicator};
    Item values[11];
    bool seen[11] = {};
    for (long i = 0; i < entries; ++i) {
        const Item key = reader.Scalar();
        const Item value = reader.Scalar();
        if (!reader.ok || key.kind != Kind::kStr) return model;
        int index = -1;
        for (int k = 0; k < 11; ++k) {
            // Lengths are compared first, so a mere prefix of a key does not match and memcmp
            // stays inside both strings.
            if (key.size == std::strlen(keys[k]) && std::memcmp(key.bytes, keys[k], key.size) == 0) index = k;
        }
        // An unknown key or a repeated one rejects the whole datagram.
        if (index < 0 || seen[index]) return model;
        seen[index] = true;
        values[index] = value;
    }
    // Bytes left over after the last entry make the datagram bad, even when the map itself is
    // complete.
    if (!reader.AtEnd()) return model;
    const Kind wanted[] = {Kind::kUnsigned, Kind::kBool, Kind::kBool, Kind::kBool, Kind::kUnsigned, Kind::kBin};
    for (int k = 0; k < 6; ++k) {
        if (seen[k] && values[k].kind != wanted[k]) return model;
    }
    if (seen[6] && values[6].kind != Kind::kFloat && values[6].kind != Kind::kUnsigned &&
        values[6].kind != Kind::kNegative)
        return model;
    if (seen[7] && values[7].kind != Kind::kNil && values[7].kind != Kind::kStr &&
        values[7].kind != Kind::kUnsigned && values[7].kind != Kind::kNegative)
        return model;
    for (int k = 8; k < 11; ++k) {
        if (seen[k] && values[k].kind != Kind::kBool) return model;
    }
    for (int k = 0; k < 6; ++k) {
        if (!seen[k]) return model;
    }
    // This comes after the kind and presence checks but before the range checks: a datagram with
    // fd true and a dlc of 12 is an FD frame, while one lacking its dlc is bad.
    if (seen[8] && values[8].flag) {
        model.verdict = Decoded::kFdFrame;
        return model;
    }
    const uint64_t id = values[0].number, dlc = values[4].number;
    const bool ext = values[1].flag, rtr = values[2].flag;
    // Identifier 0x800 is refused as a standard one and accepted as an extended one.
    if (dlc > 8 || id > (ext ? 0x1FFFFFFFu : 0x7FFu)) return model;
    // A remote frame keeps its dlc but must carry empty data; any other frame needs exactly dlc
    // bytes. With dlc at most 8, this also bounds the copy below.
    if (rtr ? values[5].size != 0 : values[5].size != dlc) return model;
    model.verdict = Decoded::kFrame;
    model.frame.frame.id = uint32_t(id);
    model.frame.frame.ext = ext;
    model.frame.frame.rtr = rtr;
    model.frame.frame.error = values[3].flag;
    model.frame.frame.dlc = uint8_t(dlc);
    if (values[5].size) std::memcpy(model.frame.frame.data, values[5].bytes, values[5].size);
    if (seen[6]) {
        // Unsigned timestamps sit in number, negative and float ones in real. Without the key the
        // frame keeps its default timestamp.
        model.frame.timestamp = values[6].kind == Kind::kUnsigned ? double(values[6].number) : values[6].real;
    }
    return model;
}

// NaN never equals itself, yet a datagram may carry one as its timestamp, so two NaNs count as the
// same time.
bool SameTime(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedFrame decoded;
    const Decoded verdict = Decode(data, size, &decoded);
    const Model model = Judge(data, size);
    FUZZ_CHECK(verdict == model.verdict);
    // Only a kFrame verdict has fields to compare; for the others, agreeing on the verdict is the
    // whole check.
    if (verdict != Decoded::kFrame) return 0;
    FUZZ_CHECK(decoded.frame == model.frame.frame);
    FUZZ_CHECK(SameTime(decoded.timestamp, model.frame.timestamp));
    const std::vector<uint8_t> again = Encode(decoded.frame, decoded.timestamp);
    DecodedFrame second;
    FUZZ_CHECK(Decode(again.data(), again.size(), &second) == Decoded::kFrame);
    FUZZ_CHECK(second.frame == decoded.frame);
    return 0;
}
