// What the child process helper does the same on every system, over its
// per-system ReadSome and Reap (child_process.cpp, child_process_win32.cpp).
#include "support/child_process.h"

namespace qbx::test {

bool ChildProcess::WaitForOutput(const std::string& text, Clock::time_point deadline) {
    while (result_.out.find(text) == std::string::npos) {
        // With both read ends closed no further output can arrive, so the text can no longer
        // appear and waiting on would only use up the deadline.
        if (outFd_ < 0 && errFd_ < 0) return false;
        if (!ReadSome(deadline)) return false;
    }
    return true;
}

// Empties both pipes before reaping, because a child blocked on a full pipe would never exit.
ChildResult ChildProcess::Finish(Clock::time_point deadline) {
    if (pid_ <= 0) return result_;
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (!ReadSome(deadline)) break;
    }
    // A pipe still open here means the deadline passed; Reap is then skipped and pid_ stays set.
    if (outFd_ >= 0 || errFd_ >= 0 || !Reap(deadline)) result_.timedOut = true;
    return result_;
}

ChildResult RunChild(const std::vector<std::string>& command, const std::vector<EnvironmentSetting>& environment,
                     std::chrono::seconds timeout) {
    ChildProcess process(command, environment);
    if (!process.Started()) return ChildResult();
    return process.Finish(ChildProcess::Clock::now() + timeout);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty one:
        // "a\n\nb\n" gives "a", "", "b".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace qbx::test
