#ifndef QBX_TOOLS_LOG_CANDUMP_LOG_H
#define QBX_TOOLS_LOG_CANDUMP_LOG_H

// The log file format of can-utils' `candump -l` / `candump -L`, written and
// read. One frame per line:
//
//   line      := '(' seconds '.' micros ')' ' ' interface ' ' frame [ ' ' dir ] '\n'
//   seconds   := decimal digits           written with 10 digits at least
//   micros    := 1 to 9 decimal digits    written with 6; read as a fraction
//                                         (digits after the 6th are dropped)
//   interface := 1 to 64 printable ASCII characters other than blanks (the
//                device name; Linux interface names are a subset); a line
//                with any other interface field is bad
//   frame     := id '#' data
//              | id '#' remote
//              | id '##' flags fddata     a CAN FD frame
//   id        := 3 hex digits             standard frame, 000 to 7FF
//              | 8 hex digits             extended frame (00000000 to 1FFFFFFF), or
//                                         an error frame when bit 29 (20000000) is
//                                         set: the low 29 bits are its classes
//   data      := ( 2 hex digits [ '.' ] ){0,8} [ '_' dlc-digit ]
//                                         written without '.' (read also after the
//                                         last byte: "11.22."); '_' (a length code
//                                         9 to F for 8 bytes) is read and dropped
//   remote    := ( 'R' | 'r' ) [ length digit 0 to 8 ]
//                                         written 'R' and the length when it is not 0
//   flags     := 1 hex digit 0 to 7       bit 0 BRS (bit-rate switch), bit 1 ESI
//                                         (error state indicator), bit 2 FDF (read
//                                         and dropped); written FDF | BRS | ESI, as
//                                         candump -L writes it (the kernel marks
//                                         every FD frame FDF)
//   fddata    := ( 2 hex digits [ '.' ] ){n}  n one of 0-8, 12, 16, 20, 24, 32,
//                                         48, 64 (an FD length); written without '.';
//                                         no '_' suffix, no remote form, no error
//                                         frame
//   dir       := 'R' | 'T'                received or sent (python-can writes it);
//                                         read and dropped
//
// Hex digits are written in upper case and read in either. Lines may end in
// "\r\n"; empty lines are skipped.
//
// Examples:
//   (1436509052.249713) can0 123#DEADBEEF       standard 0x123, 4 bytes
//   (1436509052.249713) demo0 1234ABCD#1122     extended 0x1234ABCD, 2 bytes
//   (0000000001.000000) can0 7FF#               standard 0x7FF, no data
//   (0000000001.000001) can0 123#R              remote frame, length 0
//   (0000000001.000002) can0 00000123#R4        extended remote frame, length 4
//   (0000000002.500000) can0 20000040#0000000000000000   error frame: bus-off
//   (0000000003.000000) can1 123##1112233       CAN FD 0x123, BRS, 3 bytes
//   (0000000003.000001) can1 12345678##3<24 bytes>  extended FD, BRS and ESI, 24 bytes

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "buffered_file.h"
#include "socketcan_frame.h"

namespace qbx::log {

namespace candump {

constexpr char kTimeOpen = '(';
constexpr char kTimeClose = ')';
constexpr char kFractionPoint = '.';
constexpr char kFieldSeparator = ' ';
constexpr char kIdDelimiter = '#';
constexpr char kByteSeparator = '.';
constexpr char kDlcMarker = '_';
constexpr char kRemoteMarker = 'R';
constexpr uint8_t kMaxFdFlags = 0x7;        // BRS | ESI | FDF
constexpr size_t kStandardIdDigits = 3;
constexpr size_t kExtendedIdDigits = 8;
constexpr int kSecondsWidth = 10;
constexpr int kMicrosDigits = 6;
constexpr int kMaxSecondsDigits = 18;
constexpr int kMaxFractionDigits = 9;
constexpr uint32_t kMicrosPerSecond = 1000000;
// The longest line the writer produces for an interface of kMaxInterface
// characters, newline included, and the longest line the reader accepts.
constexpr size_t kMaxInterface = 64;
constexpr size_t kMaxWrittenLine = 1 + 19 + 1 + 6 + 1 + 1 + kMaxInterface + 1 + 8 + 2 + 1 +
                                   2 * socketcan::kMaxFdDataBytes + 1;
constexpr size_t kMaxReadLine = 4096;

}  // namespace candump

// What a line held.
enum class LineKind {
    kFrame,   // a frame, an error frame or a CAN FD frame (frame.fd)
    kEmpty,   // nothing but blanks
    kBad,     // not the format above; the reason is given
};

// Whether `name` can stand in the interface field (see the grammar above).
bool IsInterfaceName(std::string_view name);

// Writes one line (with its newline) into `out`; returns its length, or 0 when
// `capacity` is too small or the interface is no interface name.
size_t FormatCandumpLine(const LogFrame& frame, std::string_view interface, char* out, size_t capacity);

// Reads one line (without its newline). For kFrame fills *frame and
// *interface (a view into `line`); for kBad sets *error to a one-line reason.
LineKind ParseCandumpLine(std::string_view line, LogFrame* frame, std::string_view* interface,
                          std::string* error);

// The interface field for a device name: blanks, control and non-ASCII bytes
// become '_', and it is cut to kMaxInterface characters; "-" when empty.
std::string InterfaceName(std::string_view deviceName);

// Buffered writer of a log file. Not thread-safe: callers serialise.
class CandumpLogWriter : public FrameLogWriter {
public:
    // Does not own `out`. `interface` goes through InterfaceName.
    CandumpLogWriter(std::FILE* out, std::string_view interface);

    bool Write(const LogFrame& frame) override { return WriteFrom(frame, interface_); }
    // `interface` is written as it is: false when it is no interface name.
    bool WriteFrom(const LogFrame& frame, std::string_view interface) override;
    bool Flush() override { return file_.Flush(); }
    size_t LinesWritten() const { return lines_; }

private:
    BufferedFile file_;
    std::string interface_;
    size_t lines_ = 0;
};

// One line read by CandumpLogReader.
struct LogEntry {
    LineKind kind = LineKind::kEmpty;
    size_t line = 0;              // 1 for the first line of the file
    LogFrame frame;               // kFrame
    std::string interface;        // kFrame
    std::string error;            // kBad
};

// Reads a log file line by line. Not thread-safe.
class CandumpLogReader {
public:
    // Does not own `in`.
    explicit CandumpLogReader(std::FILE* in);
    CandumpLogReader(const CandumpLogReader&) = delete;
    CandumpLogReader& operator=(const CandumpLogReader&) = delete;

    // The next line that is not empty; false at the end of the file (or when
    // reading failed: see ReadFailed).
    bool Next(LogEntry* entry);
    bool ReadFailed() const { return readFailed_; }

private:
    static constexpr size_t kBufferBytes = 64 * 1024;

    // The next raw line; false at the end. *tooLong when it exceeded kMaxReadLine.
    bool NextLine(std::string_view* line, bool* tooLong);
    bool Refill();

    std::FILE* in_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t lineNumber_ = 0;
    bool eof_ = false;
    bool readFailed_ = false;
};

}  // namespace qbx::log

#endif
