#ifndef QBX_TESTS_USB_SUPPORT_H
#define QBX_TESTS_USB_SUPPORT_H

// Helpers of the USB library tests: the nine entry points loaded from a file
// as the driver loads them, pseudo-terminals standing in for adapters,
// environment settings for one test, and scratch folders for fake sysfs trees.

#include <string>
#include <vector>

#include "qbxusb/qbxusb.h"

namespace qbx::usbtest {

struct D2xx {
    void* library = nullptr;
    PFT_Open Open = nullptr;
    PFT_Close Close = nullptr;
    PFT_ListDevices ListDevices = nullptr;
    PFT_Read Read = nullptr;
    PFT_Write Write = nullptr;
    PFT_GetQueueStatus GetQueueStatus = nullptr;
    PFT_GetStatus GetStatus = nullptr;
    PFT_SetEventNotification SetEventNotification = nullptr;
    PFT_SetLatencyTimer SetLatencyTimer = nullptr;

    // Loads `path` (kept loaded for the process); entries left null when missing.
    static D2xx Load(const char* path);
    static const D2xx& Usb();   // libqbxusb.so of this build

    DWORD Count() const;
};

// The D2XX entry point names in table order.
const std::vector<std::string>& EntryPointNames();

// Sets (or with null removes) an environment variable for one scope.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value);
    ~EnvSetting();
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    std::string name_;
    bool hadValue_;
    std::string oldValue_;
};

// A pseudo-terminal pair; the slave path is the "adapter port", the test
// plays the adapter on the master side.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    void Write(const std::vector<unsigned char>& bytes) const;
    // Reads exactly `count` bytes, or what came before the deadline.
    std::vector<unsigned char> Read(std::size_t count, int timeoutMs) const;
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};

// A scratch folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string Make(const std::string& relative) const;                      // folder
    void WriteFile(const std::string& relative, const std::string& text) const;
    void Link(const std::string& relative, const std::string& target) const;  // symlink
    std::string ReadFile(const std::string& relative) const;

private:
    std::string path_;
};

// Polls `condition` until it holds or `timeoutMs` have passed.
template <typename Condition>
bool Eventually(Condition condition, int timeoutMs = 5000);
bool EventuallyImpl(bool (*check)(void*), void* context, int timeoutMs);

template <typename Condition>
bool Eventually(Condition condition, int timeoutMs) {
    return EventuallyImpl([](void* c) { return (*static_cast<Condition*>(c))(); }, &condition, timeoutMs);
}

// The bytes 0x00 to 0xFF in order.
std::vector<unsigned char> AllByteValues();

}  // namespace qbx::usbtest

#endif
