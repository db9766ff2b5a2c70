#ifndef QBX_TOOLS_LOG_PCAP_WRITER_H
#define QBX_TOOLS_LOG_PCAP_WRITER_H

// pcap capture files of CAN frames with the SocketCAN link type, as Wireshark,
// tshark and tcpdump read them. All header fields are written little-endian
// (the magic number tells readers so); the CAN identifier word inside each
// packet is big-endian (network byte order), as the link type demands.
//
// File header, 24 bytes:
//    0  u32  magic 0xA1B2C3D4 (microsecond time stamps)   bytes D4 C3 B2 A1
//    4  u16  major version 2          6  u16  minor version 4
//    8  i32  time zone offset 0      12  u32  time stamp accuracy 0
//   16  u32  snapshot length 65535   20  u32  link type 227 (CAN_SOCKETCAN)
//
// Per frame: record header, 16 bytes, then the 16-byte SocketCAN frame:
//    0  u32  seconds                  4  u32  microseconds
//    8  u32  captured length 16      12  u32  original length 16
//   16  u32  can_id, big-endian: identifier and the EFF/RTR/ERR flags
//            (socketcan_frame.h)
//   20  u8   data length 0 to 8 (a remote frame's length code)
//   21  u8   flags 0   22  u8  reserved 0   23  u8  reserved 0
//   24  u8[8] data; bytes after the length are 0
//
// Example: standard frame 0x123 with DE AD BE EF at 1.5 s gives the record
//   01 00 00 00  20 A1 07 00  10 00 00 00  10 00 00 00
//   00 00 01 23  04 00 00 00  DE AD BE EF 00 00 00 00
//
// A CAN FD frame is a 72-byte SocketCAN FD frame (struct canfd_frame; the
// readers tell it by its length, newer ones also by FDF):
//    8  u32  captured length 72      12  u32  original length 72
//   16  u32  can_id, big-endian (no RTR)
//   20  u8   length in bytes: 0-8, 12, 16, 20, 24, 32, 48 or 64
//   21  u8   flags: 0x04 FDF, | 0x01 BRS, | 0x02 ESI (socketcan_frame.h)
//   22  u8   reserved 0   23  u8  reserved 0
//   24  u8[64] data; bytes after the length are 0
// Example: FD frame 0x123 with BRS and 12 bytes 00 11 .. BB:
//   00 00 01 23  0C 05 00 00  00 11 22 33 44 55 66 77 88 99 AA BB  (52 zero bytes)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "buffered_file.h"
#include "socketcan_frame.h"

namespace qbx::log {

namespace pcap {

constexpr uint32_t kMagic = 0xA1B2C3D4u;
constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkTypeSocketCan = 227;
constexpr size_t kFileHeaderBytes = 24;
constexpr size_t kRecordHeaderBytes = 16;
constexpr size_t kCanFrameBytes = 16;
constexpr size_t kRecordBytes = kRecordHeaderBytes + kCanFrameBytes;
constexpr size_t kCanFdFrameBytes = 72;     // CANFD_MTU
constexpr size_t kFdRecordBytes = kRecordHeaderBytes + kCanFdFrameBytes;
constexpr size_t kMaxRecordBytes = kFdRecordBytes;

// File header offsets.
constexpr size_t kOffMagic = 0;
constexpr size_t kOffVersionMajor = 4;
constexpr size_t kOffVersionMinor = 6;
constexpr size_t kOffTimeZone = 8;
constexpr size_t kOffAccuracy = 12;
constexpr size_t kOffSnapLength = 16;
constexpr size_t kOffLinkType = 20;

// Record offsets.
constexpr size_t kOffSeconds = 0;
constexpr size_t kOffMicros = 4;
constexpr size_t kOffCapturedLength = 8;
constexpr size_t kOffOriginalLength = 12;
constexpr size_t kOffCanId = 16;
constexpr size_t kOffCanLength = 20;
constexpr size_t kOffCanFlags = 21;
constexpr size_t kOffCanData = 24;

// How files of the format begin, in either byte order, with microsecond or
// nanosecond (0xA1B23C4D) time stamps; and how a pcapng file begins (its
// section header block type, the same in both byte orders). For telling
// captures from other files.
constexpr std::string_view kMagicBytes[] = {
    {"\xD4\xC3\xB2\xA1", 4}, {"\xA1\xB2\xC3\xD4", 4}, {"\x4D\x3C\xB2\xA1", 4}, {"\xA1\xB2\x3C\x4D", 4}};
constexpr std::string_view kPcapngMagicBytes{"\x0A\x0D\x0D\x0A", 4};

}  // namespace pcap

void EncodePcapFileHeader(uint8_t (&out)[pcap::kFileHeaderBytes]);
// One record (classic, or FD for an FD frame) into `out`; returns its length,
// kRecordBytes or kFdRecordBytes.
size_t EncodePcapRecord(const LogFrame& frame, uint8_t (&out)[pcap::kMaxRecordBytes]);

// Buffered pcap writer: the file header first, then one record per frame.
// Not thread-safe: callers serialise.
class PcapWriter : public FrameLogWriter {
public:
    // Does not own `out`.
    explicit PcapWriter(std::FILE* out);

    bool Write(const LogFrame& frame) override;
    bool Flush() override { return file_.Flush(); }
    size_t FramesWritten() const { return frames_; }

private:
    BufferedFile file_;
    size_t frames_ = 0;
};

}  // namespace qbx::log

#endif
