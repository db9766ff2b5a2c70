/*
 * Translates between the kernel's CAN interface and the board's SJA1000 view with functions that
 * keep no state of their own. Bus timing becomes a bit rate and sample point. An error frame is
 * folded into a copy of the caller's ControllerState, so the caller must pass `after` into the
 * next call for levels and counters to carry over. Acceptance rules become a bitmap of the 2048
 * standard identifiers, whose accepted runs are cut into aligned id/mask blocks.
 */
#include "host/socketcan_mapping.h"

#include <algorithm>
#include <bitset>

#include "host/socketcan_layout.h"

namespace qbx::host {

namespace sc = socketcan;
namespace sja = board::sja1000;

namespace {

constexpr uint32_t kPerMille = 1000;
constexpr uint32_t kRateTolerance = 200;   // 1/200 of the requested rate
constexpr uint32_t kStandardIds = sc::kStandardIdMask + 1;

}  // namespace

// ---- bit rate ----------------------------------------------------------------

RateSetting RateOf(board::BitTiming timing) {
    RateSetting rate;
    rate.bitRate = timing.BitRate();
    // Multiplied before the division to keep the tenths: Tseg1() of 13 with 16 quanta gives 1000 *
    // 14 / 16 = 875.
    rate.samplePoint = kPerMille * (1 + timing.Tseg1()) / timing.QuantaPerBit();
    return rate;
}

bool RatesMatch(uint32_t requested, uint32_t actual) {
    const uint32_t difference = requested > actual ? requested - actual : actual - requested;
    // The 64-bit product avoids both overflow and a rounded division. For 500000 requested, a
    // difference of 2500 matches and 2501 does not; a request of 0 matches only 0.
    return uint64_t(difference) * kRateTolerance <= requested;
}

// ---- error frames --------------------------------------------------------------

board::ControllerStatus ControllerState::Status() const {
    board::ControllerStatus s;
    s.sr = sja::kSrTransmitBufferFree | sja::kSrTransmitComplete;
    // Bus-off outranks the level, which may still hold an older value. Passive also sets the
    // warning bit, so the bits accumulate with severity.
    if (busOff) {
        s.sr |= sja::kSrBusOff | sja::kSrErrorWarning;
    } else if (level == kPassive) {
        s.sr |= sja::kSrErrorWarning | sja::kSrErrorPassive;
    } else if (level == kWarning) {
        s.sr |= sja::kSrErrorWarning;
    }
    if (!started || busOff) {
        s.sr |= sja::kSrOffBus;
    }
    s.mr = uint8_t((started ? 0 : sja::kMrResetMode) | (listenOnly ? sja::kMrListenOnly : 0));
    s.rxerr = rxerr;
    s.txerr = txerr;
    s.ecc = ecc;
    return s;
}

namespace {

// The kernel may set several type bits at once, but the ecc has room for one type, so the first
// match wins: 0x0C (bit0 and stuff) becomes a bit error.
uint8_t EccType(uint8_t type) {
    if (type & (sc::kProtBit | sc::kProtBit0 | sc::kProtBit1)) return sja::kEccBitError;
    if (type & sc::kProtForm) return sja::kEccFormError;
    if (type & sc::kProtStuff) return sja::kEccStuffError;
    return sja::kEccOtherError;
}

// The ecc of a protocol violation: type, direction, the kernel's location.
uint8_t ProtocolEcc(const uint8_t data[8]) {
    const uint8_t type = data[sc::kDataProtocolType];
    const uint8_t direction = (type & sc::kProtTx) ? 0 : sja::kEccReceiving;
    return uint8_t(EccType(type) | direction | (data[sc::kDataProtocolLocation] & sc::kLocationMask));
}

void ApplyController(uint8_t problems, ControllerState* s, bool* overrun) {
    if (problems & (sc::kCtrlRxOverflow | sc::kCtrlTxOverflow)) *overrun = true;
    // The worst level named wins: 0x14 (receive warning and receive passive) gives kPassive. An
    // overflow alone leaves the level as it was.
    if (problems & (sc::kCtrlRxPassive | sc::kCtrlTxPassive)) {
        s->level = ControllerState::kPassive;
    } else if (problems & (sc::kCtrlRxWarning | sc::kCtrlTxWarning)) {
        s->level = ControllerState::kWarning;
    } else if (problems & sc::kCtrlActive) {
        s->level = ControllerState::kActive;
    }
}

void AddBusError(ErrorFrameEffect* effect, uint8_t ecc) {
    // The bound matches the two slots of `ecc`. The state keeps the code added last.
    if (effect->busErrors < 2) effect->ecc[effect->busErrors++] = ecc;
    effect->after.ecc = ecc;
}

}  // namespace

// Lost arbitration, a transmit time-out and transceiver problems have no
// SJA1000 error record: they change nothing the board reports.
ErrorFrameEffect ApplyErrorFrame(const ControllerState& before, uint32_t classes,
                                 const uint8_t data[8]) {
    ErrorFrameEffect effect;
    effect.after = before;
    ControllerState& s = effect.after;
    // The restart comes first, so that levels, bus-off and counters carried by the same frame
    // override the reset values instead of being wiped by it.
    if (classes & sc::kErrRestarted) {
        s.busOff = false;
        s.level = ControllerState::kActive;
        s.rxerr = 0;
        s.txerr = 0;
    }
    if (classes & sc::kErrController) ApplyController(data[sc::kDataController], &s, &effect.overrun);
    if (classes & sc::kErrBusOff) s.busOff = true;
    if (classes & sc::kErrCounters) {
        s.txerr = data[sc::kDataTxCounter];
        s.rxerr = data[sc::kDataRxCounter];
    }
    // One violation may set both classes, so the generic bus error counts only when there is no
    // protocol detail. A missing acknowledge is added separately: classes 0x028 yield two bus
    // errors, and after.ecc holds the acknowledge one.
    if (classes & sc::kErrProtocol) {
        AddBusError(&effect, ProtocolEcc(data));
    } else if (classes & sc::kErrBusError) {
        AddBusError(&effect, sja::kEccOtherError);
    }
    if (classes & sc::kErrNoAck) {
        AddBusError(&effect, uint8_t(sja::kEccOtherError | sc::kLocationAckSlot));
    }
    const uint8_t kStateBits = sja::kSrBusOff | sja::kSrErrorWarning | sja::kSrErrorPassive |
                               sja::kSrOffBus;
    // Counters and ecc may change without counting as a state change; only these four status bits
    // are compared.
    effect.stateChanged = (before.Status().sr & kStateBits) != (s.Status().sr & kStateBits);
    return effect;
}

// ---- filters -----------------------------------------------------------------

namespace {

using IdSet = std::bitset<kStandardIds>;

// Paints the rules in load order over the default: the last rule that covers
// an identifier decides, as AcceptanceRules::Accepts does.
IdSet AcceptedIds(const board::AcceptanceRules& rules) {
    IdSet accepted;
    if (rules.DefaultAccepts()) accepted.set();
    for (const board::AcceptanceRules::Rule& r : rules.Rules()) {
        // `upper` is exclusive. Clamping it keeps a rule that reaches past the standard range from
        // indexing outside the bitset.
        const uint32_t end = std::min(r.upper, kStandardIds);
        for (uint32_t id = r.lower; id < end; ++id) accepted[id] = r.accept;
    }
    return accepted;
}

// The largest aligned block starting at `start` that fits in [start, end).
uint32_t BlockSize(uint32_t start, uint32_t end) {
    // Expects start < end; size 1 then fits, so the search ends. The range [5, 12) is cut into 5,
    // 6..7 and 8..11.
    uint32_t size = kStandardIds;
    while (size > 1 && (start % size != 0 || start + size > end)) size /= 2;
    return size;
}

}  // namespace

KernelFilterSet KernelFiltersFor(const board::AcceptanceRules& rules, size_t maxFilters) {
    KernelFilterSet set;
    const IdSet accepted = AcceptedIds(rules);
    if (accepted.all()) return set;
    set.passAll = false;
    // This entry counts towards maxFilters. It is the only one left when no standard identifier is
    // accepted.
    set.filters.push_back({sc::kExtendedFlag, sc::kExtendedFlag});   // every extended frame
    uint32_t id = 0;
    while (id < kStandardIds) {
        if (!accepted[id]) {
            ++id;
            continue;
        }
        uint32_t end = id;
        while (end < kStandardIds && accepted[end]) ++end;
        for (uint32_t start = id; start < end;) {
            const uint32_t size = BlockSize(start, end);
            // A partial list would drop frames the rules accept, so running out of room discards
            // it all and returns the default, which passes everything.
            if (set.filters.size() >= maxFilters) return KernelFilterSet{};
            // The extended flag in the mask keeps extended frames from matching on their low bits.
            // The remote flag is left out, so remote and data frames pass alike. A block of 4 at 8
            // gets the identifier mask 0x7FC.
            set.filters.push_back({start, sc::kExtendedFlag | (sc::kStandardIdMask & ~(size - 1))});
            start += size;
        }
        id = end;
    }
    return set;
}

bool KernelPasses(const KernelFilterSet& set, const board::CanFrame& frame) {
    if (set.passAll) return true;
    uint32_t word = frame.id | (frame.ext ? sc::kExtendedFlag : 0) | (frame.rtr ? sc::kRemoteFlag : 0);
    // One match is enough; an empty list with passAll off passes nothing.
    for (const KernelFilter& f : set.filters) {
        if ((word & f.mask) == (f.id & f.mask)) return true;
    }
    return false;
}

}  // namespace qbx::host
