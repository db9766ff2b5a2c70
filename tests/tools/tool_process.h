#ifndef QBX_TESTS_TOOLS_TOOL_PROCESS_H
#define QBX_TESTS_TOOLS_TOOL_PROCESS_H

// Runs the qbx program as a child process with its own environment and reads
// its output with deadlines.

#include <chrono>
#include <string>
#include <vector>

namespace qbx::test {

struct ToolResult {
    bool timedOut = false;
    bool exited = false;      // ended by exit (not by a signal)
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ToolProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts qbx with `args` (without the program name) and QBX_REGISTRY set to
    // `registry` (removed from the environment when empty).
    ToolProcess(const std::vector<std::string>& args, const std::string& registry);
    ~ToolProcess();   // kills and reaps a child that is still running
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads until stdout holds `text` or the deadline passes; true when found.
    bool WaitForOutput(const std::string& text, Clock::time_point deadline);
    void Signal(int signalNumber);
    // Reads both streams to their end and reaps the child, killing it at the
    // deadline.
    ToolResult Finish(Clock::time_point deadline);

private:
    // One poll over the open pipes, appending what arrives; false on time-out.
    bool ReadSome(Clock::time_point deadline);
    bool Reap(Clock::time_point deadline);

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ToolResult result_;
};

// Starts qbx and finishes it within `timeout`.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& registry,
                   std::chrono::seconds timeout = std::chrono::seconds(60));

// The lines of `text`, without their newlines.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qbx::test

#endif
