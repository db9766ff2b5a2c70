// A child process with pipes for stdout and stderr, on Windows. The members of
// ChildProcess keep their meaning: pid_ is the process id, outFd_ and errFd_
// are C runtime descriptors of the pipes' read ends. The process handle is
// kept by id here until the child is reaped, so the id is not reused meanwhile.
// The child writes text: its CR LF line ends are read as LF.
#include "support/child_process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <map>
#include <mutex>

namespace qbx::test {

namespace {

constexpr DWORD kPollMs = 5;
constexpr DWORD kReadChunk = 4096;
constexpr UINT kKilledExitCode = 137;   // as a POSIX shell reports SIGKILL

std::mutex processLock;
std::map<int, HANDLE>& Processes() {
    static std::map<int, HANDLE> processes;
    return processes;
}

HANDLE ProcessOf(int pid) {
    std::lock_guard<std::mutex> guard(processLock);
    auto found = Processes().find(pid);
    return found == Processes().end() ? nullptr : found->second;
}

void ForgetProcess(int pid) {
    std::lock_guard<std::mutex> guard(processLock);
    auto found = Processes().find(pid);
    if (found == Processes().end()) return;
    ::CloseHandle(found->second);
    Processes().erase(found);
}

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::string CommandLine(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& argument : command) line += (line.empty() ? "" : " ") + Quote(argument);
    return line;
}

bool Names(const char* entry, const std::string& name) {
    return _strnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

bool IsChanged(const char* entry, const std::vector<EnvironmentSetting>& environment) {
    for (const EnvironmentSetting& setting : environment)
        if (Names(entry, setting.name)) return true;
    return false;
}

// The test's environment with the settings applied: NAME=VALUE entries, each
// ended by a 0, and a 0 after the last.
std::vector<char> EnvironmentBlock(const std::vector<EnvironmentSetting>& environment) {
    std::vector<char> block;
    auto add = [&](const std::string& entry) { block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1); };
    if (char* strings = ::GetEnvironmentStringsA()) {
        for (const char* entry = strings; *entry; entry += std::strlen(entry) + 1)
            if (!IsChanged(entry, environment)) add(entry);
        ::FreeEnvironmentStringsA(strings);
    }
    for (const EnvironmentSetting& setting : environment)
        if (setting.value) add(setting.name + "=" + *setting.value);
    block.push_back('\0');
    return block;
}

// A pipe whose write end the child inherits.
bool MakePipe(HANDLE* readEnd, HANDLE* writeEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(readEnd, writeEnd, &inherit, 0)) return false;
    ::SetHandleInformation(*readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

int Descriptor(HANDLE readEnd) {
    return _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
}

void AppendText(std::string* sink, const char* data, size_t size) {
    std::string chunk(data, size);
    if (!chunk.empty() && chunk[0] == '\n' && !sink->empty() && sink->back() == '\r') sink->pop_back();
    for (size_t at = chunk.find("\r\n"); at != std::string::npos; at = chunk.find("\r\n", at)) chunk.erase(at, 1);
    sink->append(chunk);
}

// Reads what one pipe holds without blocking: false once it has ended.
bool Drain(int* fd, std::string* sink, bool* progressed) {
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(*fd));
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        _close(*fd);
        *fd = -1;
        *progressed = true;
        return false;
    }
    if (available == 0) return true;
    char buffer[kReadChunk];
    DWORD count = 0;
    if (::ReadFile(pipe, buffer, available < kReadChunk ? available : kReadChunk, &count, nullptr) && count > 0) {
        AppendText(sink, buffer, count);
        *progressed = true;
    }
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::vector<EnvironmentSetting>& environment) {
    if (command.empty()) return;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!MakePipe(&outRead, &outWrite)) return;
    if (!MakePipe(&errRead, &errWrite)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return;
    }
    std::string line = CommandLine(command);
    std::vector<char> block = EnvironmentBlock(environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(command[0].c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          block.data(), nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    outFd_ = Descriptor(outRead);
    errFd_ = Descriptor(errRead);
    if (!started) return;
    ::CloseHandle(process.hThread);
    pid_ = static_cast<int>(process.dwProcessId);
    std::lock_guard<std::mutex> guard(processLock);
    Processes()[pid_] = process.hProcess;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        if (HANDLE process = ProcessOf(pid_)) {
            ::TerminateProcess(process, kKilledExitCode);
            ::WaitForSingleObject(process, INFINITE);
        }
        ForgetProcess(pid_);
    }
    if (outFd_ >= 0) _close(outFd_);
    if (errFd_ >= 0) _close(errFd_);
}

bool ChildProcess::ReadSome(Clock::time_point deadline) {
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (;;) {
        bool progressed = false;
        for (int i = 0; i < 2; ++i)
            if (*owners[i] >= 0) Drain(owners[i], sinks[i], &progressed);
        if (progressed) return true;
        if (Clock::now() >= deadline) return false;
        ::Sleep(kPollMs);
    }
}

// Windows delivers no signals to another process: the child is ended at once.
void ChildProcess::Signal(int signalNumber) {
    if (HANDLE process = pid_ > 0 ? ProcessOf(pid_) : nullptr) ::TerminateProcess(process, 128 + signalNumber);
}

bool ChildProcess::Reap(Clock::time_point deadline) {
    HANDLE process = ProcessOf(pid_);
    if (process == nullptr) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::WaitForSingleObject(process, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ForgetProcess(pid_);
    pid_ = -1;
    result_.exited = true;
    result_.exitCode = static_cast<int>(code);
    return true;
}

}  // namespace qbx::test
