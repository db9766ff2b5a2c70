// Terminal queries on POSIX systems and on Windows consoles.
#include "terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004   // older SDK headers lack it
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace qbx::tool {

#ifdef _WIN32
namespace {

// The handle still belongs to the stream, so it must not be closed.
HANDLE ConsoleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }

}  // namespace

bool IsAnsiTerminal(std::FILE* out) {
    if (!_isatty(_fileno(out))) return false;
    HANDLE console = ConsoleOf(out);
    DWORD mode = 0;
    // _isatty is also true for other character devices such as NUL; only a real console has a mode
    // to read.
    if (!GetConsoleMode(console, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalSize SizeOfTerminal(std::FILE* out) {
    TerminalSize size;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(ConsoleOf(out), &info)) return size;
    // The window's bounds are inclusive: top 0 and bottom 29 make 30 rows. The buffer's own size
    // would count the scrollback too.
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows > 0) size.rows = rows;
    if (columns > 0) size.columns = columns;
    return size;
}
#else
// On POSIX each terminal is taken to understand the escape sequences; its type is not looked at.
bool IsAnsiTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

TerminalSize SizeOfTerminal(std::FILE* out) {
    TerminalSize size;
    winsize window{};
    if (ioctl(fileno(out), TIOCGWINSZ, &window) != 0) return size;
    // A terminal may report 0 for a size it doesn't know. Each dimension falls back by itself: 0
    // rows and 120 columns give 24 by 120.
    if (window.ws_row > 0) size.rows = window.ws_row;
    if (window.ws_col > 0) size.columns = window.ws_col;
    return size;
}
#endif

}  // namespace qbx::tool
