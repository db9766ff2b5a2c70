/*
 * Lets tests call a D2XX library through function pointers while they play the adapter at the
 * other end of a pseudo-terminal. A test typically puts a PseudoTerminal's slave path into the
 * environment with EnvSetting, opens it through a D2xx table, and then exchanges bytes with the
 * master end. TempFolder builds file trees that can stand in for sysfs. Environment changes affect
 * the whole process and are undone by destructors, so overlapping settings of one variable must
 * end in reverse order. Waiting is bounded by deadlines on the steady clock, which changes to the
 * system time do not disturb.
 */
#include "usb/usb_test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qbx::usbtest {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlavePathLength = 128;

// Deduces the pointer type from the member it fills. A missing symbol leaves that member null, so
// callers can test for it.
template <typename Function>
void Resolve(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(dlsym(library, name));
}

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

D2xx D2xx::Load(const char* path) {
    D2xx d2xx;
    d2xx.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (d2xx.library == nullptr) {
        return d2xx;
    }
    Resolve(d2xx.library, "FT_Open", d2xx.Open);
    Resolve(d2xx.library, "FT_Close", d2xx.Close);
    Resolve(d2xx.library, "FT_ListDevices", d2xx.ListDevices);
    Resolve(d2xx.library, "FT_Read", d2xx.Read);
    Resolve(d2xx.library, "FT_Write", d2xx.Write);
    Resolve(d2xx.library, "FT_GetQueueStatus", d2xx.GetQueueStatus);
    Resolve(d2xx.library, "FT_GetStatus", d2xx.GetStatus);
    Resolve(d2xx.library, "FT_SetEventNotification", d2xx.SetEventNotification);
    Resolve(d2xx.library, "FT_SetLatencyTimer", d2xx.SetLatencyTimer);
    return d2xx;
}

// Loaded at first use and then shared by all callers for the rest of the process.
const D2xx& D2xx::Usb() {
    static const D2xx usb = Load(QBX_USB_LIBRARY);
    return usb;
}

DWORD D2xx::Count() const {
    // An unlikely count, returned also when the call fails. A failure therefore cannot pass for 0
    // adapters, nor can an FT_OK that stored nothing.
    DWORD count = 12345;
    return ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK ? count : 12345;
}

const std::vector<std::string>& EntryPointNames() {
    static const std::vector<std::string> names = {
        "FT_Open",  "FT_Close",          "FT_ListDevices", "FT_Read",
        "FT_Write", "FT_GetQueueStatus", "FT_GetStatus",   "FT_SetEventNotification",
        "FT_SetLatencyTimer"};
    return names;
}

EnvSetting::EnvSetting(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadValue_ = old != nullptr;
    // Copied because setenv or unsetenv may invalidate the pointer from getenv. hadValue_ keeps an
    // unset variable apart from an empty one, so the destructor restores the exact state.
    oldValue_ = hadValue_ ? old : "";
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

EnvSetting::~EnvSetting() {
    if (hadValue_) {
        setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[kSlavePathLength] = {};
    // The slave cannot be opened until grantpt and unlockpt have succeeded, so the path is
    // published only after both.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, path, sizeof path) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = path;
    // Without O_NONBLOCK a read or write on the master could block past the deadlines kept by
    // Write and Read.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() { CloseMaster(); }

// May be called more than once: the -1 makes the destructor's call harmless after a test has
// closed the master to simulate a lost adapter.
void PseudoTerminal::CloseMaster() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

// Repeats partial writes until all bytes are taken, and throws after about 5 seconds, so a test
// does not go on with half its data sent.
void PseudoTerminal::Write(const std::vector<unsigned char>& bytes) const {
    std::size_t done = 0;
    const long long deadline = NowMs() + 5000;
    while (done < bytes.size() && NowMs() < deadline) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        struct pollfd fd = {master_, POLLOUT, 0};
        // Waits at most 100 ms at a time so that the loop gets back to its deadline check.
        poll(&fd, 1, 100);
    }
    if (done != bytes.size()) {
        throw std::runtime_error("master write stalled");
    }
}

// Returns what arrived by the deadline, possibly less than count; it does not throw, so callers
// compare the result.
std::vector<unsigned char> PseudoTerminal::Read(std::size_t count, int timeoutMs) const {
    std::vector<unsigned char> bytes;
    const long long deadline = NowMs() + timeoutMs;
    while (bytes.size() < count) {
        const long long remaining = deadline - NowMs();
        if (remaining <= 0) {
            break;
        }
        struct pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(remaining)) <= 0) {
            continue;
        }
        unsigned char chunk[512];
        // Never takes more than was asked, so surplus bytes stay for the next call. For a count of
        // 600 the first read is limited to 512 and, if that is filled, the next to 88.
        const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n > 0) {
            // EAGAIN and EINTR lead to another round. End of file or another error, such as EIO
            // once the slave end is closed, ends the read with the bytes so far.
            bytes.insert(bytes.end(), chunk, chunk + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return bytes;
}

TempFolder::TempFolder() {
    // mkdtemp replaces the six X characters in place, so afterwards this string is the folder's
    // real path.
    std::string pattern = (fs::temp_directory_path() / "qbxusb-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temp folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Taking an error code selects the overload that reports failures without throwing, which
    // matters in a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempFolder::Make(const std::string& relative) const {
    const fs::path folder = fs::path(path_) / relative;
    fs::create_directories(folder);
    return folder.string();
}

void TempFolder::WriteFile(const std::string& relative, const std::string& text) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the caller goes on. An existing file is replaced.
    std::ofstream(file) << text;
}

// The target is stored as given: a relative one is resolved from the link's own folder, and it
// need not exist yet.
void TempFolder::Link(const std::string& relative, const std::string& target) const {
    const fs::path link = fs::path(path_) / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string TempFolder::ReadFile(const std::string& relative) const {
    std::ifstream in(fs::path(path_) / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Checks before looking at the clock, so the condition is tested at least once even with a
// time-out of 0, and once more after the last sleep.
bool EventuallyImpl(bool (*check)(void*), void* context, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (check(context)) {
            return true;
        }
        if (NowMs() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<unsigned char> AllByteValues() {
    std::vector<unsigned char> bytes(256);
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}

}  // namespace qbx::usbtest
