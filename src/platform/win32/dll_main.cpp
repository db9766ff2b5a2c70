// The DLL's entry point: the process and thread attach notifications run the
// attach handler a driver installed (attach.h). It always reports success;
// nothing is done on detach.

#include <windows.h>

#include "platform/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) {
        qbx::os::detail::NotifyAttach();
    }
    return TRUE;
}

namespace qbx::os::detail {

// The entry point above is called only when this code is a DLL of its own:
// linked into the program, it shares the program's module.
bool AttachNotificationsArrive() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&AttachNotificationsArrive), &self)) {
        return false;
    }
    return self != ::GetModuleHandleA(nullptr);
}

}  // namespace qbx::os::detail
