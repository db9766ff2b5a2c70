// Enumeration entries of the simulated devices.
#include <qbxl2/demo_device.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr int kDemoDeviceCount = 3;
constexpr char kDemoDescription[] = "Demo device";
}  // namespace

// Keeps the entries already in the list, adds the demo devices behind them and returns only the
// number added.
char CDemoDevice::GetDeviceNames(__devNameStringsWithDesc* list, int count) {
    if (!list || count <= 0) return 0;
    // An empty name marks the first free entry, so unused entries must arrive with their names
    // cleared.
    int first = 0;
    while (first < count && list[first].name[0] != '\0') ++first;
    int written = 0;
    // With count 5 and four names present, only demo0 fits and 1 is returned.
    for (int i = 0; i < kDemoDeviceCount && first + written < count; ++i, ++written) {
        __devNameStringsWithDesc& entry = list[first + written];
        std::snprintf(entry.name, sizeof entry.name, "demo%i", i);
        std::snprintf(entry.description, sizeof entry.description, "%s", kDemoDescription);
    }
    return static_cast<char>(written);
}
