// qbxl2._native: the library's devices for the python-can interface in
// qbxl2/bus.py. Every call that can block (device operations, waits for
// frames) releases the GIL; the driver threads never take it.

#include <cstring>
#include <memory>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <qbxl2/qbxl2.h>

#include "python_device.h"
#include "frame_conversion.h"
#include "request_frames.h"

namespace py = pybind11;
using qbx::python::FrameFilter;
using qbx::python::PythonDevice;
using qbx::python::QueuedFrame;

namespace {

constexpr size_t kQueueCapacity = 1u << 16;   // frames waiting for Python at most
constexpr int kMaxDeviceNames = 128;          // entries of one enumeration
constexpr double kSignalCheckSeconds = 0.1;   // longest wait without a look at signals

// The library's own words for a result code: its name, meaning and number.
std::string ResultText(long code) {
    return std::string(QBXResultMeaning(code)) + " (" + QBXResultName(code) + ", " +
           std::to_string(code) + ")";
}

py::tuple FrameTuple(const QueuedFrame& f) {
    // The data as python-can's Message holds it: a bytearray.
    auto data = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(
        reinterpret_cast<const char*>(f.data), f.remote ? 0 : f.length));
    if (!data) throw py::error_already_set();
    return py::make_tuple(f.timestamp, f.id, f.extended, f.remote, f.error, f.received,
                          f.length, data, f.fd, f.brs, f.esi);
}

// The frame tuple of a frame request (tests of the conversion both ways).
py::tuple FrameOfRequest(uint32_t id, bool extended, bool remote, unsigned length, const py::bytes& data,
                         bool fd, bool brs, bool esi) {
    CCANRequest request;
    request.id = id;
    request.ext = extended ? 1 : 0;
    request.rtr = remote ? 1 : 0;
    request.fd = fd ? 1 : 0;
    request.brs = brs ? 1 : 0;
    request.esi = esi ? 1 : 0;
    request.len = static_cast<uint16_t>(std::min(length, 0xFFFFu));
    const std::string_view view(data);
    std::memcpy(request.dataArea, view.data(), std::min(view.size(), sizeof request.dataArea));
    qbx::python::FrameConversion conversion;
    return FrameTuple(conversion.Frame(request));
}

// The device is shared by the calls running on it, so that shutdown on one
// thread while another waits in recv or send destroys it only after them.
// Calls after close answer -6 (not open).
class Device {
public:
    Device(const std::string& name, size_t queueCapacity)
        : device_(std::make_shared<PythonDevice>(name, std::max<size_t>(queueCapacity, 1))),
          hasDriver_(device_->driver != nullptr),
          deviceType_(device_->deviceType),
          defaultSetupFlags_(device_->defaultSetupFlags),
          name_(device_->deviceName) {}
    ~Device() { Close(); }

    bool HasDriver() const { return hasDriver_; }
    int DeviceType() const { return deviceType_; }
    // What Setup(0) gives the driver (the DPM devices' fast queues).
    uint32_t DefaultSetupFlags() const { return defaultSetupFlags_; }
    const std::string& Name() const { return name_; }
    bool Closed() const { return !device_; }
    // Whether the device carries CAN FD frames (known after Setup).
    bool CarriesFd() const { return device_ && qbx::log::DeviceCarriesFd(*device_); }

    long Setup(unsigned long flags) {
        return Call([flags](PythonDevice& d) { return d.Setup(flags); });
    }
    // `rate` in kbit/s, or the bit-rate macro (BTR1 << 8 | BTR0) when `isMacro`.
    long BusOn(unsigned rate, bool isMacro) {
        return Call([rate, isMacro](PythonDevice& d) {
            const long result = d.BusOn(static_cast<unsigned short>(rate), isMacro ? 1 : 0);
            // Boards that answer status queries learn the bus state at once.
            __deviceStatus status;
            if (result == QBX_OK) d.GetDeviceStatus(&status);
            return result;
        });
    }
    long BusOff() {
        return Call([](PythonDevice& d) { return d.BusOff(); });
    }
    long SetListenOnly(bool on) {
        return Call([on](PythonDevice& d) { return d.SetListenOnlyMode(on ? 1 : 0); });
    }
    long SetQuota(unsigned quota) {
        return Call([quota](PythonDevice& d) {
            return d.SetDeviceBErrQuota(static_cast<unsigned char>(quota));
        });
    }

    // 0 when sent: the request belongs to the library then; it is destroyed
    // here otherwise. Only the first 8 bytes of `data` are read, 64 for a CAN
    // FD frame; the library refuses an FD frame (-16) on a device without FD.
    long Send(uint32_t id, bool extended, bool remote, unsigned length, const py::bytes& data, bool fd,
              bool brs, bool esi) {
        unsigned char bytes[64] = {};
        const size_t most = fd ? sizeof bytes : 8;
        const std::string_view view(data);
        std::memcpy(bytes, view.data(), std::min(view.size(), most));
        return Call([&](PythonDevice& d) {
            auto* request = new CCANRequest(0, id, remote ? 1 : 0, 0, nullptr, extended ? 1 : 0);
            // Set after construction so that the frame check sees the length
            // unclamped (python-can allows a remote frame's length above 8).
            request->len = static_cast<uint16_t>(std::min(length, 0xFFFFu));
            request->fd = fd ? 1 : 0;
            request->brs = brs ? 1 : 0;
            request->esi = esi ? 1 : 0;
            if (!remote) std::memcpy(request->dataArea, bytes, most);
            const long result = d.Send(request);
            if (result != QBX_OK) delete request;
            return result;
        });
    }

