#ifndef QBX_TOOLS_STATS_VIEW_H
#define QBX_TOOLS_STATS_VIEW_H

// The two forms of `qbx stats`' view.
//
// Plain lines (standard output not a terminal, or --plain), one snapshot per
// refresh: a "stats" line, then one "id" line per identifier, standard ones
// first; identifiers as cansend writes them (3 hex digits standard, 8
// extended), data bytes in hex with '.' between them ("R" for a remote
// frame), `changed` one character per byte: '+' changed, '-' not:
//   stats time=2.00 load=1.25 frames=67 ids=2 other=0 state=error-active rxerr=- txerr=- buserrors=0 overruns=0 bus=available
//   id=100 count=66 rate=33.0 period_ms=30.1 len=2 data=11.23 changed=-+
//   id=1234ABCD count=1 rate=0.0 period_ms=- len=0 data=R changed=
//
// The terminal form redraws the screen in place (ANSI escapes): a header
// with the bus, then a table whose changed data bytes stand in reverse video.

#include <string>
#include <vector>

#include "stats_recorder.h"

namespace qbx::tool {

struct ViewContext {
    std::string device;
    double bitsPerSecond = 0;   // the bus's bit rate, for the load
};

// The load in percent the snapshot's interval gives at the bit rate.
double SnapshotLoadPercent(const StatsSnapshot& snapshot, double bitsPerSecond);

// The identifier as cansend writes it: "123", "1234ABCD".
std::string IdText(const IdKey& key);

std::vector<std::string> PlainSnapshotLines(const StatsSnapshot& snapshot, const ViewContext& context);

// The escape sequences around a changed byte.
constexpr char kMarkOn[] = "\033[7m";
constexpr char kMarkOff[] = "\033[27m";

// What the terminal shows first (cursor hidden, screen cleared), and last
// (attributes and cursor back, the view left standing above the prompt).
constexpr char kTerminalStart[] = "\033[?25l\033[2J\033[H";
constexpr char kTerminalEnd[] = "\033[0m\033[?25h";

// One whole screen: cursor home, each line cleared to its end, the rest of
// the screen cleared; at most `rows` - 1 lines (the last one saying how many
// identifiers did not fit), each cut to `columns` characters, so that
// neither a wrapped line nor the newline written after the screen scrolls it.
std::string TerminalScreen(const StatsSnapshot& snapshot, const ViewContext& context, int rows, int columns);

// `line` cut to `columns` visible characters; the escape sequences in it
// take no room, and a cut inside a mark ends the mark.
std::string FitWidth(const std::string& line, int columns);

}  // namespace qbx::tool

#endif
