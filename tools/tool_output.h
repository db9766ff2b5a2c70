#ifndef QBX_TOOLS_TOOL_OUTPUT_H
#define QBX_TOOLS_TOOL_OUTPUT_H

// How qbx reports: exit statuses, failures of library operations, usage texts
// and the frame-counter summary.

#include <cstdio>
#include <string>
#include <string_view>

#include <qbxl2/records.h>

namespace qbx::tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // a library operation failed
constexpr int kExitUsage = 2;     // the command line was wrong

// True for a result that means success: 0, or -14 (the normal result of the
// filter-rule operations).
bool Succeeded(long code);

// Prints "qbx: OPERATION failed: CODE NAME (meaning)" on stderr.
void PrintFailure(const char* operation, long code);
// The same with the one cause that applies instead of the code's meaning.
void PrintFailure(const char* operation, long code, const char* cause);

// True when `code` succeeded; otherwise prints the failure and returns false.
bool CheckResult(const char* operation, long code);

// The usage text of one command ("list", ...), of qbx as a whole for null;
// null for an unknown command.
const char* UsageText(const char* command);

// The usage text of one command ("list", "monitor", "send", "replay",
// "config"), or of qbx as a whole for null. False (nothing printed) for an
// unknown command; `out` null only asks whether there is one.
bool PrintUsage(std::FILE* out, const char* command);

// Prints "qbx: MESSAGE" and a line pointing at `qbx help COMMAND` on stderr;
// returns kExitUsage.
int UsageError(const char* command, const std::string& message);

// `text` with each byte that is not printable ASCII (control characters, DEL,
// the bytes of non-ASCII characters) written as \xHH: names and texts read
// from files, logs or devices are printed through it, so that they cannot
// send the terminal escape sequences.
std::string Printable(std::string_view text);

// How writing a line to standard output went.
enum class LineWrite {
    kOk,
    kClosed,   // the reader went away (EPIPE): the run ends, successfully
    kFailed,   // any other write error: the run ends and fails (reported)
};

// Writes `line`, a newline, and flushes. When that fails it asks the run to
// end (RequestStop) and reports a failure other than a closed pipe on
// standard error.
LineWrite WriteLine(std::FILE* out, const char* line);

// "received: N standard frames (N bytes), N extended frames (N bytes); sent: ..."
std::string FormatStatusSummary(const __deviceStatus& status);

}  // namespace qbx::tool

#endif
