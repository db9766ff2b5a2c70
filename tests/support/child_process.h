#ifndef QBX_TESTS_SUPPORT_CHILD_PROCESS_H
#define QBX_TESTS_SUPPORT_CHILD_PROCESS_H

// The one place where tests start other programs: a child process with its own
// environment, its output read through pipes with deadlines. Tests that fork,
// exec, pipe or poll do it through this helper.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qbx::test {

struct ChildResult {
    bool timedOut = false;
    bool exited = false;      // ended by exit (not by a signal)
    int exitCode = -1;
    std::string out;
    std::string err;
};

// One change to the environment the child inherits: the variable set to
// `value`, or removed when there is none.
struct EnvironmentSetting {
    std::string name;
    std::optional<std::string> value;
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `command` (the program's path, then its arguments) with the
    // test's environment changed by `environment`.
    ChildProcess(const std::vector<std::string>& command, const std::vector<EnvironmentSetting>& environment);
    ~ChildProcess();   // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads until stdout holds `text` or the deadline passes; true when found.
    bool WaitForOutput(const std::string& text, Clock::time_point deadline);
    // Sends a signal (SIGINT, SIGTERM, ...) to the running child.
    void Signal(int signalNumber);
    // Reads both streams to their end and reaps the child, killing it at the
    // deadline.
    ChildResult Finish(Clock::time_point deadline);

private:
    // One poll over the open pipes, appending what arrives; false on time-out.
    bool ReadSome(Clock::time_point deadline);
    bool Reap(Clock::time_point deadline);

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ChildResult result_;
};

// Starts `command` and finishes it within `timeout`.
ChildResult RunChild(const std::vector<std::string>& command, const std::vector<EnvironmentSetting>& environment,
                     std::chrono::seconds timeout);

// `name` as a path: itself when it holds a '/', else the first executable of
// that name on PATH ("/usr/bin:/bin" when PATH is unset); "" when there is
// none. (POSIX builds.)
std::string FindProgram(const std::string& name);

// The lines of `text`, without their newlines.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qbx::test

#endif
