#ifndef QBXL2_EXPORT_H
#define QBXL2_EXPORT_H

// QBX_API marks the exported classes and functions; everything else in the
// library is hidden. Code that links the library statically (the internal view
// qbxl2_static and its users) defines QBXL2_STATIC, so that on Windows it does
// not import from a DLL.
#if defined(_WIN32)
#  if defined(QBXL2_STATIC)
#    define QBX_API
#  elif defined(QBXL2_BUILDING_LIBRARY)
#    define QBX_API __declspec(dllexport)
#  else
#    define QBX_API __declspec(dllimport)
#  endif
#else
#  define QBX_API __attribute__((visibility("default")))
#endif

#include <stdint.h>

// A platform handle: a 32-bit value from the library's process-wide table, so
// that it fits the 4-byte fields of device-control buffers also on 64-bit hosts.
// On Windows it is the Win32 handle itself (kernel handles fit 32 bits; they
// are sign-extended back), so a kernel driver can use it as it is.
// 0 means "none".
typedef uint32_t QBXHandle;
#define QBX_NO_HANDLE ((QBXHandle)0)
// The value of a device handle while no device is open.
#define QBX_INVALID_DEVICE_HANDLE ((QBXHandle)0xFFFFFFFFu)

#ifdef __cplusplus
namespace qbx {
// The name constructors come in two forms: the `char*` one and one for const
// texts such as string literals. The const form is a template that accepts
// only `const char*` (ConstName<char>::Type exists, no other), so that a null
// name given as 0, NULL or nullptr still picks the `char*` form without
// ambiguity. Names are copied; neither form writes to the caller's text.
template <typename T> struct ConstName {};
template <> struct ConstName<char> { typedef int Type; };
}  // namespace qbx
#endif

#endif
