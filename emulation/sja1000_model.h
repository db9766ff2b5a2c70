#ifndef QBX_EMULATION_SJA1000_MODEL_H
#define QBX_EMULATION_SJA1000_MODEL_H

// An SJA1000 controller on the virtual bus: bus timing, reset mode, listen-only
// mode and the fault confinement of CAN (error counters, error warning at 96,
// error passive at 128, bus-off at 256 on the TX counter).
//
// Counting, per event:
//   bus error while transmitting (ecc bit 5 clear)   txerr + 8
//   bus error while receiving (ecc bit 5 set)        rxerr + 1 (at most 255)
//   frame sent                                       txerr - 1 (not below 0)
//   frame received                                   rxerr - 1; from above 127 to 127
//   in listen-only mode                              counters frozen
// Reaching 256 on the TX counter enters bus-off: the controller leaves the bus
// and goes to reset mode, txerr is reloaded with 127 and rxerr cleared, as the
// chip does. Start from bus-off completes the recovery at once (counters 0).
//
// Events: each bus error is reported (kBusError, ecc captured), followed by a
// kStateChange whenever the reported state bits of sr (BS, ES, EP, OFF) change,
// whether by fault confinement or by Start/Stop/Reset (then `byCommand` is set).
// Events are reported after the model's lock is released.

#include <atomic>
#include <memory>
#include <mutex>

#include "can_controller.h"
#include "virtual_bus.h"

namespace qbx::emu {

class Sja1000Model final : public CanController, public BusNode {
public:
    // Attaches to `bus` at once, in reset mode.
    explicit Sja1000Model(std::shared_ptr<VirtualBus> bus);
    ~Sja1000Model() override;

    // CanController.
    void SetEvents(CanControllerEvents* events) override;
    void LoadBitTiming(BitTiming timing) override;
    BitTiming LoadedBitTiming() const override;
    void SetListenOnly(bool on) override;
    StartResult Start() override;
    void Stop() override;
    void Reset() override;
    SendResult Send(const CanFrame& frame) override;
    SendResult SendAndConfirm(const CanFrame& frame, bool* acknowledged) override;
    ControllerStatus Status() const override;
    void Shutdown() override;

    // One bus error through the fault confinement, as if the chip had seen it;
    // ignored (false) while the controller is not on the bus.
    bool InjectBusError(uint8_t ecc);
    // Loads both error counters (as the host may in reset mode; here at any
    // time), then applies the limits: 256 or more on txerr gives bus-off.
    void SetErrorCounters(unsigned rxerr, unsigned txerr);

    const std::shared_ptr<VirtualBus>& Bus() const { return bus_; }

    // BusNode.
    void OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) override;
    void OnBusError(uint8_t ecc) override;

private:
    struct Registers {
        BitTiming loaded;
        uint32_t activeTicks = 0;
        bool started = false;
        bool busOff = false;
        bool listenOnly = false;
        unsigned rx = 0;
        unsigned tx = 0;
        uint8_t ecc = 0;
    };
    // What a change of registers leaves to report once the lock is released.
    struct Pending {
        bool stateChanged = false;
        bool byCommand = false;
        ControllerStatus status;
    };

    static ControllerStatus StatusOf(const Registers& r);
    static uint8_t StateBits(uint8_t sr);
    // Applies bus-off, republishes the presence and notes a state change.
    Pending Settle(uint8_t stateBefore, bool byCommand);
    void Report(const Pending& p);
    void ReportBusError(const ControllerStatus& status);
    void CountSuccess(bool transmitted);
    template <typename Change>
    void Command(Change change);

    const std::shared_ptr<VirtualBus> bus_;
    mutable std::mutex mutex_;
    Registers regs_;
    std::atomic<bool> countersNonZero_{false};
    std::atomic<CanControllerEvents*> events_{nullptr};
    std::atomic<bool> shutDown_{false};
};

}  // namespace qbx::emu

#endif
