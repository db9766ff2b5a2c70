#ifndef QBX_TOOLS_FRAME_FILTER_H
#define QBX_TOOLS_FRAME_FILTER_H

// Which frames and error reports `qbx monitor` shows, logs and counts: the
// filters of --filter, --filter-ext and --default-mask, with one meaning on
// every kind of device. The tool checks every frame against them itself;
// filter_rules.h sets a device's own rules to keep back early what they can.
//
//   --filter LIST        LIST := item ( ',' item )*
//     item := LOWER-UPPER   standard identifiers LOWER to UPPER, both included
//                           (hex, "0x" optional; UPPER at most 800)
//           | ID:MASK       candump's filter: passes when
//                           received_can_id & MASK == ID & MASK
//           | ID~MASK       the inverse: passes when they differ
//           | #ERRMASK      error reports pass only when their SocketCAN error
//                           class bits meet ERRMASK (linux/can/error.h)
//           | j | J         join: a frame passes only when every filter passes
//     ID, MASK and ERRMASK are hex, at most 8 digits ("0x" optional); an ID of
//     8 digits sets the extended flag (bit 31), as candump does. received_can_id
//     is the SocketCAN identifier word: bit 31 extended, bit 30 remote, the
//     identifier below ("123:7FF" passes 123 as standard, extended and remote
//     frame; "123:C00007FF" only the standard data frame).
//   --filter-ext LOWER-UPPER  extended identifiers LOWER to UPPER (at most 20000000)
//   --default-mask 0|1   1 (default): frames in the ranges are dropped;
//                        0: only frames in the ranges pass
//
// The ranges together act as one filter. A frame passes when any filter
// passes (all, with j); with no filter every frame passes. Error reports pass
// unless #ERRMASK is given (qbx has always shown them; candump needs #).
//
//   --filter 123:7FF,400:700        0x123 and 0x400 to 0x4FF
//   --filter 12345678:DFFFFFFF      only the extended data frame 0x12345678
//   --filter 0~0,#FFFFFFFF          error reports only
//   --filter 100-1FF --default-mask 0   0x100 to 0x1FF only

#include <cstdint>
#include <string>
#include <vector>

#include "log/socketcan_frame.h"
#include "tool_options.h"

namespace qbx::tool {

// Identifiers `lower` to `upper`, both included, of one format.
struct FilterRange {
    uint32_t lower;
    uint32_t upper;
    bool extended;
};

// candump's ID:MASK (or ID~MASK, `inverse`) on the SocketCAN identifier word.
struct MaskFilter {
    uint32_t id;
    uint32_t mask;
    bool inverse;
};

struct FrameFilter {
    std::vector<FilterRange> ranges;
    unsigned char defaultMask = 1;
    bool rangesGiven = false;     // a range or --default-mask: the ranges take part
    std::vector<MaskFilter> masks;
    bool join = false;
    bool errorMaskGiven = false;
    uint32_t errorMask = 0;
};

// One past the top standard and extended identifier: the largest UPPER.
constexpr uint32_t kStandardIdLimit = 0x800;
constexpr uint32_t kExtendedIdLimit = 0x20000000;

// --filter, --filter-ext or --default-mask into `filter`; kNo for any other
// argument, kBad with the reason in *error.
Taken TakeFilterOption(ArgReader& args, FrameFilter* filter, std::string* error);

// The items of one --filter value (or of --filter-ext, `extended`, ranges
// only) added to `filter`; false with the reason in *error.
bool AddFilterList(const char* option, const char* text, bool extended, FrameFilter* filter,
                   std::string* error);

// Whether `frame` (a frame, or an error report as its error frame) passes.
bool FramePasses(const FrameFilter& filter, const log::LogFrame& frame);

}  // namespace qbx::tool

#endif
