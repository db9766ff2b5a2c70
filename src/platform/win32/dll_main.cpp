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
