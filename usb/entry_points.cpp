// The nine D2XX entry points with C linkage. Each checks its arguments,
// looks the handle up in the port table and calls the port; no exception
// leaves the library.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "port_list.h"
#include "port_table.h"
#include "qbxusb/qbxusb.h"

namespace qbx::usb {

namespace {

// Turns exceptions into status codes for C callers. bad_alloc derives from std::exception, so its
// handler has to come first. A thrown object of another type would meet noexcept and end the
// process.
template <typename Body>
FT_STATUS Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return FT_INSUFFICIENT_RESOURCES;
    } catch (const std::exception&) {
        return FT_OTHER_ERROR;
    }
}

// Runs `call` on the open port behind `handle`.
template <typename Call>
FT_STATUS OnPort(FT_HANDLE handle, Call call) noexcept {
    // The lookup runs inside Guarded, so its exceptions are converted too. The local shared_ptr
    // keeps the OpenPort alive until the call returns, even when another thread closes the handle
    // meanwhile. The cast gives both branches of the conditional one type.
    return Guarded([&]() -> FT_STATUS {
        const std::shared_ptr<OpenPort> open = PortTable::Instance().Find(handle);
        return open == nullptr ? static_cast<FT_STATUS>(FT_INVALID_HANDLE) : call(*open);
    });
}

std::atomic<const QbxUsbEmulatedPorts*> emulatedPorts{nullptr};

constexpr std::size_t kMaxEmulatedPathSize = 256;
constexpr long kNotEmulated = -1;

// The port of adapter `number`: an emulated adapter's, else the list's; ""
// when there is none (an emulated adapter that cannot be opened now).
std::string PortOfAdapter(int number) {
    const QbxUsbEmulatedPorts* emulated = emulatedPorts.load(std::memory_order_acquire);
    if (emulated != nullptr && emulated->port != nullptr) {
        char path[kMaxEmulatedPathSize] = {};
        const long length = emulated->port(number, path, sizeof path);
        if (length != kNotEmulated) {
            return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path) : std::string();
        }
    }
    const std::vector<std::string> ports = AdapterPorts();
    return static_cast<std::size_t>(number) < ports.size() ? ports[number] : std::string();
}

std::size_t AdapterCount() {
    std::size_t count = AdapterPorts().size();
    const QbxUsbEmulatedPorts* emulated = emulatedPorts.load(std::memory_order_acquire);
    if (emulated != nullptr && emulated->count != nullptr) {
        count = std::max<std::size_t>(count, static_cast<std::size_t>(std::max(emulated->count(), 0)));
    }
    return count;
}

FT_STATUS OpenAdapter(int number, FT_HANDLE* handle) {
    const std::string path = number < 0 ? std::string() : PortOfAdapter(number);
    if (path.empty()) {
        return FT_DEVICE_NOT_FOUND;
    }
    FT_STATUS status = FT_DEVICE_NOT_OPENED;
    std::unique_ptr<SerialPort> port = SerialPort::Open(path, ConfiguredTimeoutMs(), status);
    if (port == nullptr) {
        return status;
    }
    *handle = PortTable::Instance().Add(std::make_shared<OpenPort>(std::move(port)));
    return FT_OK;
}

// Taking the handle out of the table first means that of two concurrent closes one gets the port
// and the other FT_INVALID_HANDLE.
FT_STATUS CloseAdapter(FT_HANDLE handle) {
    const std::shared_ptr<OpenPort> open = PortTable::Instance().Remove(handle);
    if (open == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // The port is closed before notifierMutex is taken. SetNotification tests IsClosed under that
    // mutex, so it either installs its notifier in time for the reset below or sees the closed
    // port and starts none.
    open->port->Close();
    std::lock_guard<std::mutex> lock(open->notifierMutex);
    open->notifier.reset();
    return FT_OK;
}

FT_STATUS SetNotification(OpenPort& open, DWORD mask, EVENT_HANDLE* event) {
    const bool wanted = (mask & FT_EVENT_RXCHAR) != 0;
    std::lock_guard<std::mutex> lock(open.notifierMutex);
    if (open.port->IsClosed()) {
        return FT_INVALID_HANDLE;   // closed by another thread meanwhile
    }
    if (!wanted) {
        // The notifier is kept with a null event instead of being destroyed, so switching
        // notification off and on again reuses its thread.
        if (open.notifier != nullptr) {
            open.notifier->SetTarget(0, nullptr);
        }
        return FT_OK;
    }
    // The thread is started on the first request, and there is at most one per port; later
    // requests just change its target.
    if (open.notifier == nullptr) {
        FT_STATUS status = FT_OK;
        open.notifier = EventNotifier::Start(open.port->Descriptor(), status);
        if (open.notifier == nullptr) {
            return status;
        }
    }
    open.notifier->SetTarget(mask, event);
    return FT_OK;
}

}  // namespace

}  // namespace qbx::usb

