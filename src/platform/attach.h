#ifndef QBX_PLATFORM_ATTACH_H
#define QBX_PLATFORM_ATTACH_H

// Work the library does when the system attaches it to a process, and again
// each time a thread of that process starts: the attach notifications a
// Windows DLL receives (win32/dll_main.cpp). A driver installs the work here,
// from a static initializer, which runs before the DLL's own notification.
// Where the library is no DLL (POSIX, the static library), no notification
// arrives and the handler runs only when someone calls it.

namespace qbx::os {

using AttachHandler = void (*)();

// Installs the handler; a later call replaces it, null removes it.
void SetAttachHandler(AttachHandler handler);

namespace detail {
// Runs the installed handler, if any (called by the OS folder's notification).
void NotifyAttach();
}  // namespace detail

}  // namespace qbx::os

#endif
