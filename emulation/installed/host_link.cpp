/*
 * Passes the device-namespace calls on to a function table that LinkHost stores once. Until one is
 * linked, the forwarders give an error code, false or 0.
 */
#include "installed/host_link.h"

#include <atomic>
#include <mutex>

#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

namespace qbx::emu {

namespace {

std::mutex linkLock;
QbxEmuHost linked{};
std::atomic<bool> isLinked{false};

// The acquire load pairs with LinkHost's release store: whoever reads true also sees the whole
// table, without the lock.
const QbxEmuHost* Host() { return isLinked.load(std::memory_order_acquire) ? &linked : nullptr; }

}  // namespace

bool LinkHost(const QbxEmuHost& host) {
    // The forwarders call these pointers unchecked, so a table with a gap is refused.
    if (host.registerDevice == nullptr || host.unregisterDevice == nullptr || host.signalWaitObject == nullptr ||
        host.deviceClockMicroseconds == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(linkLock);
    // A repeat call with the same registerDevice address succeeds. The table stays as first
    // stored, because readers use it without the lock.
    if (isLinked.load()) return linked.registerDevice == host.registerDevice;
    linked = host;
    isLinked.store(true, std::memory_order_release);
    return true;
}

}  // namespace qbx::emu

// The stand-in base's defaults, as the library defines them.
QBXDeviceStandIn::~QBXDeviceStandIn() = default;
bool QBXDeviceStandIn::OnOpen() { return true; }
void QBXDeviceStandIn::OnClose() {}
void QBXDeviceStandIn::OnTimeBase(uint64_t) {}
bool QBXDeviceStandIn::DescribeDevice(int, char* text, uint32_t size) {
    // With size 0 there is no room even for the terminator.
    if (text != nullptr && size > 0) text[0] = '\0';
    return false;
}

long QBXRegisterDevice(const char* name, QBXDeviceStandIn* device) {
    const QbxEmuHost* host = qbx::emu::Host();
    return host ? host->registerDevice(name, device) : long(QBX_E_NULL_POINTER);
}

long QBXUnregisterDevice(const char* name) {
    const QbxEmuHost* host = qbx::emu::Host();
    return host ? host->unregisterDevice(name) : long(QBX_E_NULL_POINTER);
}

bool QBXSignalWaitObject(QBXHandle handle) {
    const QbxEmuHost* host = qbx::emu::Host();
    return host && host->signalWaitObject(handle);
}

uint64_t QBXDeviceClockMicroseconds() {
    const QbxEmuHost* host = qbx::emu::Host();
    return host ? host->deviceClockMicroseconds() : 0;
}
