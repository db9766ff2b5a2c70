#ifndef QBX_FACADE_EMULATED_DEVICES_H
#define QBX_FACADE_EMULATED_DEVICES_H

// Declarations of emulated boards: device names that open a board of the
// installed emulation library (libqbxemu.so) on an emulated bus instead of
// hardware. Two sources, read together:
//
//   the environment   QBX_EMULATE="NAME@BUS[:KBITS],NAME@BUS[:KBITS],..."
//                     e.g. "mpcan_00@bench,mpcan_01@bench,dpm_00@bench:250"
//   the store         one key per name below
//                     HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Emulated\NAME
//                     with "bus" (string) and optionally "bitrate" (dword, kbit/s);
//                     for dpm_ names also "firmware" (string, the firmware's
//                     version text, at most 63 characters) and "version" (dword:
//                     the two version words, the first in the high half)
//
// NAME begins with the name prefix of a kind whose row says `emulated`
// (mpcan_, dpm_, fcan_, and vikobox where the system has pseudo-terminals). A
// USB adapter's name is vikobox and its adapter number (0 to 63, no leading
// zero): the USB library opens that adapter number at the emulated adapter's
// port. BUS is a name of letters, digits, '_', '-' and '.':
// an in-process bus, except the multicast buses "udp" (python-can's IPv6
// group) and "udp4" (its IPv4 group) that reach other processes and hosts. KBITS is the bus's bit rate (10,
// 20, 50, 100, 125, 250, 500, 800 or 1000); every declaration of one bus that
// gives a rate gives the same one.
//
// The declarations hold as a whole: with any problem (unknown kind, bad bus or
// rate, a name declared twice, also once in each source) none applies, and a
// declared name opens nothing; the problems are reported by `qbx config check`
// and by the qbx tool.

#include <cstdint>
#include <string>
#include <vector>

namespace qbx {

namespace config {
struct Key;
}

struct DriverKind;

struct EmulatedDevice {
    std::string name;
    const DriverKind* kind = nullptr;
    std::string bus;
    uint32_t bitRateKbps = 0;   // 0: no rate declared for the bus
    // DPM boards' firmware options (store only): the version text and the two
    // version words (first in the high half); empty and 0 for the defaults.
    std::string firmwareText;
    uint32_t firmwareVersion = 0;
    std::string source;         // where it was declared, for messages
};

struct EmulationPlan {
    std::vector<EmulatedDevice> devices;
    std::vector<std::string> problems;   // one line each, naming the source

    bool Valid() const { return problems.empty(); }
    // The declaration of `name` (exact), or null.
    const EmulatedDevice* Find(const std::string& name) const;
    // The rate declared for `bus` by any declaration, 0 for none.
    uint32_t BusRate(const std::string& bus) const;
};

constexpr char kEmulateVariable[] = "QBX_EMULATE";
constexpr char kEmulatedKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Emulated";

// Adds the declarations of an environment setting's text to `plan`.
void ParseEmulateSetting(const std::string& text, EmulationPlan* plan);
// Adds the declarations of keys below kEmulatedKey (a store's SubKeys) to `plan`.
void ReadStoredDeclarations(const std::vector<config::Key>& keys, EmulationPlan* plan);
// Checks the whole plan (names twice, rates per bus), adding problems.
void CheckPlan(EmulationPlan* plan);
// Both sources as the process sees them now, checked.
EmulationPlan ReadEmulationPlan();
// Whether any declaration is there at all (cheap: no parsing).
bool AnyEmulationDeclared();

// Adds the device provider that serves declared names from the installed
// emulation library, before the other providers (once; thread-safe). The
// table of driver kinds adds it as an attach handler when the library starts.
void InstallEmulatedDevices();

// The multicast buses' names.
bool IsMulticastBus(const std::string& bus);

// The adapter number of a USB adapter's declared name ("vikobox3": 3), -1
// for another name.
int UsbAdapterNumber(const std::string& name);

// Tells the USB library loaded now (libqbxusb) which adapter numbers are
// emulated and where their ports are, when anything is declared (once per
// library file; the calls it is given read the declarations anew).
void PrepareEmulatedUsbAdapters();

}  // namespace qbx

#endif
