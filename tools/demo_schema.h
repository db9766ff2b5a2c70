#ifndef QBX_TOOLS_DEMO_SCHEMA_H
#define QBX_TOOLS_DEMO_SCHEMA_H

// Where the simulated device reads its frame lists in the configuration store:
//   HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<device>\once|cyclic

namespace qbx::tool {

constexpr char kDevicesKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices";
constexpr char kOnceList[] = "once";
constexpr char kCyclicList[] = "cyclic";

}  // namespace qbx::tool

#endif
