// A child process with pipes for stdout and stderr.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// POSIX leaves it to the program to declare this variable; ChildEnvironment reads the inherited
// entries from it.
extern char** environ;

namespace qbx::test {

namespace {

// Also bounds how far Reap may overrun its deadline: by about one pause.
constexpr int kReapPollMs = 10;

// The '=' check stops a prefix from matching: "TZ" names "TZ=UTC" but not "TZDIR=/x". Equal
// prefixes mean the entry is at least as long as the name, so the index stays within it.
bool Names(const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

bool IsChanged(const char* entry, const std::vector<EnvironmentSetting>& environment) {
    for (const EnvironmentSetting& setting : environment)
        if (Names(entry, setting.name)) return true;
    return false;
}

// The test's environment with the settings applied, built before fork so that
// the child only calls execve.
std::vector<std::string> ChildEnvironment(const std::vector<EnvironmentSetting>& environment) {
    std::vector<std::string> result;
    // Entries named by a setting are dropped first, so a new value never sits beside the inherited
    // one, and a setting without a value simply stays out.
    for (char** entry = environ; *entry; ++entry)
        if (!IsChanged(*entry, environment)) result.push_back(*entry);
    for (const EnvironmentSetting& setting : environment)
        if (setting.value) result.push_back(setting.name + "=" + *setting.value);
    return result;
}

// The pointers refer into `texts`, which must outlive them unchanged. The closing null is how
// execve finds the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int RemainingMs(ChildProcess::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - ChildProcess::Clock::now());
    // Clamped because poll takes a negative timeout as "wait forever".
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::vector<EnvironmentSetting>& environment) {
    if (command.empty()) return;
    std::vector<std::string> argTexts = command;
    std::vector<std::string> envTexts = ChildEnvironment(environment);
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);
    int outPipe[2], errPipe[2];
    // The close-on-exec originals vanish in the started program; the copies made by dup2 do not
    // carry the flag and survive.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit skips exit handlers and the flushing of buffers
        // copied from the parent.
        _exit(127);
    }
    // The parent must drop its write ends, or reading would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // Reap sets pid_ to -1, so a finished child's number, perhaps reused, is not signalled.
        // SIGKILL cannot be ignored, so the blocking wait ends.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool ChildProcess::ReadSome(Clock::time_point deadline) {
    // A stream already closed has descriptor -1, which poll skips.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int ready = poll(fds, 2, RemainingMs(deadline));
    // An interrupted poll counts as progress; the caller can try again with the same deadline.
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of file or a real error retires this stream; the other one stays readable.
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

void ChildProcess::Signal(int signalNumber) {
    if (pid_ > 0) kill(pid_, signalNumber);
}

// waitpid without blocking, in short polls, until the deadline.
bool ChildProcess::Reap(Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            result_.exited = WIFEXITED(status);
            result_.exitCode = result_.exited ? WEXITSTATUS(status) : -1;
            return true;
        }
        // Checked after waitpid, so a child that has already ended is reaped even when the
        // deadline has passed.
        if (done < 0 || Clock::now() >= deadline) return false;
        poll(nullptr, 0, kReapPollMs);
    }
}

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace qbx::test
