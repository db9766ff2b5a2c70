#ifndef QBX_TOOLS_STOP_SIGNAL_H
#define QBX_TOOLS_STOP_SIGNAL_H

// Ending long-running commands cleanly: SIGINT (Ctrl-C) and SIGTERM only set a
// flag; the command's main thread polls it while it waits. A second signal
// within kSameStopWindow is ignored; a later one ends the program at once.

#include <chrono>
#include <cstdint>

namespace qbx::tool {

// A stop signal that follows the first within this time is part of the same
// request: `timeout` sends one to the process and one to its group, and a
// terminal may deliver Ctrl-C to a whole pipeline.
constexpr std::chrono::milliseconds kSameStopWindow(1000);

// Whether a further stop signal at `nowNs` (steady clock) ends the program at
// once, the first one having come at `firstStopNs`.
bool EndsAtOnce(int64_t firstStopNs, int64_t nowNs);

// Installs the handlers of SIGINT and SIGTERM.
void InstallStopHandlers();

bool StopRequested();

// Asks for the same clean end as a first stop signal, from the program itself
// (standard output went away).
void RequestStop();

// Ignores SIGPIPE, so that a reader that goes away (`qbx monitor ... | head`)
// shows as a failed write (EPIPE), which ends the run cleanly, instead of
// killing the program with its log unwritten.
void IgnoreBrokenPipe();

// Waits until a stop is requested or `seconds` have passed (no time limit when
// `seconds` is 0). True when a stop was requested.
bool WaitForStop(double seconds);

// Sleeps `milliseconds` unless a stop is requested first; false when stopped.
bool SleepUnlessStopped(uint32_t milliseconds);
// Sleeps until `deadline` unless a stop is requested first; false when stopped.
bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point deadline);

}  // namespace qbx::tool

#endif