    // Up to `max` frames, waiting up to `timeout` s (negative: no limit)
    // for the first; an empty list on a time-out or after close. The wait is
    // cut into slices, and between them Python's signal handlers run (Ctrl-C
    // ends a recv without a time-out).
    py::list Take(double timeout, size_t max) {
        std::vector<QueuedFrame> frames;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            double slice = kSignalCheckSeconds;
            if (timeout >= 0) {
                const double left =
                    timeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                slice = std::max(0.0, std::min(slice, left));
            }
            bool open = false;
            Call([&](PythonDevice& d) {
                open = d.Queue().Take(slice, max, frames);
                return QBX_OK;
            });
            if (!frames.empty() || !open || (timeout >= 0 && slice < kSignalCheckSeconds)) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        py::list out;
        for (const QueuedFrame& f : frames) out.append(FrameTuple(f));
        return out;
    }

    // (can_id, can_mask, extended or None) each.
    void SetFilters(const std::vector<std::tuple<uint32_t, uint32_t, py::object>>& filters) {
        std::vector<FrameFilter> rules;
        for (const auto& [canId, mask, extended] : filters) {
            FrameFilter f;
            f.canId = canId;
            f.mask = mask;
            f.checkExtended = !extended.is_none();
            f.extended = f.checkExtended && extended.cast<bool>();
            rules.push_back(f);
        }
        if (auto d = device_) d->Queue().SetFilters(std::move(rules));
    }

    // The library's filter rules in front of the queue's matching: only
    // `standard` and `extended` ranges (lowest, highest identifier) pass,
    // everything else is refused by the device. Returns 0, or the first
    // failing code, after which no rule is left and everything passes again.
    long LoadRules(const std::vector<std::pair<uint32_t, uint32_t>>& standard,
                   const std::vector<std::pair<uint32_t, uint32_t>>& extended) {
        return Call([&](PythonDevice& d) {
            RemoveRules(d);
            long result = AddRules(d, standard, kStandardRules);
            if (result == QBX_OK) result = AddRules(d, extended, kExtendedRules);
            if (result == QBX_OK) result = d.SetDefaultFilterMask(kRefuseByDefault);
            if (result == QBX_OK) return result;
            RemoveRules(d);
            d.SetDefaultFilterMask(kPassByDefault);
            return result;
        });
    }

    // No rule: every frame passes the device.
    long ClearRules() {
        return Call([](PythonDevice& d) {
            RemoveRules(d);
            return d.SetDefaultFilterMask(kPassByDefault);
        });
    }

    // The listed rules (lower, upper) of one list (0 standard, 1 extended).
    std::vector<std::pair<int32_t, int32_t>> Rules(unsigned long flags) {
        std::vector<std::pair<int32_t, int32_t>> out;
        Call([&](PythonDevice& d) {
            for (CRule* r = d.GetFirstFilterRule(flags); r && out.size() < kMaxRules;
                 r = d.GetNextFilterRule(r, flags))
                out.emplace_back(r->lower, r->upper);
            return QBX_OK;
        });
        return out;
    }

    // Frames the driver reported (received and echoed), from its status.
    py::object Reported() {
        __deviceStatus status{};
        const long result = Call([&](PythonDevice& d) { return d.GetDeviceStatus(&status); });
        if (result != QBX_OK) return py::none();
        return py::int_(uint64_t(status.reportedStdMessages) + status.reportedExtMessages);
    }

    uint8_t StatusRegister() const { return device_ ? device_->LastStatusRegister() : 0; }
    uint64_t Dropped() const { return device_ ? device_->Queue().Dropped() : 0; }
    size_t Queued() const { return device_ ? device_->Queue().Size() : 0; }

    std::string Describe() const {
        char text[256] = {};
        if (QBXDescribeDevice(name_.c_str(), QBX_DEVICE_TEXT_WHAT, text, sizeof text) == QBX_OK)
            return text;
        char kind[64] = {};
        CZelmorCANDevice::GetDeviceTypeDesc(name_.c_str(), kind);
        return kind;
    }

    // Wakes every waiting recv and stops the driver's threads (at once, or
    // when the last call still running on it returns).
    void Close() {
        std::shared_ptr<PythonDevice> d = std::move(device_);
        if (!d) return;
        d->Queue().Close();
        py::gil_scoped_release release;
        d.reset();
    }

private:
    static constexpr unsigned long kStandardRules = 0;
    static constexpr unsigned long kExtendedRules = 1;
    static constexpr unsigned char kRefuseByDefault = 0;   // rules then name what passes
    static constexpr unsigned char kPassByDefault = 1;
    static constexpr uint32_t kPassAction = 1;
    static constexpr size_t kMaxRules = 4096;
    // A standard rule with these bounds stands for the default on the boards.
    static constexpr uint32_t kDefaultRuleUpper = 0x7FF;

