#ifndef QBX_TOOLS_FRAME_VIEWS_H
#define QBX_TOOLS_FRAME_VIEWS_H

// The screen forms of qbx's lines (`monitor`, and `send`/`replay --echo`):
// candump's (the default), the library's text line, JSON.
//
// candump (as candump prints, times as its -t options; error frames decoded
// from their SocketCAN error classes as `candump -e` does, a tab-indented line
// per class):
//   "  demo0  123   [3]  01 02 FF"                   no time
//   " (1436509052.249713)  demo0  123   [3]  01 02 FF"   absolute (a)
//   " (000.010250)  demo0  1234ABCD   [2]  11 22"        delta (d) or since the first line (z)
//   " (2015-07-10 08:17:32.249713)  demo0  700   [0]  remote request"   with date (A)
//   "  demo1  20000288   [8]  00 00 80 19 00 00 08 00   ERRORFRAME"     error frame
//   "\tprotocol-violation{{error-on-tx}{acknowledge-slot}}"
//   "\tbus-error"
//   "\terror-counter-tx-rx{{8}{0}}"
//
// text: the library's ToString line (--columns, --flags, --format), error
// lines with "-" where the library puts its "{}" placeholders.
//
// json, one object per line:
//   {"time":1436509052.249713,"device":"demo0","type":"frame","direction":"rx",
//    "id":291,"ext":false,"rtr":false,"len":3,"data":[1,2,255],"number":0}
//   {"time":...,"device":"demo1","type":"error","code":16,"name":"bus error",
//    "controller":2,"sr":0,"mr":90,"rxerr":0,"txerr":8,"ecc":27,"quota":5,
//    "can_id":536871048,"error_data":[0,0,128,27,0,0,8,0]}

#include <string>
#include <vector>

#include <qbxl2/requests.h>

#include "log/socketcan_frame.h"
#include "tool_options.h"

namespace qbx::tool {

enum class OutputForm { kText, kCandump, kJson };
enum class CandumpTime { kNone, kAbsolute, kDelta, kZero, kDate };

struct ScreenOptions {
    OutputForm form = OutputForm::kCandump;
    CandumpTime time = CandumpTime::kNone;
    bool quiet = false;          // no lines, only the summary (monitor)
    DisplayOptions display;      // the text form's columns and data format
    bool formGiven = false;
    bool timeGiven = false;
};

// --output text|candump|json, --time, and the text form's --columns, --flags
// and --format.
Taken TakeScreenOption(ArgReader& args, ScreenOptions* options, std::string* error);
// After the arguments: --columns, --flags or --format without --output choose
// the text form; --time needs the candump form, they the text form.
bool FinishScreenOptions(ScreenOptions* options, std::string* error);

// "a", "d", "z", "A" (candump's letters) or "none".
bool ParseCandumpTime(const char* text, CandumpTime* time);

// The time column's times: this line's, the previous line's and the first one's.
struct LineTimes {
    log::LogTime now;
    log::LogTime previous;
    log::LogTime first;
};

std::string CandumpScreenLine(const log::LogFrame& frame, const std::string& device, CandumpTime time,
                              const LineTimes& times);
// What `candump -e` prints after an error frame's line: "\n\t" and the first
// class, "\n\t" and the next, ...; "" for a frame that is no error frame.
std::string CandumpErrorClasses(const log::LogFrame& frame);

// The library's error line with "-" for its "{}" placeholders.
std::string TextErrorLine(const std::string& libraryLine);

// The lines of one device in one form, with the times the candump form's
// delta and zero-based columns need. Not locked: its user serialises calls.
class LineForms {
public:
    LineForms(std::string device, const ScreenOptions& options)
        : device_(std::move(device)), candumpDevice_(device_), options_(options) {}

    // When several devices share the screen: the text form's lines start with
    // the device's name, padded to `width` characters, and two blanks; the
    // candump form right-aligns the name to `width`, as candump aligns the
    // names of several interfaces (the JSON form always names the device).
    void ShowDeviceColumn(size_t width);

    std::string FrameLine(CCANRequest& request, const log::LogFrame& frame);
    std::string ErrorLine(CErrRequest& request, const log::LogFrame& frame);

private:
    LineTimes Times(const log::LogFrame& frame);
    std::string DeviceColumn() const;

    std::string device_;
    std::string candumpDevice_;   // the candump form's device field
    ScreenOptions options_;
    size_t deviceColumn_ = 0;     // 0: no device column
    bool seenFirst_ = false;
    log::LogTime first_;
    log::LogTime previous_;
};

// The width of the device column for these devices sharing one output (the
// longest name), or 0 for one device: its lines stay without the column.
size_t DeviceColumnWidth(const std::vector<std::string>& devices);

// The library's direction code (1 received, 2 sent, other: internal).
std::string JsonFrameLine(const log::LogFrame& frame, const std::string& device, int direction, int number);
// `report`: the eight data bytes of the error report.
std::string JsonErrorLine(const log::LogFrame& frame, const std::string& device, const uint8_t (&report)[8]);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace qbx::tool

#endif
