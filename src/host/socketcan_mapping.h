#ifndef QBX_HOST_SOCKETCAN_MAPPING_H
#define QBX_HOST_SOCKETCAN_MAPPING_H

// What the SocketCAN controller computes without touching the kernel, so it is
// tested on every machine: the bit rate of bus-timing registers, the board's
// controller state after an error frame, and the kernel CAN filters that give
// the same frames as the board's acceptance rules.

#include <cstdint>
#include <vector>

#include "boards/acceptance_rules.h"
#include "boards/can_controller.h"

namespace qbx::host {

// ---- bit rate ----------------------------------------------------------------
struct RateSetting {
    uint32_t bitRate = 0;       // bit/s
    uint32_t samplePoint = 0;   // tenths of a percent, as the kernel counts it
};
// The rate of BTR0/BTR1 on the SJA1000 clock of the boards (one quantum is
// (BRP + 1) x 125 ns); the sample point after the sync segment and TSEG1.
RateSetting RateOf(board::BitTiming timing);
// An interface's rate serves a requested one when they differ by at most
// 1/200 (the kernel rounds to what its clock can divide).
bool RatesMatch(uint32_t requested, uint32_t actual);

// ---- error frames --------------------------------------------------------------
// The controller's registers as the SocketCAN controller keeps them.
struct ControllerState {
    enum Level : uint8_t { kActive, kWarning, kPassive };
    bool started = false;
    bool listenOnly = false;
    bool busOff = false;
    Level level = kActive;
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
    uint8_t ecc = 0;

    board::ControllerStatus Status() const;
};

// What one error frame does to the board.
struct ErrorFrameEffect {
    ControllerState after;
    bool stateChanged = false;   // the status bits the board reports changed
    int busErrors = 0;           // 0..2 bus errors to report, with their ecc
    uint8_t ecc[2] = {};
    bool overrun = false;        // the controller lost received frames
};
// `classes` is the error frame's identifier without flags, `data` its 8 bytes.
ErrorFrameEffect ApplyErrorFrame(const ControllerState& before, uint32_t classes,
                                 const uint8_t data[8]);

// ---- error counters --------------------------------------------------------------
// The counters the kernel's driver reports for its controller (rtnetlink),
// where it does: vcan has none.
struct KernelCounters {
    bool known = false;
    unsigned tx = 0;
    unsigned rx = 0;
};
// The registers a status reply gives: the kernel's counters where known (an
// 8-bit register holds at most 255), else those the last error frames carried.
board::ControllerStatus WithKernelCounters(board::ControllerStatus status, KernelCounters counters);

// ---- bus-off -----------------------------------------------------------------------
// What a start does about an interface the kernel holds bus-off: nothing when
// it is not, wait for the kernel's own restart (restart-ms set; the restarted
// error frame follows), or ask for a restart now (needs CAP_NET_ADMIN).
enum class BusOffRecovery : uint8_t { kNone, kKernelRestarts, kRestartNow };
BusOffRecovery RecoveryFor(bool busOff, uint32_t restartMs);

// ---- filters -----------------------------------------------------------------
struct KernelFilter {
    uint32_t id = 0;
    uint32_t mask = 0;
};
// The kernel filters (id/mask with the frame flags of socketcan_layout.h) that
// pass exactly the frames the rules accept: standard identifiers by aligned
// blocks, every extended frame. `passAll` is set when the kernel need not
// filter (the rules accept everything) or cannot in at most `maxFilters`
// filters; the board's own check then does all the work.
struct KernelFilterSet {
    bool passAll = true;
    std::vector<KernelFilter> filters;
};
constexpr size_t kMaxKernelFilters = 64;
KernelFilterSet KernelFiltersFor(const board::AcceptanceRules& rules,
                                 size_t maxFilters = kMaxKernelFilters);
// The filter that passes exactly the frames with this identifier and format.
KernelFilter ExactFilter(const board::CanFrame& frame);
// Whether a kernel filter set passes a frame (the kernel's own rule).
bool KernelPasses(const KernelFilterSet& set, const board::CanFrame& frame);

}  // namespace qbx::host

#endif
