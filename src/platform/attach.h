#ifndef QBX_PLATFORM_ATTACH_H
#define QBX_PLATFORM_ATTACH_H

// Work the library does when the system attaches it to a process, and again
// each time a thread of that process starts: the attach notifications a
// Windows DLL receives (win32/dll_main.cpp). A driver installs the work here
// from a static initializer, which runs before the DLL's own process attach.
// Where no notification arrives (POSIX, or the library linked into a program
// statically) the library's start is the process attach: installing the
// handler runs it once, at once.

namespace qbx::os {

using AttachHandler = void (*)();

// Installs the handler (a later call replaces it, null removes it) and runs it
// at once where no attach notification will arrive.
void SetAttachHandler(AttachHandler handler);

namespace detail {
// Runs the installed handler, if any (called by the OS folder's notification).
void NotifyAttach();
// Whether this system sends the library attach notifications (each OS folder
// defines it; Win32: when the library is a DLL, not part of the program).
bool AttachNotificationsArrive();
}  // namespace detail

}  // namespace qbx::os

#endif
