// Per-thread values on Windows: the table of each thread hangs in one fiber
// local storage slot, whose callback runs the cleanups when the thread ends.
// (mingw-w64's thread_local destructors run after the thread's thread_local
// storage has been freed, so they cannot be used for this.) Once the callback
// has run, the slot holds a mark that says the thread is ending.
#include <windows.h>

#include <cstdlib>

#include "platform/thread_values.h"

namespace qbx::os::detail {

namespace {

char endedMark;

void* Ended() {
    return &endedMark;
}

DWORD StorageIndex();

void WINAPI OnThreadEnd(void* data) {
    if (data == nullptr || data == Ended()) return;
    ::FlsSetValue(StorageIndex(), Ended());
    auto* table = static_cast<ThreadValues*>(data);
    RunThreadCleanups(table);
    std::free(table);
}

// The slot is made once; the module whose code its callback is (qbxl2.dll, or
// the program) is pinned then, so that no thread's end can call into a DLL
// that FreeLibrary has unloaded: once it has kept per-thread values,
// qbxl2.dll stays loaded until the process ends.
DWORD StorageIndex() {
    static const DWORD index = [] {
        HMODULE self = nullptr;
        if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCSTR>(&OnThreadEnd), &self)) {
            return DWORD(FLS_OUT_OF_INDEXES);
        }
        return ::FlsAlloc(&OnThreadEnd);
    }();
    return index;
}

}  // namespace

ThreadValues* CurrentThreadValues(bool create) {
    const DWORD index = StorageIndex();
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    void* data = ::FlsGetValue(index);
    if (data == Ended()) return nullptr;
    if (data != nullptr || !create) return static_cast<ThreadValues*>(data);
    auto* table = static_cast<ThreadValues*>(std::calloc(1, sizeof(ThreadValues)));
    if (table != nullptr && !::FlsSetValue(index, table)) {
        std::free(table);
        table = nullptr;
    }
    return table;
}

}  // namespace qbx::os::detail
