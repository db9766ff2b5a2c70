// pcap file header and SocketCAN records.
#include "pcap_writer.h"

#include <cstring>

namespace qbx::log {

namespace {

using namespace pcap;

// Shifting picks bytes by value, so the file's byte order stays the same on a host of either
// endianness.
void PutLittle16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLittle32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBig32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

}  // namespace

// The array reference keeps `sizeof out` at the full 24 bytes; a plain pointer would make memset
// clear only a pointer's width.
void EncodePcapFileHeader(uint8_t (&out)[kFileHeaderBytes]) {
    std::memset(out, 0, sizeof out);
    PutLittle32(out + kOffMagic, kMagic);
    PutLittle16(out + kOffVersionMajor, kVersionMajor);
    PutLittle16(out + kOffVersionMinor, kVersionMinor);
    PutLittle32(out + kOffTimeZone, 0);
    PutLittle32(out + kOffAccuracy, 0);
    PutLittle32(out + kOffSnapLength, kSnapLength);
    PutLittle32(out + kOffLinkType, kLinkTypeSocketCan);
}

size_t EncodePcapRecord(const LogFrame& frame, uint8_t (&out)[kMaxRecordBytes]) {
    const bool fd = frame.fd && !frame.error;
    const size_t packet = fd ? kCanFdFrameBytes : kCanFrameBytes;
    std::memset(out, 0, kRecordHeaderBytes + packet);
    uint64_t seconds = frame.time.seconds < 0 ? 0 : static_cast<uint64_t>(frame.time.seconds);
    PutLittle32(out + kOffSeconds, static_cast<uint32_t>(seconds));
    PutLittle32(out + kOffMicros, frame.time.micros % 1000000u);
    PutLittle32(out + kOffCapturedLength, static_cast<uint32_t>(packet));
    PutLittle32(out + kOffOriginalLength, static_cast<uint32_t>(packet));
    PutBig32(out + kOffCanId, frame.CanId());
    if (fd) {
        const uint8_t len = static_cast<uint8_t>(frame.WireLength());   // at most 64
        out[kOffCanLength] = len;
        out[kOffCanFlags] = frame.FdFlags();
        std::memcpy(out + kOffCanData, frame.data, len);
        return kFdRecordBytes;
    }
    uint8_t len = frame.dlc > socketcan::kMaxDataBytes ? socketcan::kMaxDataBytes : frame.dlc;
    out[kOffCanLength] = len;
    out[kOffCanFlags] = 0;
    if (!frame.rtr || frame.error) std::memcpy(out + kOffCanData, frame.data, len);
    return kRecordBytes;
}

PcapWriter::PcapWriter(std::FILE* out) : file_(out) {
    uint8_t header[kFileHeaderBytes];
    EncodePcapFileHeader(header);
    if (char* room = file_.Reserve(sizeof header)) {
        std::memcpy(room, header, sizeof header);
        file_.Commit(sizeof header);
    }
}

bool PcapWriter::Write(const LogFrame& frame) {
    char* room = file_.Reserve(kMaxRecordBytes);
    if (!room) return false;
    uint8_t record[kMaxRecordBytes];
    const size_t length = EncodePcapRecord(frame, record);
    std::memcpy(room, record, length);
    file_.Commit(length);
    ++frames_;
    return true;
}

}  // namespace qbx::log
