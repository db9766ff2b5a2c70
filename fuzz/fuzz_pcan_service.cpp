// The PeliCAN driver's handling of records from a device: a scripted stand-in
// for the kernel driver answers the pending-count and read requests of
// OnService with fuzzed counts, byte totals and records. The service call
// must stay in its buffer whatever the device claims, hand on at most one
// request per record read, only frames with a length code a record can
// carry, and keep its read rounds bounded.
#include <qbxl2/pcan_device.h>
#include <qbxl2/result_codes.h>

#include <cstring>

#include "formats/pcan_record_codec.h"
#include "fuzz_check.h"

namespace {

using namespace qbx::pcan;

// A version text stays inside the data area, terminated.
void CheckText(const CRequest& request) {
    FUZZ_CHECK(strnlen(reinterpret_cast<const char*>(request.dataArea), sizeof request.dataArea) <
               sizeof request.dataArea);
}

class ScriptedPCANDevice : public CPCANDevice {
public:
    explicit ScriptedPCANDevice(FuzzedDataProvider& script)
        : CPCANDevice(const_cast<char*>("mpcan_fuzz"), nullptr), script_(script) {}
    ~ScriptedPCANDevice() override { Destroy(); }

    using CPCANDevice::IOCtl;
    long IOCtl(unsigned long code, void* buffer, unsigned long length, unsigned long* returned) override {
        ++calls;
        FUZZ_CHECK(buffer != nullptr);
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        if (script_.remaining_bytes() == 0) return QBX_E_IOCTL_FAILED;   // the device went away
        if (code == kIoctlPending) {
            FUZZ_CHECK(length >= kIoctlHeaderSize);
            WriteIoctlHeader(std::span<uint8_t>(bytes, length), script_.ConsumeIntegral<uint16_t>());
            return QBX_OK;
        }
        if (code != kIoctlReadRecords) return QBX_OK;
        FUZZ_CHECK(length >= kIoctlHeaderSize);
        const uint32_t wanted = ReadIoctlCount(std::span<const uint8_t>(bytes, length));
        FUZZ_CHECK(wanted >= 1 && wanted <= kMaxRecordsPerRead);
        const std::vector<uint8_t> records = script_.ConsumeBytes<uint8_t>(length - kIoctlHeaderSize);
        if (!records.empty()) std::memcpy(bytes + kIoctlHeaderSize, records.data(), records.size());
        // The byte total the device claims, possibly beyond the buffer.
        const uint32_t claimed = script_.ConsumeIntegralInRange<uint32_t>(0, 4 * kReadBufferSize);
        if (returned) *returned = claimed;
        recordsOffered += RecordsDelivered(std::min<uint32_t>(claimed, length), (length - kIoctlHeaderSize) / kRecordSize);
        return QBX_OK;
    }
    long OnMessage(CCANRequest* request) override {
        if (request->type == QBX_REQUEST_CAN) {
            FUZZ_CHECK(request->len <= kMaxLengthCode && request->ext <= 1 && request->rtr <= 1);
        } else {
            FUZZ_CHECK(request->type == QBX_REQUEST_FIRMWARE_TEXT);
            CheckText(*request);
        }
        ++requests;
        return QBX_DECLINED;
    }
    long OnError(CErrRequest* request) override {
        FUZZ_CHECK(request->type == QBX_REQUEST_ERROR);
        ++requests;
        return QBX_DECLINED;
    }
    long OnStatus(CStatusRequest* request) override {
        ++requests;
        return CPCANDevice::OnStatus(request);
    }
    long OnControl(CCtrlRequest* request) override {
        if (request->subType == QBX_CONTROL_LOADER_VERSION) CheckText(*request);
        ++requests;
        return QBX_DECLINED;
    }

    long calls = 0;
    long requests = 0;
    long recordsOffered = 0;

private:
    FuzzedDataProvider& script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider script(data, size);
    ScriptedPCANDevice device(script);
    for (int call = 0; call < 4 && script.remaining_bytes() > 0; ++call) {
        device.OnService(0);
        // One pending query per round plus the read: the rounds stay bounded.
        FUZZ_CHECK(device.calls <= (call + 1) * (2 * 64 + 1));
    }
    // A version reply brings two texts, any other record at most one request.
    FUZZ_CHECK(device.requests <= 2 * device.recordsOffered);
    return 0;
}
