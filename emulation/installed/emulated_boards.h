#ifndef QBX_EMULATION_INSTALLED_EMULATED_BOARDS_H
#define QBX_EMULATION_INSTALLED_EMULATED_BOARDS_H

// The boards of the installed emulation library: the library's own board
// logic (src/boards) on an SJA1000 model attached to an emulated bus, made and
// registered in the device namespace for a declared name, and kept for the
// life of the process. No fault injection and no request log: those are the
// tests' (emulation/*_board.h).
//
// Buses: a name of an in-process virtual bus, or a multicast bus ("udp",
// "udp4") that carries the frames to other processes (multicast_bus.h). A bus
// with a declared bit rate has a node at that rate that acknowledges its
// frames, as the other nodes of a real bus would; a board at another rate gets
// no acknowledge and, for frames from other processes, sees bus errors.

#include <cstdint>
#include <string>

namespace qbx::emu {

struct BoardDeclaration {
    std::string name;
    std::string kindPrefix;   // "mpcan_", "dpm_", "fcan_", "vikobox" (POSIX)
    std::string bus;
    uint32_t bitRateKbps = 0;
    std::string firmwareText;       // DPM boards: "" for the default text
    uint32_t firmwareVersion = 0;   // DPM boards: words 1 and 2; 0 for the default
};

enum class AddResult { kAdded, kUnknownKind, kBusUnavailable, kNoPort, kNameTaken };

// Makes and registers the board (a name already added is kAdded). Where the
// bus cannot be reached (a multicast socket), a stand-in that refuses opens
// and tells why (QBX_DEVICE_TEXT_PROBLEM) takes the name: kBusUnavailable;
// kNoPort likewise for a USB adapter without a pseudo-terminal.
//
// A USB adapter's driver does not open it through the device namespace but
// through the USB library, by its port: `port` gets the slave path of its
// pseudo-terminal ("" for the other kinds). The stand-in under its name only
// describes it. Thread-safe.
AddResult AddEmulatedBoard(const BoardDeclaration& declaration, std::string* port = nullptr);

// The bus-timing registers of a rate in kbit/s (the SJA1000's standard table
// at 16 MHz); 500 kbit/s for a rate not in it.
struct BusTimingBytes {
    uint8_t btr0;
    uint8_t btr1;
};
BusTimingBytes TimingForKbps(uint32_t kbps);

}  // namespace qbx::emu

#endif
