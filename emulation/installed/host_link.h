#ifndef QBX_EMULATION_INSTALLED_HOST_LINK_H
#define QBX_EMULATION_INSTALLED_HOST_LINK_H

// Inside libqbxemu, the device-namespace interface (qbxl2/device_namespace.h)
// that its boards call is defined by host_link.cpp over the table of the
// library that loaded it, so that their registrations reach that library's
// namespace whether it is libqbxl2.so or linked into the program.

#include <qbxemu/qbxemu.h>

namespace qbx::emu {

// Keeps the first host table; false for another one (a second library
// instance in the process cannot share the boards).
bool LinkHost(const QbxEmuHost& host);

}  // namespace qbx::emu

#endif
