#ifndef QBX_PLATFORM_ATTACH_H
#define QBX_PLATFORM_ATTACH_H

// Work the library does when the system attaches it to a process, and again
// each time a thread of that process starts: the attach notifications a
// Windows DLL receives (win32/dll_main.cpp). A part of the library (a driver's
// library loader, the host side's device provider) adds its work here from a
// static initializer, which runs before the DLL's own process attach. Where no
// notification arrives (POSIX, or the library linked into a program
// statically) the library's start is the process attach: adding a handler
// runs it once, at once.

namespace qbx::os {

using AttachHandler = void (*)();

// Adds the handler (once: a handler already added is not added again) and
// runs it at once where no attach notification will arrive. Handlers run in
// the order they were added. False when the handler is null or no room is left
// (kMaxAttachHandlers).
bool AddAttachHandler(AttachHandler handler);
// Removes the handler; notifications no longer run it.
void RemoveAttachHandler(AttachHandler handler);

constexpr int kMaxAttachHandlers = 8;

namespace detail {
// Runs the added handlers (called by the OS folder's notification).
void NotifyAttach();
// Whether this system sends the library attach notifications (each OS folder
// defines it; Win32: when the library is a DLL, not part of the program).
bool AttachNotificationsArrive();
}  // namespace detail

}  // namespace qbx::os

#endif
