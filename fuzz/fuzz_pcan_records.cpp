// The PeliCAN record codec with records from a device: decoding reads only
// the record and gives bounded fields; a classic frame re-encoded gives the
// same record bytes; the board emulation's own encoder and the driver's
// decoder agree; status and version replies and texts stay in their buffers.
#include <algorithm>
#include <cstring>

#include "formats/pcan_record_codec.h"
#include "fuzz_check.h"
#include "can_controller.h"   // the board side's record encoders, as the emulation names them

namespace {

using namespace qbx::pcan;

using RecordBytes = std::array<uint8_t, kRecordSize>;

// Checks one record as the driver decodes it, then sends the frame back through the encoder. The
// length code is taken as it stands, not cut to 8: the data span covers that many bytes, while the
// frame's own array is compared over 8 at most.
void CheckMessage(const RecordBytes& record) {
    const CanFrame frame = DecodeMessageRecord(ConstRecord(record));
    const std::span<const uint8_t> data = MessageRecordData(ConstRecord(record));
    FUZZ_CHECK(frame.dlc <= kMaxLengthCode && data.size() == frame.dlc);
    FUZZ_CHECK(frame.dlc == (record[kOffFrameInfo] & kFrameInfoLengthMask));
    FUZZ_CHECK(frame.id == qbx::LoadLE32(&record[kOffId]));
    FUZZ_CHECK(std::memcmp(data.data(), &record[kOffData], frame.dlc) == 0);
    FUZZ_CHECK(std::memcmp(frame.data, &record[kOffData], std::min<size_t>(frame.dlc, 8)) == 0);
    // Such a length decodes but cannot be encoded: the encoder must return -16 and leave the
    // record as it was.
    if (frame.dlc > kMaxClassicLength) {
        RecordBytes untouched = record;
        FUZZ_CHECK(EncodeMessageRecord(frame, Record(untouched)) == -16);
        FUZZ_CHECK(untouched == record);
        return;
    }
    // Re-encoded over a zeroed record: the bytes the codec owns come back.
    RecordBytes again{};
    // The kind byte is set by hand, so the check does not depend on the encoder marking the
    // record.
    again[kOffKind] = kKindMessage;
    FUZZ_CHECK(EncodeMessageRecord(frame, Record(again)) == 0);
    const CanFrame decoded = DecodeMessageRecord(ConstRecord(again));
    FUZZ_CHECK(decoded.id == frame.id && decoded.dlc == frame.dlc && decoded.ext == frame.ext &&
               decoded.rtr == frame.rtr);
    FUZZ_CHECK(std::memcmp(decoded.data, frame.data, frame.dlc) == 0);
    // Only these bits are compared, since the fuzzed record may have others set in the same byte
    // that the compared frame fields do not account for.
    const uint8_t infoBits = kFrameInfoExt | kFrameInfoRtr | kFrameInfoLengthMask;
    FUZZ_CHECK((again[kOffFrameInfo] & infoBits) == (record[kOffFrameInfo] & infoBits));
}

// The board's encoder against the driver's decoder, for the frame the
// record's fields describe as the controller would send it.
void CheckAgainstBoard(const RecordBytes& record) {
    // The frame comes from the board's decoder, whose identifier must fit its format. The driver's
    // decoder keeps all 32 bits of the field, so its frame could hold an identifier no controller
    // sends.
    qbx::emu::CanFrame frame = qbx::emu::DecodeMessageRecord(record.data());
    FUZZ_CHECK(frame.id <= (frame.ext ? 0x1FFFFFFFu : 0x7FFu));
    // The time only feeds the encoder; nothing below reads it back.
    const int32_t timeUs = MessageRecordTime(ConstRecord(record));
    const qbx::emu::PcanRecord board = qbx::emu::EncodeMessageRecord(frame, timeUs);
    const CanFrame seen = DecodeMessageRecord(ConstRecord(board));
    FUZZ_CHECK(seen.id == frame.id && seen.ext == frame.ext && seen.rtr == frame.rtr);
    FUZZ_CHECK(seen.dlc == frame.dlc);
    // Compared over WireLength, not dlc, because a classic length code above 8 still means 8 data
    // bytes.
    FUZZ_CHECK(std::memcmp(seen.data, frame.data, frame.WireLength()) == 0);
}

// A known code must come back in the first data byte; an unknown one must give subtype 0 and
// all-zero data, so nothing of an unrecognised record leaks into the fields.
void CheckError(const RecordBytes& record) {
    const ErrorFields error = DecodeErrorRecord(ConstRecord(record));
    const uint8_t code = record[kOffErrCode];
    const bool known = code == kErrState || code == kErrOverrun || code == kErrRxQueueFull ||
                       code == kErrTxQueueFull || code == kErrBus;
    if (!known) {
        FUZZ_CHECK(error.subType == 0);
        for (uint8_t b : error.data) FUZZ_CHECK(b == 0);
    } else {
        FUZZ_CHECK(error.data[0] == code);
    }
}

// The caller must keep outSize within the 32 bytes of out, since it is passed on as the capacity.
void CheckReplies(const RecordBytes& record, size_t outSize) {
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    const size_t copied = DecodeStatusReply(ConstRecord(record), out, outSize);
    FUZZ_CHECK(copied <= outSize && copied <= 14);
    // Starts at copied, not outSize, so room that was offered but not used must be untouched as
    // well.
    for (size_t i = copied; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0xEE);
    const VersionFields version = DecodeVersionReply(ConstRecord(record));
    char text[300];
    // Size 0 must write nothing and return 0; size 1 has room for the terminator alone, so the
    // returned length must be 0. The full size has no byte after it to check.
    for (size_t size : {size_t(0), size_t(1), outSize, sizeof text}) {
        std::memset(text, 'Z', sizeof text);
        const size_t firmware = FormatFirmwareText(version, text, size);
        FUZZ_CHECK(size == 0 ? firmware == 0 : firmware < size && text[firmware] == '\0');
        if (size < sizeof text) FUZZ_CHECK(text[size] == 'Z');
        const size_t loader = FormatLoaderText(version, text, size);
        FUZZ_CHECK(size == 0 ? loader == 0 : loader < size && text[loader] == '\0');
    }
}

void CheckIoctlBuffers(FuzzedDataProvider& input) {
    const uint32_t returned = input.ConsumeIntegral<uint32_t>();
    const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 64);
    const uint32_t delivered = RecordsDelivered(returned, capacity);
    FUZZ_CHECK(delivered <= capacity);
    // The short case comes first because the unsigned subtraction would wrap below the header
    // size. Partial records do not count: a header plus two and a half records allows at most 2.
    FUZZ_CHECK(returned < kIoctlHeaderSize ? delivered == 0 : delivered <= (returned - kIoctlHeaderSize) / kRecordSize);
    uint8_t buffer[16];
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, sizeof buffer);
    const uint32_t count = input.ConsumeIntegral<uint32_t>();
    const bool written = WriteIoctlHeader(std::span<uint8_t>(buffer, length), count);
    FUZZ_CHECK(written == (length >= kIoctlHeaderSize));
    // A span too short for the header must read as 0, whatever the uninitialised buffer holds.
    FUZZ_CHECK(ReadIoctlCount(std::span<const uint8_t>(buffer, length)) == (written ? count : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    RecordBytes record{};
    // Input shorter than a record leaves the tail zero. The bytes come from the front of the
    // input, while the integers drawn later come from its end.
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(kRecordSize);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(record.data(), bytes.data(), bytes.size());
    CheckMessage(record);
    CheckAgainstBoard(record);
    CheckError(record);
    CheckReplies(record, input.ConsumeIntegralInRange<size_t>(0, 32));
    CheckIoctlBuffers(input);
    return 0;
}
