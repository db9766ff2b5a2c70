// The pcap writer and the bus-load bit counts. Random frames written to a
// memory file give the 24-byte file header and one 32-byte record per frame
// (16-byte record header, 16-byte SocketCAN frame), with every field where the
// format puts it: little-endian header words, the identifier word with its
// EFF/RTR/ERR flags in network byte order, data after the length zero. Each
// frame's worst-case bit count lies between its unstuffed length and that
// length plus the most stuff bits a bit-level stuffing of the frame can add.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "log/bus_load.h"
#include "log/pcap_writer.h"

namespace {

using namespace qbx::log;

uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Little16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

LogFrame RandomFrame(FuzzedDataProvider& in) {
    LogFrame f;
    f.time.seconds = in.ConsumeIntegral<int64_t>();
    f.time.micros = in.ConsumeIntegral<uint32_t>();
    f.id = in.ConsumeIntegral<uint32_t>();
    f.ext = in.ConsumeBool();
    f.rtr = in.ConsumeBool();
    f.error = in.ConsumeIntegralInRange(0, 7) == 0;
    f.dlc = in.ConsumeIntegral<uint8_t>() % 12;   // a few above 8 too
    for (uint8_t& byte : f.data) byte = in.ConsumeIntegral<uint8_t>();
    return f;
}

// The identifier word as SocketCAN defines it, bit by bit.
uint32_t ModelCanId(const LogFrame& f) {
    if (f.error) return 1u << 29 | (f.id & ((1u << 29) - 1));
    uint32_t word = f.ext ? (1u << 31 | (f.id & ((1u << 29) - 1))) : (f.id & ((1u << 11) - 1));
    return f.rtr ? word | 1u << 30 : word;
}

void CheckFileHeader(const uint8_t* h) {
    const uint8_t magic[] = {0xD4, 0xC3, 0xB2, 0xA1};
    FUZZ_CHECK(std::memcmp(h, magic, 4) == 0);
    FUZZ_CHECK(Little16(h + 4) == 2 && Little16(h + 6) == 4);
    FUZZ_CHECK(Little32(h + 8) == 0 && Little32(h + 12) == 0);
    FUZZ_CHECK(Little32(h + 16) == 65535 && Little32(h + 20) == 227);
}

void CheckRecord(const LogFrame& f, const uint8_t* r) {
    const uint64_t seconds = f.time.seconds < 0 ? 0 : uint64_t(f.time.seconds);
    FUZZ_CHECK(Little32(r) == uint32_t(seconds));
    FUZZ_CHECK(Little32(r + 4) == f.time.micros % 1000000u);
    FUZZ_CHECK(Little32(r + 8) == 16 && Little32(r + 12) == 16);
    FUZZ_CHECK(Big32(r + 16) == ModelCanId(f));
    const uint8_t len = f.dlc > 8 ? 8 : f.dlc;
    FUZZ_CHECK(r[20] == len && r[21] == 0 && r[22] == 0 && r[23] == 0);
    const uint8_t carried = f.rtr && !f.error ? 0 : len;
    FUZZ_CHECK(std::memcmp(r + 24, f.data, carried) == 0);
    for (size_t i = carried; i < 8; ++i) FUZZ_CHECK(r[24 + i] == 0);
}

// Stuff bits a transmitter inserts into `bits`: one after every five equal
// bits in a row, the stuff bit itself counting towards the next run.
uint32_t StuffBits(const std::vector<bool>& bits) {
    uint32_t stuffed = 0;
    int run = 0;
    bool last = false;
    for (bool bit : bits) {
        run = run > 0 && bit == last ? run + 1 : 1;
        last = bit;
        if (run == 5) {
            ++stuffed;
            last = !bit;
            run = 1;
        }
    }
    return stuffed;
}

void Push(std::vector<bool>* bits, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bits->push_back((value >> i) & 1);
}

// The stuffed part of the frame (start of frame to the CRC), its fields one by
// one, the CRC taken from the input; and the fixed tail (CRC delimiter, ACK,
// end of frame, interframe space: 1 + 2 + 7 + 3 bits).
void CheckBusBits(const LogFrame& f, uint16_t crc) {
    const uint32_t bits = WorstCaseFrameBits(f);
    if (f.error) {
        FUZZ_CHECK(bits == 0);
        return;
    }
    const uint8_t n = f.rtr ? 0 : (f.dlc > 8 ? 8 : f.dlc);
    std::vector<bool> stream;
    Push(&stream, 0, 1);                                       // start of frame
    if (f.ext) {
        Push(&stream, f.id >> 18, 11);
        Push(&stream, 1, 2);                                   // SRR, IDE
        Push(&stream, f.id, 18);
    } else {
        Push(&stream, f.id, 11);
    }
    Push(&stream, f.rtr ? 1 : 0, 1);
    Push(&stream, 0, 2);                                      // IDE and r0, or r1 and r0
    Push(&stream, f.dlc > 15 ? 15 : f.dlc, 4);
    for (uint8_t i = 0; i < n; ++i) Push(&stream, f.data[i], 8);
    Push(&stream, crc, 15);
    const uint32_t unstuffed = uint32_t(stream.size()) + 13;
    const uint32_t maxStuff = (uint32_t(stream.size()) - 1) / 4;
    FUZZ_CHECK(bits == unstuffed + maxStuff);
    FUZZ_CHECK(StuffBits(stream) <= maxStuff);
    // A stream of alternating runs of five needs every stuff bit the formula counts.
    std::vector<bool> worst;
    for (size_t i = 0; i < stream.size(); ++i) worst.push_back(i < 5 ? false : ((i - 5) / 4) % 2 == 0);
    FUZZ_CHECK(StuffBits(worst) == maxStuff);
    FUZZ_CHECK(bits <= (f.ext ? 160u : 135u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    FuzzedDataProvider in(data, size);
    std::vector<LogFrame> frames;
    std::vector<uint16_t> crcs;
    while (in.remaining_bytes() > 0 && frames.size() < 16) {
        frames.push_back(RandomFrame(in));
        crcs.push_back(in.ConsumeIntegral<uint16_t>());
    }
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* file = open_memstream(&buffer, &length);
    FUZZ_CHECK(file != nullptr);
    {
        PcapWriter writer(file);
        for (const LogFrame& f : frames) FUZZ_CHECK(writer.Write(f));
        FUZZ_CHECK(writer.Flush());
        FUZZ_CHECK(writer.FramesWritten() == frames.size());
    }
    std::fclose(file);
    FUZZ_CHECK(length == 24 + 32 * frames.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    CheckFileHeader(bytes);
    for (size_t i = 0; i < frames.size(); ++i) {
        CheckRecord(frames[i], bytes + 24 + 32 * i);
        uint8_t record[pcap::kMaxRecordBytes];
        FUZZ_CHECK(EncodePcapRecord(frames[i], record) == pcap::kRecordBytes);
        FUZZ_CHECK(std::memcmp(record, bytes + 24 + 32 * i, pcap::kRecordBytes) == 0);
        CheckBusBits(frames[i], crcs[i]);
    }
    std::free(buffer);
    return 0;
}
