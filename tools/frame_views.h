#ifndef QBX_TOOLS_FRAME_VIEWS_H
#define QBX_TOOLS_FRAME_VIEWS_H

// The screen forms of `qbx monitor --output candump|json`.
//
// candump (as candump prints, times as its -t options):
//   "  demo0  123   [3]  01 02 FF"                   no time
//   " (1436509052.249713)  demo0  123   [3]  01 02 FF"   absolute (a)
//   " (000.010250)  demo0  1234ABCD   [2]  11 22"        delta (d) or since the first line (z)
//   " (2015-07-10 08:17:32.249713)  demo0  700   [0]  remote request"   with date (A)
//   "  demo1  20000088   [8]  00 00 80 1B 00 00 08 00   ERRORFRAME"     error frame
//
// json, one object per line:
//   {"time":1436509052.249713,"device":"demo0","type":"frame","direction":"rx",
//    "id":291,"ext":false,"rtr":false,"len":3,"data":[1,2,255],"number":0}
//   {"time":...,"device":"demo1","type":"error","code":16,"name":"bus error",
//    "controller":2,"sr":0,"mr":90,"rxerr":0,"txerr":8,"ecc":27,"quota":5,
//    "can_id":536871048,"error_data":[0,0,128,27,0,0,8,0]}

#include <string>

#include "log/socketcan_frame.h"

namespace qbx::tool {

enum class CandumpTime { kNone, kAbsolute, kDelta, kZero, kDate };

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

// The library's direction code (1 received, 2 sent, other: internal).
std::string JsonFrameLine(const log::LogFrame& frame, const std::string& device, int direction, int number);
// `report`: the eight data bytes of the error report.
std::string JsonErrorLine(const log::LogFrame& frame, const std::string& device, const uint8_t (&report)[8]);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace qbx::tool

#endif
