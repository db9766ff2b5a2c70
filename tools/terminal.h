#ifndef QBX_TOOLS_TERMINAL_H
#define QBX_TOOLS_TERMINAL_H

// What `qbx stats` needs to know of its terminal.

#include <cstdio>

namespace qbx::tool {

constexpr int kDefaultTerminalRows = 24;
constexpr int kDefaultTerminalColumns = 80;

struct TerminalSize {
    int rows = kDefaultTerminalRows;
    int columns = kDefaultTerminalColumns;
};

// `out` is a terminal that takes ANSI escape sequences (on Windows: a console
// that could be switched to them).
bool IsAnsiTerminal(std::FILE* out);

// The terminal's lines and columns; the defaults for what cannot be told.
TerminalSize SizeOfTerminal(std::FILE* out);

}  // namespace qbx::tool

#endif
