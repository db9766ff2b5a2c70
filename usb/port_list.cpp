#include "port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "usb_settings.h"

namespace qbx::usb {

namespace fs = std::filesystem;

namespace {

// A USB device sits a few levels above its tty (interface, port, tty); the
// bound keeps a strange tree from making the walk long.
constexpr int kMaxAncestorLevels = 16;
constexpr char kDevDirectory[] = "/dev/";

// Empty pieces are dropped, so "a::b:" gives a and b, and an empty list gives no port. For the
// last piece find gives npos, which min cuts to the size; start then becomes size + 1 and ends the
// loop.
std::vector<std::string> SplitPorts(const std::string& list) {
    std::vector<std::string> ports;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start) {
            ports.push_back(list.substr(start, colon - start));
        }
        start = colon + 1;
    }
    return ports;
}

// An unreadable file gives an empty word, which matches no vendor id; the trailing newline is left
// out.
std::string ReadFirstWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

bool SameVendorId(std::string value, const std::string& wanted) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == wanted;
}

// Walks up from the tty's device folder to the first folder with an idVendor
// file (the USB device) and compares it; stays inside the sysfs root.
bool LeadsToFtdiDevice(const fs::path& ttyEntry, const fs::path& root) {
    std::error_code error;
    // The link must be resolved first: parent_path only cuts text, so the walk would otherwise
    // climb the class folder instead of the device tree.
    fs::path folder = fs::canonical(ttyEntry / "device", error);
    if (error) {
        return false;
    }
    for (int level = 0; level < kMaxAncestorLevels; ++level) {
        // Compares whole path components, so /sys2 does not count as being inside /sys.
        const auto [rootEnd, folderPos] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
        if (rootEnd != root.end() || folder == root) {
            return false;
        }
        const fs::path vendor = folder / "idVendor";
        if (fs::is_regular_file(vendor, error)) {
            // The nearest idVendor decides, so a hub further up is not considered.
            return SameVendorId(ReadFirstWord(vendor), kFtdiVendorId);
        }
        folder = folder.parent_path();
    }
    return false;
}

}  // namespace

std::string SysfsRoot() {
    const char* root = std::getenv(kSysfsRootVariable);
    return root != nullptr && *root != '\0' ? root : kDefaultSysfsRoot;
}

std::vector<std::string> AdapterPorts(std::vector<SkippedPort>* skipped) {
    const char* named = std::getenv(kPortsVariable);
    if (named == nullptr) {
        return DiscoverFtdiPorts(SysfsRoot());
    }
    std::vector<std::string> ports;
    for (std::string& port : SplitPorts(named)) {
        std::string reason = UnusableReason(port);
        if (reason.empty()) {
            ports.push_back(std::move(port));
        } else if (skipped != nullptr) {
            skipped->push_back({std::move(port), std::move(reason)});
        }
    }
    return ports;
}

std::string UnusableReason(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "missing" : std::strerror(errno);
    }
    if (S_ISREG(info.st_mode)) return "a regular file";
    if (S_ISDIR(info.st_mode)) return "a directory";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (!S_ISCHR(info.st_mode)) return "not a character device";
    // Opened without taking it: no lock, no settings changed.
    const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == EBUSY ? std::string() : std::strerror(errno);
    }
    const bool terminal = isatty(descriptor) == 1;
    close(descriptor);
    return terminal ? std::string() : "not a terminal";
}

std::vector<std::string> DiscoverFtdiPorts(const std::string& rootName) {
    std::error_code error;
    // The walk compares resolved folders with this path, so a root given through a link has to be
    // resolved too.
    const fs::path root = fs::canonical(rootName, error);
    if (error) {
        return {};
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(root / "class" / "tty", error), end; !error && it != end; it.increment(error)) {
        if (LeadsToFtdiDevice(it->path(), root)) {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory order is arbitrary; without the sort the adapter numbers could change between
    // calls.
    std::sort(names.begin(), names.end(), NaturalLess);
    for (std::string& name : names) {
        name = kDevDirectory + name;
    }
    return names;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
            while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
            // Leading zeros aside, the longer run is the larger number.
            std::string_view runA(a.data() + startA, i - startA);
            std::string_view runB(b.data() + startB, j - startB);
            // A run of zeros only becomes empty, so "0" and "00" count as equal. Digits are
            // compared as text, so no run is too long: 2 comes before 10 because it is shorter.
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size();
            }
            if (runA != runB) {
                return runA < runB;
            }
            continue;
        }
        if (ca != cb) {
            return ca < cb;
        }
        ++i;
        ++j;
    }
    // At least one name is used up here, so "ttyUSB" comes before "ttyUSB1".
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Only names such as "tty01" and "tty1" get this far unequal; plain order keeps the sort
    // result definite.
    return a < b;
}

}  // namespace qbx::usb
