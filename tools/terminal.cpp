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

HANDLE ConsoleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }

}  // namespace

bool IsAnsiTerminal(std::FILE* out) {
    if (!_isatty(_fileno(out))) return false;
    HANDLE console = ConsoleOf(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalRows(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(ConsoleOf(out), &info)) return kDefaultTerminalRows;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return rows > 0 ? rows : kDefaultTerminalRows;
}
#else
bool IsAnsiTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

int TerminalRows(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return kDefaultTerminalRows;
    return size.ws_row;
}
#endif

}  // namespace qbx::tool
