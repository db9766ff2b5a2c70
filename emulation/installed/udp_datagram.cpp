/*
 * Translates between CAN frames and msgpack maps, and between SJA1000 error codes and SocketCAN
 * error frames. Decoding has two stages: each key and value is checked alone and collected in
 * Fields, then Judge applies the rules that need several fields and fills the caller's frame.
 * Encoding streams a map of fixed shape into the caller's array and learns only at the end whether
 * it fitted. A Decoder reuses its zone, so one instance must not be shared between threads without
 * a lock; the free Decode makes a new one per call.
 */
#include "installed/udp_datagram.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include <msgpack.hpp>

#include "host/socketcan_layout.h"

namespace qbx::emu::udp {

namespace {

// Far above what one frame's map needs, so that no declared count can make
// the reader allocate more than a few kilobytes.
const msgpack::unpack_limit kLimits(/*array*/ 0, /*map*/ 16, /*str*/ 64, /*bin*/ 64, /*ext*/ 0, /*depth*/ 2);

constexpr uint32_t kHaveId = 1u << 0, kHaveExtended = 1u << 1, kHaveRemote = 1u << 2, kHaveError = 1u << 3,
                   kHaveDlc = 1u << 4, kHaveData = 1u << 5;
// The keys a datagram must have; Judge compares all these bits at once, so the order of keys in
// the map does not matter.
constexpr uint32_t kNeeded = kHaveId | kHaveExtended | kHaveRemote | kHaveError | kHaveDlc | kHaveData;
constexpr uint32_t kHaveOthers = 1u << 6;   // first of the optional keys' bits

// What one datagram's map held, before the rules across fields.
struct Fields {
    // One kHave bit per key met so far; it serves both to catch a repeated key and to find a
    // missing one.
    uint32_t seen = 0;
    uint64_t id = 0;
    uint64_t dlc = 0;
    bool extended = false, remote = false, error = false, fd = false;
    double timestamp = 0;
    // Borrowed from the unpacked object, not owned. Judge has to copy the bytes before the zone is
    // cleared for the next datagram.
    const char* data = nullptr;
    uint32_t dataSize = 0;
};

bool TakeBool(const msgpack::object& value, bool* out) {
    if (value.type != msgpack::type::BOOLEAN) return false;
    *out = value.via.boolean;
    return true;
}

bool TakeUnsigned(const msgpack::object& value, uint64_t* out) {
    if (value.type != msgpack::type::POSITIVE_INTEGER) return false;
    *out = value.via.u64;
    return true;
}

// msgpack-cxx holds both float widths in via.f64. Integers are taken as well, since some packers
// write a whole number of seconds as one.
bool TakeTimestamp(const msgpack::object& value, double* out) {
    switch (value.type) {
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: *out = value.via.f64; return true;
        case msgpack::type::POSITIVE_INTEGER: *out = double(value.via.u64); return true;
        case msgpack::type::NEGATIVE_INTEGER: *out = double(value.via.i64); return true;
        default: return false;
    }
}

// One key and its value; false when either breaks the rules.
bool TakeField(std::string_view key, const msgpack::object& value, Fields* f) {
    struct Slot {
        const char* key;
        uint32_t bit;
    };
    // The optional keys take bits 6 to 10, counted up from kHaveOthers, so they never overlap the
    // needed bits 0 to 5. A new key needs a free bit here and, unless its value is a bool to be
    // ignored, a case in the switch below.
    static constexpr Slot kSlots[] = {
        {kKeyArbitrationId, kHaveId}, {kKeyExtended, kHaveExtended}, {kKeyRemote, kHaveRemote},
        {kKeyError, kHaveError},      {kKeyDlc, kHaveDlc},           {kKeyData, kHaveData},
        {kKeyTimestamp, kHaveOthers << 0}, {kKeyChannel, kHaveOthers << 1}, {kKeyFd, kHaveOthers << 2},
        {kKeyBitrateSwitch, kHaveOthers << 3}, {kKeyErrorStateIndicator, kHaveOthers << 4},
    };
    const Slot* slot = nullptr;
    for (const Slot& candidate : kSlots) {
        if (key == candidate.key) slot = &candidate;
    }
    if (slot == nullptr || (f->seen & slot->bit) != 0) return false;   // unknown, or twice
    // Marked before the value is checked; this does no harm, because a wrong type rejects the
    // whole datagram.
    f->seen |= slot->bit;
    bool ignored = false;
    switch (slot->bit) {
        case kHaveId: return TakeUnsigned(value, &f->id);
        case kHaveExtended: return TakeBool(value, &f->extended);
        case kHaveRemote: return TakeBool(value, &f->remote);
        case kHaveError: return TakeBool(value, &f->error);
        case kHaveDlc: return TakeUnsigned(value, &f->dlc);
        case kHaveData:
            if (value.type != msgpack::type::BIN) return false;
            f->data = value.via.bin.ptr;
            f->dataSize = value.via.bin.size;
            return true;
        case kHaveOthers << 0: return TakeTimestamp(value, &f->timestamp);
        // The channel is checked for its type only; its value is not kept.
        case kHaveOthers << 1:
            return value.type == msgpack::type::NIL || value.type == msgpack::type::STR ||
                   value.type == msgpack::type::POSITIVE_INTEGER || value.type == msgpack::type::NEGATIVE_INTEGER;
        case kHaveOthers << 2: return TakeBool(value, &f->fd);
        // The bitrate switch and error state indicator end here: they must be bools, but their
        // values are dropped.
        default: return TakeBool(value, &ignored);
    }
}

// The rules across fields: every needed key, dlc and data, the id's range.
Decoded Judge(const Fields& f, DecodedFrame* out) {
    if ((f.seen & kNeeded) != kNeeded) return Decoded::kBad;
    // Comes before the checks of dlc and data, because an FD frame may carry more than 8 bytes and
    // would otherwise be reported as bad. One that lacks a needed key is still bad.
    if (f.fd) return Decoded::kFdFrame;
    if (f.dlc > CanFrame::kMaxData) return Decoded::kBad;
    // The format decides the limit: 0x800 is a valid id with is_extended_id true, and bad with it
    // false.
    if (f.id > (f.extended ? kMaxExtendedId : kMaxStandardId)) return Decoded::kBad;
    // A remote frame may ask for dlc 4 but must bring no data, while a data frame with dlc 4 must
    // bring exactly 4 bytes.
    if (f.remote ? f.dataSize != 0 : f.dataSize != f.dlc) return Decoded::kBad;
    out->frame = CanFrame{};
    out->frame.id = uint32_t(f.id);
    out->frame.ext = f.extended;
    out->frame.rtr = f.remote;
    out->frame.error = f.error;
    out->frame.dlc = uint8_t(f.dlc);
    if (f.dataSize != 0) std::memcpy(out->frame.data, f.data, f.dataSize);   // at most dlc <= 8
    out->timestamp = f.timestamp;
    return Decoded::kFrame;
}

}  // namespace

namespace {

// The packer's output in a caller's fixed array: writes past its end are
// counted, not made.
class FixedBuffer {
public:
    FixedBuffer(uint8_t* bytes, size_t capacity) : bytes_(bytes), capacity_(capacity) {}
    void write(const char* data, size_t size) {
        // A write goes in whole or not at all. With capacity 10 and 8 bytes used, a write of 5 is
        // skipped but raises used_ to 13; the room left then counts as 0, so no later, shorter
        // write can land behind the gap.
        if (size <= capacity_ - std::min(used_, capacity_)) std::memcpy(bytes_ + used_, data, size);
        used_ += size;
    }
    // The length written, 0 when it did not fit.
    size_t Length() const { return used_ <= capacity_ ? used_ : 0; }

private:
    uint8_t* const bytes_;
    const size_t capacity_;
    size_t used_ = 0;
};

// python-can writes every time stamp as a float64 (0xcb, big-endian);
// msgpack-cxx's pack_double would write an integral one as an integer, and
// its range check overflows at 2^64.
void PackFloat64(FixedBuffer& buffer, double value) {
    constexpr char kFloat64 = static_cast<char>(0xcb);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[1 + sizeof bits] = {kFloat64};
    // Shifts put the highest byte first on any host: 1.0 has the bits 0x3FF0000000000000, so the
    // bytes after the marker are 3F, F0 and six zeros.
    for (size_t i = 0; i < sizeof bits; ++i) bytes[1 + i] = static_cast<char>(bits >> (8 * (sizeof bits - 1 - i)));
    buffer.write(bytes, sizeof bytes);
}

}  // namespace

// The packer and PackFloat64 write straight to the same buffer, so the bytes land in call order.
// On a return of 0 the array may already hold the start of a map, which must not be sent.
size_t EncodeTo(const CanFrame& frame, double timestamp, uint8_t* out, size_t capacity) {
    FixedBuffer buffer(out, capacity);
    msgpack::packer<FixedBuffer> packer(buffer);
    const uint32_t length = frame.WireLength();
    // Must equal the number of key and value pairs packed below; a reader takes the count from
    // here, so a pair added or removed changes it.
    packer.pack_map(11);
    packer.pack(kKeyTimestamp), PackFloat64(buffer, timestamp);
    packer.pack(kKeyArbitrationId), packer.pack_uint32(frame.id);
    packer.pack(kKeyExtended), packer.pack(frame.ext);
    packer.pack(kKeyRemote), packer.pack(frame.rtr);
    packer.pack(kKeyError), packer.pack(frame.error);
    packer.pack(kKeyChannel), packer.pack_nil();
    // A dlc above 8 is written as 8, since Judge would refuse a larger one.
    packer.pack(kKeyDlc), packer.pack_uint32(frame.dlc > CanFrame::kMaxData ? CanFrame::kMaxData : frame.dlc);
    packer.pack(kKeyData), packer.pack_bin(length), packer.pack_bin_body(reinterpret_cast<const char*>(frame.data), length);
    packer.pack(kKeyFd), packer.pack(false);
    packer.pack(kKeyBitrateSwitch), packer.pack(false);
    packer.pack(kKeyErrorStateIndicator), packer.pack(false);
    return buffer.Length();
}

std::vector<uint8_t> Encode(const CanFrame& frame, double timestamp) {
    uint8_t bytes[kMaxEncodedBytes];
    const size_t length = EncodeTo(frame, timestamp, bytes, sizeof bytes);
    return std::vector<uint8_t>(bytes, bytes + length);
}

namespace {

namespace sc = qbx::host::socketcan;
namespace sja = board::sja1000;

struct EccType {
    uint8_t ecc;
    uint8_t protocol;
};
constexpr EccType kEccTypes[] = {{sja::kEccBitError, sc::kProtBit},
                                 {sja::kEccFormError, sc::kProtForm},
                                 {sja::kEccStuffError, sc::kProtStuff}};
// The top two bits of an ecc value are the error type. They are compared as a whole field, not
// tested bit by bit, because one of the types is encoded as 00.
constexpr uint8_t kEccTypeMask = 0xC0;
// SocketCAN's error frames always have this length.
constexpr uint8_t kErrorFrameLength = 8;

}  // namespace

// Splits the ecc value into type, direction and segment. For example 0xA8 is binary 10 1 01000: a
// stuff error while receiving, in segment 8, so the type byte gets the stuff flag without the
// transmit flag, and the location byte gets 8. A type not in the table leaves only the direction.
CanFrame ErrorFrameOf(uint8_t ecc) {
    CanFrame frame;
    frame.error = true;
    frame.id = sc::kErrProtocol | sc::kErrBusError;
    frame.dlc = kErrorFrameLength;
    uint8_t type = (ecc & sja::kEccReceiving) ? 0 : sc::kProtTx;
    for (const EccType& known : kEccTypes) {
        if ((ecc & kEccTypeMask) == known.ecc) type |= known.protocol;
    }
    frame.data[sc::kDataProtocolType] = type;
    frame.data[sc::kDataProtocolLocation] = ecc & sja::kEccSegmentMask;
    return frame;
}

uint8_t EccOfErrorFrame(const CanFrame& frame) {
    // The location is the last byte read below, so a frame too short to hold it is not read at all
    // and counts as the general receiver's error.
    if ((frame.id & sc::kErrProtocol) == 0 || frame.dlc <= sc::kDataProtocolLocation) {
        return sja::kEccOtherError | sja::kEccReceiving;
    }
    const uint8_t type = frame.data[sc::kDataProtocolType];
    uint8_t ecc = sja::kEccOtherError;
    // SocketCAN's type is a set of flags, while an ecc value names one type. When several are set,
    // bit wins over form and form over stuff.
    if (type & (sc::kProtBit | sc::kProtBit0 | sc::kProtBit1)) {
        ecc = sja::kEccBitError;
    } else if (type & sc::kProtForm) {
        ecc = sja::kEccFormError;
    } else if (type & sc::kProtStuff) {
        ecc = sja::kEccStuffError;
    }
    if ((type & sc::kProtTx) == 0) ecc |= sja::kEccReceiving;
    // The mask keeps stray high bits of the location byte from changing the type and direction
    // chosen above.
    return uint8_t(ecc | (frame.data[sc::kDataProtocolLocation] & sc::kLocationMask));
}

// Defined here so that the header does not need msgpack; the constructor and destructor are in
// this file because they need the complete type.
struct Decoder::Zone {
    msgpack::zone zone;
};

Decoder::Decoder() : zone_(std::make_unique<Zone>()) {}
Decoder::~Decoder() = default;

Decoded Decoder::Decode(const uint8_t* bytes, size_t size, DecodedFrame* out) {
    if (bytes == nullptr || size == 0 || size > kMaxDatagramBytes || out == nullptr) return Decoded::kBad;
    try {
        zone_->zone.clear();   // the last datagram's objects; its chunks stay for this one
        size_t offset = 0;
        bool referenced = false;
        const msgpack::object root = msgpack::unpack(zone_->zone, reinterpret_cast<const char*>(bytes), size, offset,
                                                     referenced, nullptr, nullptr, kLimits);
        // unpack stops after the first object and leaves its end in offset, so any bytes left over
        // show up as a difference.
        if (offset != size) return Decoded::kBad;   // more than one object
        if (root.type != msgpack::type::MAP) return Decoded::kBad;
        Fields fields;
        for (uint32_t i = 0; i < root.via.map.size; ++i) {
            const msgpack::object_kv& pair = root.via.map.ptr[i];
            if (pair.key.type != msgpack::type::STR) return Decoded::kBad;
            const std::string_view key(pair.key.via.str.ptr, pair.key.via.str.size);
            if (!TakeField(key, pair.val, &fields)) return Decoded::kBad;
        }
        // Has to run before the zone is cleared, as fields may still point into it; the frame it
        // fills holds its own copy of the data.
        return Judge(fields, out);
    } catch (const std::exception&) {
        return Decoded::kBad;   // not msgpack, cut short, or beyond the limits
    }
}

Decoded Decode(const uint8_t* bytes, size_t size, DecodedFrame* out) {
    Decoder decoder;
    return decoder.Decode(bytes, size, out);
}

}  // namespace qbx::emu::udp
