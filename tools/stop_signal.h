#ifndef QBX_TOOLS_STOP_SIGNAL_H
#define QBX_TOOLS_STOP_SIGNAL_H

// Ending long-running commands cleanly: SIGINT (Ctrl-C) and SIGTERM only set a
// flag; the command's main thread polls it while it waits.

#include <chrono>
#include <cstdint>

namespace qbx::tool {

// Installs the handlers of SIGINT and SIGTERM.
void InstallStopHandlers();

bool StopRequested();

// Waits until a stop is requested or `seconds` have passed (no time limit when
// `seconds` is 0). True when a stop was requested.
bool WaitForStop(double seconds);

// Sleeps `milliseconds` unless a stop is requested first; false when stopped.
bool SleepUnlessStopped(uint32_t milliseconds);
// Sleeps until `deadline` unless a stop is requested first; false when stopped.
bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point deadline);

}  // namespace qbx::tool

#endif