using namespace qbx::usb;

extern "C" {

// The handle is cleared before the attempt and OpenAdapter writes it on success, so after any
// failure the caller holds null.
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *handle = nullptr;
    return Guarded([&] { return OpenAdapter(deviceNumber, handle); });
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    return Guarded([&] { return CloseAdapter(handle); });
}

FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
    if (flags != FT_LIST_NUMBER_ONLY) {
        return FT_NOT_SUPPORTED;
    }
    if (arg1 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    return Guarded([&]() -> FT_STATUS {
        *static_cast<DWORD*>(arg1) = static_cast<DWORD>(AdapterCount());
        return FT_OK;
    });
}

// The handle is looked up before the pointers are tested, so a bad handle is what gets reported
// when both are wrong. A null buffer is accepted for a length of 0.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned) {
    return OnPort(handle, [&](OpenPort& open) -> FT_STATUS {
        if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead > 0)) {
            return FT_INVALID_PARAMETER;
        }
        return open.port->Read(static_cast<unsigned char*>(buffer), bytesToRead, *bytesReturned);
    });
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
    return OnPort(handle, [&](OpenPort& open) -> FT_STATUS {
        if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite > 0)) {
            return FT_INVALID_PARAMETER;
        }
        return open.port->Write(static_cast<const unsigned char*>(buffer), bytesToWrite, *bytesWritten);
    });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes) {
    return OnPort(handle, [&](OpenPort& open) -> FT_STATUS {
        if (rxBytes == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        // QueueSizes reports both directions; the transmit count is dropped here.
        DWORD transmit = 0;
        return open.port->QueueSizes(*rxBytes, transmit);
    });
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus) {
    return OnPort(handle, [&](OpenPort& open) -> FT_STATUS {
        if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        // The event status is derived from the receive count and not from stored events: 5 waiting
        // bytes give FT_EVENT_RXCHAR, 0 bytes give 0. It is left unwritten when the query fails.
        const FT_STATUS status = open.port->QueueSizes(*rxBytes, *txBytes);
        if (status == FT_OK) {
            *eventStatus = *rxBytes > 0 ? FT_EVENT_RXCHAR : 0;
        }
        return status;
    });
}

// A null event is allowed when the mask lacks FT_EVENT_RXCHAR, since that request switches
// notification off.
FT_STATUS FT_SetEventNotification(FT_HANDLE handle, DWORD mask, void* event) {
    return OnPort(handle, [&](OpenPort& open) -> FT_STATUS {
        if (event == nullptr && (mask & FT_EVENT_RXCHAR) != 0) {
            return FT_INVALID_PARAMETER;
        }
        return SetNotification(open, mask, static_cast<EVENT_HANDLE*>(event));
    });
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char latencyMs) {
    return OnPort(handle, [&](OpenPort& open) { return open.port->SetLatency(latencyMs); });
}

unsigned long QbxUsbSkippedPorts(char* text, unsigned long size) {
    try {
        std::vector<SkippedPort> skipped;
        AdapterPorts(&skipped);
        std::string lines;
        for (const SkippedPort& port : skipped) lines += port.path + "\t" + port.reason + "\n";
        if (text != nullptr && size > 0) {
            const std::size_t copied = std::min<std::size_t>(lines.size(), size - 1);
            std::memcpy(text, lines.data(), copied);
            text[copied] = '\0';
        }
        return static_cast<unsigned long>(lines.size());
    } catch (const std::exception&) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return 0;
    }
}

void QbxUsbSetEmulatedPorts(const QbxUsbEmulatedPorts* ports) {
    emulatedPorts.store(ports, std::memory_order_release);
}

}  // extern "C"
