/*
 * Models the controller as one set of registers behind mutex_. A change to them ends in Settle,
 * which applies bus-off, publishes the mode and bit time through SetPresence and notes whether the
 * reported state bits moved. The caller then drops the lock and hands the result to Report, so an
 * event handler can call back into the model without deadlock. Sending and receiving read only the
 * published presence, and take the lock just when a counter has to come down.
 */
#include "sja1000_model.h"

#include <algorithm>

namespace qbx::emu {

namespace {

constexpr unsigned kCounterMax = 255;
constexpr uint8_t kStateMask =
    sja1000::kSrBusOff | sja1000::kSrErrorWarning | sja1000::kSrErrorPassive | sja1000::kSrOffBus;

}  // namespace

Sja1000Model::Sja1000Model(std::shared_ptr<VirtualBus> bus) : bus_(std::move(bus)) {
    // Presence is set before Attach, so the bus finds the node already marked off when it first
    // sees it.
    SetPresence(Mode::kOff, regs_.loaded.BitTicks());
    bus_->Attach(this);
}

Sja1000Model::~Sja1000Model() {
    Shutdown();
}

void Sja1000Model::Shutdown() {
    // The first call alone does the work, so the destructor may follow an explicit Shutdown. The
    // bus is left before the event sink is cleared.
    if (shutDown_.exchange(true)) {
        return;
    }
    bus_->Detach(this);
    events_.store(nullptr);
}

void Sja1000Model::SetEvents(CanControllerEvents* events) {
    events_.store(shutDown_.load() ? nullptr : events);
}

ControllerStatus Sja1000Model::StatusOf(const Registers& r) {
    ControllerStatus s;
    // The higher counter decides: rx 10 with tx 130 sets both warning and passive. After entry
    // into bus-off tx is 127, so the warning bit stays set.
    unsigned worst = std::max(r.rx, r.tx);
    s.sr = sja1000::kSrTransmitBufferFree | sja1000::kSrTransmitComplete;
    if (r.busOff) {
        s.sr |= sja1000::kSrBusOff;
    }
    if (worst >= sja1000::kErrorWarningLimit) {
        s.sr |= sja1000::kSrErrorWarning;
    }
    if (worst >= sja1000::kErrorPassiveLimit && !r.busOff) {
        s.sr |= sja1000::kSrErrorPassive;
    }
    if (!r.started) {
        s.sr |= sja1000::kSrOffBus;
    }
    s.mr = uint8_t((r.started ? 0 : sja1000::kMrResetMode) |
                   (r.listenOnly ? sja1000::kMrListenOnly : 0));
    // The TX counter can pass 255 for a moment, so it is capped before the cast: 258 reads as 255,
    // where a bare cast would give 2.
    s.rxerr = uint8_t(std::min(r.rx, kCounterMax));
    s.txerr = uint8_t(std::min(r.tx, kCounterMax));
    s.ecc = r.ecc;
    return s;
}

uint8_t Sja1000Model::StateBits(uint8_t sr) {
    return sr & kStateMask;
}

Sja1000Model::Pending Sja1000Model::Settle(uint8_t stateBefore, bool byCommand) {
    Registers& r = regs_;
    // Only tx leads to bus-off, and the busOff test limits the reload to the moment of entry. From
    // tx 248 one transmit error gives 256: started drops, tx becomes 127 and rx 0.
    if (r.tx >= sja1000::kBusOffLimit && !r.busOff) {
        r.busOff = true;
        r.started = false;
        r.tx = sja1000::kTxErrAfterBusOff;
        r.rx = 0;
    }
    Mode mode = !r.started ? Mode::kOff : r.listenOnly ? Mode::kListenOnly : Mode::kActive;
    SetPresence(mode, r.activeTicks);
    countersNonZero_.store(r.rx != 0 || r.tx != 0);
    Pending p;
    p.status = StatusOf(r);
    p.stateChanged = StateBits(p.status.sr) != stateBefore;
    p.byCommand = byCommand;
    return p;
}

void Sja1000Model::Report(const Pending& p) {
    CanControllerEvents* events = events_.load();
    if (p.stateChanged && events) {
        ControllerError e;
        e.kind = ControllerError::kStateChange;
        e.byCommand = p.byCommand;
        e.status = p.status;
        events->OnControllerError(e);
    }
}

void Sja1000Model::ReportBusError(const ControllerStatus& status) {
    if (CanControllerEvents* events = events_.load()) {
        ControllerError e;
        e.kind = ControllerError::kBusError;
        e.status = status;
        events->OnControllerError(e);
    }
}

template <typename Change>
void Sja1000Model::Command(Change change) {
    // The state bits are taken before the change and compared in Settle under the same lock, so a
    // command that leaves them alone, such as a second Stop, reports nothing.
    Pending p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t before = StateBits(StatusOf(regs_).sr);
        change(regs_);
        p = Settle(before, true);
    }
    Report(p);
}

