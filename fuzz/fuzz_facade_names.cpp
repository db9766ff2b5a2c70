// Facade names: a CCANDevice built from any name keeps at most 259 bytes of
// it, cuts the ':' fields as an independent splitter does, and has a driver
// only for the name kinds that have one (the simulated device here).
#include <qbxl2/can_device.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/config_store.h"

namespace {

constexpr size_t kMaxNameLength = 259;

struct Fields {
    std::string first, second, third;
    bool hasSecond = false, hasThird = false;
};

Fields Split(const std::string& name) {
    Fields fields;
    const size_t a = name.find(':');
    fields.first = name.substr(0, a);
    if (a == std::string::npos) return fields;
    fields.hasSecond = true;
    const size_t b = name.find(':', a + 1);
    fields.second = name.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b == std::string::npos) return fields;
    fields.hasThird = true;
    fields.third = name.substr(b + 1);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        qbx::config::InstallStore(qbx::config::Store());   // no configuration files
        return true;
    }();
    (void)once;
    // The name as a C string in a buffer longer than the facade keeps.
    std::string buffer(reinterpret_cast<const char*>(data), size);
    buffer.resize(std::max(buffer.size(), kMaxNameLength + 1), '\0');
    buffer.push_back('\0');
    const std::string name(buffer.c_str(), std::min(std::strlen(buffer.c_str()), kMaxNameLength));
    // The first kind named decides; other kinds find no hardware here.
    bool otherKind = false;
    for (const char* key : {"dpm", "fcan", "vikobox", "mpcan_", "socketcan_"}) otherKind |= name.find(key) != std::string::npos;
    CCANDevice device(buffer.data());
    const Fields fields = Split(name);
    FUZZ_CHECK(strnlen(device.deviceName, sizeof device.deviceName) < sizeof device.deviceName);
    FUZZ_CHECK(fields.first == device.deviceName);
    FUZZ_CHECK(std::string(device.GetDeviceName()) == fields.first);
    FUZZ_CHECK((device.secondNameField != nullptr) == fields.hasSecond);
    FUZZ_CHECK((device.thirdNameField != nullptr) == fields.hasThird);
    for (const char* field : {device.secondNameField, device.thirdNameField}) {
        if (field) FUZZ_CHECK(field > device.deviceName && field < device.deviceName + sizeof device.deviceName);
    }
    if (fields.hasSecond) FUZZ_CHECK(fields.second == device.secondNameField);
    if (fields.hasThird) FUZZ_CHECK(fields.third == device.thirdNameField);
    if (!otherKind) FUZZ_CHECK((device.driver != nullptr) == (fields.first.find("demo") != std::string::npos));
    return 0;
}
