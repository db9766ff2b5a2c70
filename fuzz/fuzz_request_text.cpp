// Text lines of requests with random fields: a line never leaves its buffer
// and is always terminated; a plain frame line (no columns, length up to 8)
// equals the line an independent formatter builds; the binary digits of a
// byte read back to the byte.
#include <qbxl2/requests.h>

#include <cstring>
#include <string>

#include "fuzz_check.h"

namespace {

// Every item ends in a blank, the last one on a line too. A format value without a case of its own
// falls to three-digit decimal, so 7 gives "007 ".
std::string DataItem(uint8_t byte, unsigned char format) {
    char item[16];
    switch (format) {
    case QBX_FORMAT_HEX:
        std::snprintf(item, sizeof item, "%02X ", byte);
        break;
    case QBX_FORMAT_CHAR:
        std::snprintf(item, sizeof item, "%c ", byte >= 0x20 && byte <= 0x7E ? char(byte) : '.');
        break;
    case QBX_FORMAT_BIN:
        // The highest bit comes first: 0x05 gives 00000101. This branch fills the buffer by hand,
        // so it has to add the blank and the terminator itself.
        for (int bit = 0; bit < 8; ++bit) item[bit] = (byte & (0x80 >> bit)) ? '1' : '0';
        item[8] = ' ';
        item[9] = '\0';
        break;
    default:
        std::snprintf(item, sizeof item, "%03u ", byte);
        break;
    }
    return item;
}

// The frame line without columns: separator, identifier, length, data items.
std::string ExpectedPlainLine(const CCANRequest& frame, unsigned char format) {
    // Reads len bytes of dataArea, so the caller must bound len first. With id 291, len 2, bytes
    // 0A FF and the hex format the line is "   291 2 0A FF "; id and length stay decimal in every
    // format.
    std::string line = "   " + std::to_string(frame.id) + " " + std::to_string(frame.len) + " ";
    for (unsigned i = 0; i < frame.len; ++i) line += DataItem(frame.dataArea[i], format);
    return line;
}

void FillCommon(FuzzedDataProvider& input, CRequest& request) {
    request.direction = input.ConsumeIntegral<uint8_t>();
    for (int32_t* field : {&request.year, &request.month, &request.day, &request.hour, &request.minute,
                           &request.second, &request.millisecond, &request.microsecond}) {
        *field = input.ConsumeIntegral<int32_t>();
    }
    // Near the end of the input this returns fewer bytes than asked for, hence the copy by the
    // string's own size; the rest of dataArea keeps what it held.
    const std::string bytes = input.ConsumeBytesAsString(sizeof request.dataArea);
    std::memcpy(request.dataArea, bytes.data(), bytes.size());
}

void CheckTerminated(const CRequest& request) {
    // strnlen returns the full buffer size when it finds no zero, so the strict comparison is what
    // proves a terminator.
    FUZZ_CHECK(strnlen(request.text, sizeof request.text) < sizeof request.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned short flags = input.ConsumeIntegral<unsigned short>();
    const unsigned char format = input.ConsumeIntegral<unsigned char>();

    CCANRequest frame;
    // A random 16-bit type would rarely be the CAN one, so a coin flip forces it often enough to
    // reach the exact line comparison below.
    frame.type = input.ConsumeBool() ? uint16_t(QBX_REQUEST_CAN) : input.ConsumeIntegral<uint16_t>();
    frame.id = input.ConsumeIntegral<uint32_t>();
    frame.len = input.ConsumeIntegral<uint16_t>();
    frame.ext = input.ConsumeIntegral<uint8_t>();
    frame.rtr = input.ConsumeIntegral<uint8_t>();
    frame.number = input.ConsumeIntegral<uint16_t>();
    FillCommon(input, frame);
    // Compares pointers, not text: the result has to be the request's own buffer, which the
    // termination check then examines.
    FUZZ_CHECK(frame.ToString(flags, format) == frame.text);
    CheckTerminated(frame);
    if (frame.type == QBX_REQUEST_CAN && frame.len <= 8) {
        // Flags 0 ask for no columns, and this second call formats the same frame again.
        FUZZ_CHECK(ExpectedPlainLine(frame, format) == frame.ToString(0, format));
    }

    CErrRequest report;
    FillCommon(input, report);
    FUZZ_CHECK(report.ToString(flags, format) == report.text);
    CheckTerminated(report);

    CStatusRequest status(0);
    FUZZ_CHECK(std::strcmp(status.ToString(flags, format), "unknown request") == 0);

    const uint8_t byte = input.ConsumeIntegral<uint8_t>();
    const char* bin = frame.ToBin(byte);
    // The length is checked on its own because stoul would also read 101 as 5, letting missing
    // leading zeros pass.
    FUZZ_CHECK(std::strlen(bin) == 8);
    FUZZ_CHECK(std::stoul(bin, nullptr, 2) == byte);
    return 0;
}