void Sja1000Model::LoadBitTiming(BitTiming timing) {
    Command([timing](Registers& r) { r.loaded = timing; });
}

BitTiming Sja1000Model::LoadedBitTiming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regs_.loaded;
}

void Sja1000Model::SetListenOnly(bool on) {
    Command([on](Registers& r) { r.listenOnly = on; });
}

StartResult Sja1000Model::Start() {
    Command([](Registers& r) {
        // Timing loaded while running takes effect only here; until then Settle goes on publishing
        // the old activeTicks. Outside bus-off the counters survive a Stop and Start.
        r.activeTicks = r.loaded.BitTicks();
        if (r.busOff) {
            r.busOff = false;
            r.rx = 0;
            r.tx = 0;
        }
        r.started = true;
    });
    return StartResult::kStarted;
}

void Sja1000Model::Stop() {
    Command([](Registers& r) { r.started = false; });
}

void Sja1000Model::Reset() {
    Command([](Registers& r) {
        r.started = false;
        r.busOff = false;
        r.listenOnly = false;
        r.rx = 0;
        r.tx = 0;
        r.ecc = 0;
    });
}

ControllerStatus Sja1000Model::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return StatusOf(regs_);
}

SendResult Sja1000Model::Send(const CanFrame& frame) {
    return SendAndConfirm(frame, nullptr);
}

SendResult Sja1000Model::SendAndConfirm(const CanFrame& frame, bool* acknowledged) {
    if (acknowledged) {
        *acknowledged = false;
    }
    Presence presence = CurrentPresence();
    if (presence.mode == Mode::kOff) {
        return SendResult::kNotOnBus;
    }
    if (presence.mode == Mode::kListenOnly) {
        return SendResult::kListenOnly;
    }
    // No lock is held during Transmit, so a node that answers from its own delivery can reach
    // OnBusFrame here. The result is kSent even with no acknowledgement; only `acknowledged` tells
    // the difference.
    size_t acks = bus_->Transmit(this, presence.bitTicks, frame);
    if (acknowledged) {
        *acknowledged = acks > 0;
    }
    CountSuccess(true);
    return SendResult::kSent;
}

// A frame sent or received without error lowers the matching counter.
void Sja1000Model::CountSuccess(bool transmitted) {
    // Spares the usual error-free traffic the lock: Settle keeps this flag in step with the
    // counters, and at zero there is nothing to lower.
    if (!countersNonZero_.load()) {
        return;
    }
    Pending p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t before = StateBits(StatusOf(regs_).sr);
        Registers& r = regs_;
        if (!r.listenOnly) {
            if (transmitted) {
                r.tx -= r.tx > 0 ? 1 : 0;
            } else if (r.rx >= sja1000::kErrorPassiveLimit) {
                r.rx = sja1000::kErrorPassiveLimit - 1;
            } else {
                r.rx -= r.rx > 0 ? 1 : 0;
            }
        }
        p = Settle(before, false);
    }
    Report(p);
}

bool Sja1000Model::InjectBusError(uint8_t ecc) {
    ControllerStatus atError;
    Pending p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Registers& r = regs_;
        if (!r.started) {
            return false;
        }
        uint8_t before = StateBits(StatusOf(r).sr);
        // Listen-only mode freezes the counters, but the error code is still captured and the bus
        // error still reported.
        r.ecc = ecc;
        if (!r.listenOnly) {
            if (ecc & sja1000::kEccReceiving) {
                r.rx = std::min(r.rx + 1, kCounterMax);
            } else {
                r.tx += 8;
            }
        }
        atError = StatusOf(r);   // counters as the error left them, before bus-off
        p = Settle(before, false);
    }
    ReportBusError(atError);
    Report(p);
    return true;
}

void Sja1000Model::SetErrorCounters(unsigned rxerr, unsigned txerr) {
    Pending p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t before = StateBits(StatusOf(regs_).sr);
        regs_.rx = std::min(rxerr, kCounterMax);
        // Left uncapped, unlike rx, because a cap at 255 would keep Settle from ever seeing the
        // bus-off limit of 256.
        regs_.tx = txerr;
        p = Settle(before, false);
    }
    Report(p);
}

void Sja1000Model::OnBusFrame(const CanFrame& frame, uint32_t) {
    if (CurrentPresence().mode == Mode::kOff) {
        return;
    }
    // Counted before delivery, so a state change caused by this frame is reported ahead of the
    // frame itself.
    CountSuccess(false);
    if (CanControllerEvents* events = events_.load()) {
        events->OnFrameReceived(frame);
    }
}

void Sja1000Model::OnBusError(uint8_t ecc) {
    InjectBusError(ecc);
}

}  // namespace qbx::emu
