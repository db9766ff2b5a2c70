// Device access on Win32: a name registered as a stand-in in the device
// namespace is served by the stand-in; any other name is the system's device
// "\\.\NAME", opened with CreateFile for exclusive use and driven with
// DeviceIoControl, so real kernel drivers are reached.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/handle_table.h"
#include "platform/stand_in_devices.h"
#include "platform/win32/system_handles.h"

namespace qbx::os {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
// A device name is one component of the device namespace: no separators, no
// drive or stream colon, so it cannot name a path below another device.
constexpr char kForbiddenInName[] = "\\/:";

class SystemDevice final : public detail::Object {
public:
    explicit SystemDevice(HANDLE system) : Object(detail::ObjectKind::kSystemDevice), system_(system) {}
    // Closed at once: the device is open exclusively, and a held-back handle
    // would keep it from the next open.
    ~SystemDevice() override { ::CloseHandle(system_); }

    static bool Accepts(detail::ObjectKind kind) { return kind == detail::ObjectKind::kSystemDevice; }

    bool Control(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) const {
        DWORD count = 0;
        if (!::DeviceIoControl(system_, code, buffer, length, buffer, length, &count, nullptr)) {
            return false;
        }
        if (returned != nullptr) {
            *returned = std::min<uint32_t>(count, length);
        }
        return true;
    }

private:
    const HANDLE system_;
};

bool IsDeviceName(const char* name) {
    return *name != '\0' && std::strpbrk(name, kForbiddenInName) == nullptr;
}

Handle OpenSystemDevice(const char* name) {
    const std::string path = std::string(kDevicePrefix) + name;
    HANDLE system = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Handle handle = kInvalidDevice;
    if (!win32::FromSystemHandle(system, &handle)) {
        if (system != INVALID_HANDLE_VALUE) {
            ::CloseHandle(system);
        }
        return kInvalidDevice;
    }
    std::shared_ptr<SystemDevice> device;
    try {
        device = std::make_shared<SystemDevice>(system);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(system);
        return kInvalidDevice;
    }
    return detail::AddObjectAt(handle, std::move(device)) ? handle : kInvalidDevice;
}

}  // namespace

Handle OpenDevice(const char* path) {
    if (path == nullptr) {
        return kInvalidDevice;
    }
    const char* name = detail::StripDevicePrefix(path);
    Handle handle = kInvalidDevice;
    if (detail::OpenStandIn(name, &handle)) {
        return handle;
    }
    if (!IsDeviceName(name)) {
        return kInvalidDevice;
    }
    try {
        return OpenSystemDevice(name);
    } catch (const std::exception&) {
        return kInvalidDevice;
    }
}

bool DeviceControl(Handle device, uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    if (buffer == nullptr && length != 0) {
        return false;
    }
    if (std::shared_ptr<SystemDevice> system = detail::FindAs<SystemDevice>(device)) {
        return system->Control(code, buffer, length, returned);
    }
    return detail::ControlStandIn(device, code, buffer, length, returned);
}

}  // namespace qbx::os
