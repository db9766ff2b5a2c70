// A DLL built with the platform layer's entry point and attach handler, whose
// static initializer installs a handler as a driver does: the platform tests
// load it and count the process and thread attach notifications it received.
#include <atomic>

#include "platform/attach.h"

namespace {

std::atomic<long> attaches{0};

void CountAttach() {
    attaches.fetch_add(1);
}

struct InstallHandler {
    InstallHandler() { qbx::os::AddAttachHandler(&CountAttach); }
} installHandler;

}  // namespace

extern "C" __declspec(dllexport) long QbxAttachProbeCount() {
    return attaches.load();
}