    static long AddRules(PythonDevice& d, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                         unsigned long flags) {
        char name[] = "python-can filter";
        for (const auto& [lowest, highest] : ranges) {
            // Drivers pass lower <= id < upper (some read upper inclusive: a
            // superset, which the queue's matching narrows again).
            uint32_t upper = highest + 1;
            if (flags == kStandardRules && lowest == 0 && upper == kDefaultRuleUpper) ++upper;
            const long result = d.SetFilterRule(lowest, upper, name, kPassAction, flags);
            if (result != QBX_DECLINED && result != QBX_OK) return result;
        }
        return QBX_OK;
    }

    // Deleting a listed rule hands it back to the caller, who destroys it.
    static void RemoveRules(PythonDevice& d) {
        for (unsigned long flags : {kStandardRules, kExtendedRules}) {
            for (size_t i = 0; i < kMaxRules; ++i) {
                CRule* rule = d.GetFirstFilterRule(flags);
                if (!rule) break;
                d.DeleteFilterRule(rule, flags);
                if (d.GetFirstFilterRule(flags) == rule) break;   // not removed: leave it
                delete rule;
            }
        }
    }

    template <class Operation>
    long Call(Operation operation) {
        std::shared_ptr<PythonDevice> d = device_;
        if (!d) return QBX_E_NOT_OPEN;
        py::gil_scoped_release release;
        const long result = operation(*d);
        d.reset();   // the last holder stops the device without the GIL
        return result;
    }

    std::shared_ptr<PythonDevice> device_;
    bool hasDriver_;
    int deviceType_;
    uint32_t defaultSetupFlags_;
    std::string name_;
};

py::list DeviceNames() {
    std::vector<__devNameStringsWithDesc> list(kMaxDeviceNames);
    char count;
    {
        py::gil_scoped_release release;
        count = CCANDevice::GetDeviceNames(list.data(), kMaxDeviceNames, 0);
    }
    py::list out;
    const int n = static_cast<unsigned char>(count);
    for (int i = 0; i < n && i < kMaxDeviceNames; ++i) {
        list[i].name[sizeof list[i].name - 1] = 0;
        list[i].description[sizeof list[i].description - 1] = 0;
        out.append(py::make_tuple(std::string(list[i].name), std::string(list[i].description)));
    }
    return out;
}

// The error frame of one library error report (8 data bytes, the layout of
// qbxl2/report_layout.h), for tests of the mapping.
py::tuple ErrorFrameOfReport(const py::bytes& report) {
    uint8_t bytes[QBX_ERROR_REPORT_SIZE] = {};
    const std::string_view view(report);
    std::memcpy(bytes, view.data(), std::min(view.size(), sizeof bytes));
    return FrameTuple(qbx::python::ErrorFrameOfReport(bytes));
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "qbxl2 devices for the python-can interface";
    m.def("result_text", &ResultText, "The library's text for a result code.");
    m.def("device_names", &DeviceNames, "(name, description) of every device present.");
    m.def("_error_frame_of_report", &ErrorFrameOfReport,
          "The error frame tuple for a library error report's data bytes (tests).");
    m.def("_frame_of_request", &FrameOfRequest,
          "The frame tuple the library's frame request converts to (tests).");
    m.attr("QUEUE_CAPACITY") = kQueueCapacity;

    // The methods that touch the device check for a closed one in Python
    // (qbxl2/bus.py); here a closed device is never called.
    py::class_<Device>(m, "Device")
        .def(py::init<const std::string&, size_t>(), py::arg("name"),
             py::arg("queue_capacity") = kQueueCapacity)
        .def_property_readonly("has_driver", &Device::HasDriver)
        .def_property_readonly("device_type", &Device::DeviceType)
        .def_property_readonly("default_setup_flags", &Device::DefaultSetupFlags)
        .def_property_readonly("name", &Device::Name)
        .def_property_readonly("closed", &Device::Closed)
        .def_property_readonly("carries_fd", &Device::CarriesFd)
        .def("setup", &Device::Setup)
        .def("bus_on", &Device::BusOn, py::arg("rate"), py::arg("is_macro") = false)
        .def("bus_off", &Device::BusOff)
        .def("set_listen_only", &Device::SetListenOnly)
        .def("set_quota", &Device::SetQuota)
        .def("send", &Device::Send)
        .def("take", &Device::Take)
        .def("set_filters", &Device::SetFilters)
        .def("load_rules", &Device::LoadRules)
        .def("clear_rules", &Device::ClearRules)
        .def("rules", &Device::Rules)
        .def("reported", &Device::Reported)
        .def("status_register", &Device::StatusRegister)
        .def("dropped", &Device::Dropped)
        .def("queued", &Device::Queued)
        .def("describe", &Device::Describe)
        .def("close", &Device::Close);
}
