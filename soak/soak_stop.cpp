/*
 * Runs emulated devices through repeated cycles of start, load, stop and destruction while several
 * threads call them, and counts calls that answer wrongly after the stop. A cycle thread publishes
 * one facade at a time under a mutex; callers register in an inside count before using it, so the
 * cycle can wait them out before destroying it. Inside the facade, one atomic flag lets a single
 * party perform the stop and another tells callers that it has returned. The order is Start,
 * setting the shared stop flag, Finish, then Report.
 */
#include "soak_stop.h"

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "dpm_board.h"
#include "pcan_board.h"
#include "soak_usb.h"

namespace qbx::soak {

namespace {

constexpr uint16_t kMacro500k = 0x1C00;
constexpr unsigned short kBitRate = 500;
constexpr long kNoDriver = -6;
// Below kChurnLower, so no filter rule added by the callers can cover the streamed frames that the
// message hook depends on.
constexpr uint32_t kStreamId = 0x120;
// Rules and sent frames stay in this range, away from the stream.
constexpr uint32_t kChurnLower = 0x600;
constexpr uint32_t kChurnSpan = 0x100;
constexpr auto kStormTime = std::chrono::milliseconds(40);
// How long the cycle waits for a hook to stop the device before it stops it
// itself.
constexpr auto kHookStopWait = std::chrono::milliseconds(150);
// Withdraw waits for whole visits, so this bounds how many calls a caller can still make before
// the facade may be destroyed.
constexpr int kCallsPerVisit = 8;

// Stops its device from a hook once armed.
class StoppingFacade : public CCANDevice {
public:
    enum class Hook { kMessage, kStatus };

    explicit StoppingFacade(const std::string& name) : CCANDevice(const_cast<char*>(name.c_str())) {}
    // Stops here, while the hooks' members still exist; a facade whose start was refused has had
    // no other stop.
    ~StoppingFacade() override { StopDevice(); }

    // armed_ is stored last, so a hook that finds it set reads the sendFirst_ value chosen here.
    void Arm(Hook hook, bool sendFirst) {
        hook_.store(hook);
        sendFirst_.store(sendFirst);
        armed_.store(true);
    }
    // The stop (by a hook or by StopNow) has returned.
    bool StopDone() const { return stopDone_.load(std::memory_order_acquire); }
    // Meaningful only once StopDone is true; until then it reads false whoever is stopping the
    // device.
    bool StoppedByHook() const { return byHook_.load(); }
    bool WaitStopped(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return StopDone(); });
    }
    // Returns at once, without waiting, when a hook has already taken the stop. The caller must
    // then use WaitStopped to learn when it is over.
    void StopNow() {
        if (taken_.exchange(true)) return;
        StopDevice();
        MarkDone(false);
    }
    uint64_t Frames() const { return frames_.load(); }

    long OnMessage(CCANRequest* request) override {
        if (request && request->id == kStreamId) frames_.fetch_add(1);
        if (hook_.load() == Hook::kMessage) HookStop();
        return -14;
    }
    // The base class handles the request before the hook may stop the device, and its result is
    // kept across the stop.
    long OnStatus(CStatusRequest* request) override {
        const long result = CCANDevice::OnStatus(request);
        if (hook_.load() == Hook::kStatus) HookStop();
        return result;
    }

private:
    // armed_ is tested first so that an unarmed hook leaves taken_ alone; otherwise StopNow would
    // find the stop taken and nobody would perform it.
    bool TakeStop() { return armed_.load() && !taken_.exchange(true); }
    void HookStop() {
        if (!TakeStop()) return;
        if (sendFirst_.load()) {
            uint8_t data[2] = {0x5A, 0xA5};
            Send(long(kChurnLower), 2, data);
        }
        // Called on the thread that runs the hook, which is the case under test; StopDone turns
        // true only after this returns.
        StopDevice();
        MarkDone(true);
    }
    // byHook_ is written before stopDone_, so whoever sees the stop done also sees who did it.
    // Setting the flag and notifying under the mutex keeps WaitStopped from missing the wake-up
    // between its check and its sleep.
    void MarkDone(bool byHook) {
        byHook_.store(byHook);
        std::lock_guard<std::mutex> lock(mutex_);
        stopDone_.store(true, std::memory_order_release);
        changed_.notify_all();
    }

    std::atomic<Hook> hook_{Hook::kMessage};
    // taken_ means a stop has begun, stopDone_ that it has returned. Between the two, a call may
    // still give an answer other than -6.
    std::atomic<bool> sendFirst_{false}, armed_{false}, taken_{false}, stopDone_{false}, byHook_{false};
    std::atomic<uint64_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// ---- rigs -----------------------------------------------------------------------

class PcanStopRig : public StopRig {
public:
    PcanStopRig() : peer_("soak_stop_pcan_bus"), board_("mpcan_soak_stop", peer_.Bus()) {
        ok_ = board_.Register() == 0;
    }
    ~PcanStopRig() override {
        // Joins the feeder first, so the peer sends nothing while the board is being unregistered.
        peer_.Stop();
        board_.Unregister();
    }
    const char* Kind() const override { return "pcan"; }
    std::string DeviceName() const override { return board_.Name(); }
    bool Ok() const override { return ok_; }
    StreamingPeer& Peer() override { return peer_; }

private:
    // Declared before board_, because the board is constructed on this peer's bus and must be
    // destroyed before it.
    StreamingPeer peer_;
    emu::PcanBoard board_;
    bool ok_ = false;
};

class DpmStopRig : public StopRig {
public:
    DpmStopRig() : peer_("soak_stop_dpm_bus"), board_("dpm_soak_stop", peer_.Bus()) {
        ok_ = board_.Register() == 0;
    }
    ~DpmStopRig() override {
        peer_.Stop();
        board_.Unregister();
    }
    const char* Kind() const override { return "dpm"; }
    // The same literal as the constructor passes to board_; change both together.
    std::string DeviceName() const override { return "dpm_soak_stop"; }
    bool Ok() const override { return ok_; }
    StreamingPeer& Peer() override { return peer_; }

private:
    StreamingPeer peer_;
    emu::DpmBoard board_;
    bool ok_ = false;
};

}  // namespace

// ---- the streaming peer -----------------------------------------------------------

StreamingPeer::StreamingPeer(const std::string& busName)
    : bus_(emu::VirtualBus::Get(busName)), node_(std::make_unique<emu::TestNode>(bus_, kMacro500k)) {
    node_->SetCountOnly(true);
}

// The feeder uses node_, so it must be joined before the node is released.
StreamingPeer::~StreamingPeer() {
    Stop();
    node_.reset();
}

void StreamingPeer::Start() {
    if (feeder_.joinable()) return;
    feeder_ = std::thread([this] {
        emu::CanFrame frame;
        frame.id = kStreamId;
        frame.dlc = 4;
        uint32_t number = 0;
        // The wait both paces the frames and ends the loop when the stop flag is set.
        while (!stop_.WaitFor(std::chrono::milliseconds(1))) {
            ++number;
            // Low byte first: number 258 (0x102) goes out as 02 01 00 00. The first frame carries
            // 1.
            for (int i = 0; i < 4; ++i) frame.data[i] = uint8_t(number >> (8 * i));
            node_->Send(frame);
        }
    });
}

// May be called repeatedly, as the cycles, the rig and the destructor do. It leaves stop_ set, so
// a peer is meant for one run.
void StreamingPeer::Stop() {
    stop_.Set();
    if (feeder_.joinable()) feeder_.join();
}

std::unique_ptr<StopRig> MakePcanStopRig() { return std::make_unique<PcanStopRig>(); }
std::unique_ptr<StopRig> MakeDpmStopRig() { return std::make_unique<DpmStopRig>(); }

// ---- the cycles -----------------------------------------------------------------

namespace {

// One rig's cycles: the cycle thread makes, stops and destroys facades; the
// callers visit the current one a few calls at a time.
class StopCycles {
public:
    StopCycles(std::unique_ptr<StopRig> rig, const Options& options, Counters& counters, uint32_t stream)
        : rig_(std::move(rig)), options_(options), counters_(counters), random_(options.seed, stream) {}

    bool Ok() const { return rig_->Ok(); }
    // The threads keep a reference to the stop flag, so it must outlive Finish.
    void Start(StopFlag& stop) {
        rig_->Peer().Start();
        cycler_ = std::thread([this, &stop] { Cycle(stop); });
        for (int i = 0; i < options_.threads; ++i) {
            callers_.emplace_back([this, &stop, i] { Call(stop, uint32_t(i)); });
        }
    }
    // The stop flag must be set first, or the join does not end. The cycle thread goes first: it
    // withdraws the last facade, and callers return only when none is published. A second call
    // finds nothing left to join.
    void Finish() {
        if (cycler_.joinable()) cycler_.join();
        for (std::thread& caller : callers_) caller.join();
        callers_.clear();
        rig_->Peer().Stop();
    }
    bool Report() const {
        const uint64_t wrong = wrongAnswers_.load();
        std::printf("stop %s: %llu cycles, %llu stopped by a hook, %llu by the application, %llu frames, "
                    "%llu answers after the stop other than -6%s\n",
                    rig_->Kind(), (unsigned long long)cycles_.load(), (unsigned long long)hookStops_.load(),
                    (unsigned long long)appStops_.load(), (unsigned long long)frames_.load(),
                    (unsigned long long)wrong, wrong ? "  <-- STOPPED DEVICE ANSWERED" : "");
        return wrong == 0;
    }

private:
    std::string Name(const char* what) const { return std::string("stop.") + rig_->Kind() + "." + what; }

    void Cycle(StopFlag& stop);
    void Call(StopFlag& stop, uint32_t index);
    bool Publish(StoppingFacade* facade, bool storm);
    void Withdraw();
    long RunCall(StoppingFacade& facade, Random& random, bool storm, bool* gated);

    std::unique_ptr<StopRig> rig_;
    const Options& options_;
    Counters& counters_;
    Random random_;
    std::thread cycler_;
    std::vector<std::thread> callers_;

    // Guards current_, storm_ and inside_; changed_ signals changes to them.
    std::mutex mutex_;
    std::condition_variable changed_;
    StoppingFacade* current_ = nullptr;
    bool storm_ = false;
    int inside_ = 0;

    std::atomic<uint64_t> cycles_{0}, hookStops_{0}, appStops_{0}, frames_{0}, wrongAnswers_{0};
};

bool StopCycles::Publish(StoppingFacade* facade, bool storm) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = facade;
    storm_ = storm;
    changed_.notify_all();
    return true;
}

// No caller is inside the facade when this returns.
void StopCycles::Withdraw() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Cleared before waiting, so no new caller can enter while those inside count down.
    current_ = nullptr;
    changed_.wait(lock, [this] { return inside_ == 0; });
}

void StopCycles::Cycle(StopFlag& stop) {
    while (!stop.IsSet()) {
        auto facade = std::make_unique<StoppingFacade>(rig_->DeviceName());
        // A refused facade is never published and not counted as a cycle; the short wait keeps the
        // retries from spinning.
        if (facade->Setup(0) != 0 || facade->BusOn(kBitRate, 0) != 0) {
            counters_.Add(Name("start_refused"));
            stop.WaitFor(std::chrono::milliseconds(10));
            continue;
        }
        Publish(facade.get(), true);
        stop.WaitFor(kStormTime);
        // Republishing the same facade only ends the storm phase. A caller in the middle of a
        // visit keeps its old mode until its next one.
        Publish(facade.get(), false);
        if (random_.OneIn(5)) {
            facade->StopNow();   // from the application, with the calls running
        } else {
            const bool byStatus = random_.OneIn(3);
            facade->Arm(byStatus ? StoppingFacade::Hook::kStatus : StoppingFacade::Hook::kMessage,
                        random_.OneIn(4));
            if (!facade->WaitStopped(kHookStopWait)) facade->StopNow();
        }
        // Matters when a hook took the stop but is still inside StopDevice: StopNow then did
        // nothing, and the stop is not over yet.
        facade->WaitStopped(std::chrono::milliseconds(1000));
        (facade->StoppedByHook() ? hookStops_ : appStops_).fetch_add(1);
        // The callers go on for a moment against the stopped device.
        stop.WaitFor(std::chrono::milliseconds(5));
        // Callers hold plain pointers, so they must be out before the facade is destroyed; its
        // frame count is read before that too.
        Withdraw();
        frames_.fetch_add(facade->Frames());
        facade.reset();
        cycles_.fetch_add(1);
        counters_.Add(Name("cycles"));
    }
    Withdraw();
}

void StopCycles::Call(StopFlag& stop, uint32_t index) {
    Random random(options_.seed, 5000 + index * 17 + uint32_t(rig_->Kind()[0]));
    for (;;) {
        StoppingFacade* facade = nullptr;
        bool storm = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Setting the stop flag does not signal changed_, so the timeout lets an idle caller
            // notice it.
            changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return current_ || stop.IsSet(); });
            // Callers stay while a facade is published, so the last cycle also runs its stop under
            // load.
            if (stop.IsSet() && !current_) return;
            if (!current_) continue;
            facade = current_;
            storm = storm_;
            // Counted under the same lock that read current_; otherwise Withdraw could see zero
            // and let the facade be destroyed before the first call.
            ++inside_;
        }
        for (int i = 0; i < kCallsPerVisit; ++i) {
            // Sampled before the call: if the stop returns while the call is running, an answer of
            // 0 is not held against it. Only calls begun after the stop must give -6.
            const bool afterStop = facade->StopDone();
            bool gated = true;
            const long result = RunCall(*facade, random, storm, &gated);
            if (afterStop && gated && result != kNoDriver) wrongAnswers_.fetch_add(1);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --inside_;
            // Withdraw and idle callers share changed_, so all are woken; waking just one could
            // pick a caller and leave Withdraw asleep.
            changed_.notify_all();
        }
    }
}

// One random operation; `gated`: it answers -6 without a driver.
long StopCycles::RunCall(StoppingFacade& facade, Random& random, bool storm, bool* gated) {
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const long churnId = long(kChurnLower + random.Below(kChurnSpan));
    __deviceStatus status{};
    __deviceInfo info{};
    if (storm) {
        switch (random.Below(5)) {
        case 0: return facade.BusOn(kBitRate, 0);
        case 1: return facade.BusOn(kMacro500k, 1);
        case 2: return facade.BusOff();
        case 3: return facade.Send(churnId, 8, data);
        default: return facade.GetDeviceStatus(&status);
        }
    }
    switch (random.Below(20)) {
    case 0: return facade.Send(churnId, 8, data);
    case 1: return facade.Send(churnId, char(0), char(1), char(0), nullptr);
    case 2: return facade.Send(churnId, 1, 2, 3, -1);
    case 3: {
        CCANRequest* request = new CCANRequest(0, static_cast<unsigned long>(churnId), 0, 8, data, 0);
        const long result = facade.Send(request);
        // On a nonzero result the request still belongs to this function and is deleted; after 0
        // it must not be touched here.
        if (result != 0) delete request;
        return result;
    }
    case 4: return facade.GetDeviceStatus(&status);
    case 5: return facade.GetDeviceInfo(&info);
    case 6: {
        unsigned long caps = 0;
        return facade.GetDeviceCaps(&caps);
    }
    case 7: return facade.BusOn(kBitRate, 0);
    case 8: return facade.SetFilterRule(churnId, churnId + 4, const_cast<char*>("soak"), 0, 0);
    case 9: return facade.DeleteFilterRule(churnId, churnId + 4, 0);
    case 10: return facade.SetListenOnlyMode(0);
    case 11: return facade.TermOn();
    case 12: return facade.TermOff();
    case 13: return facade.AddAutoBaudItem(kBitRate, 1, 0);
    case 14: return facade.DeleteAutoBaudItems();
    case 15:
        *gated = false;
        return facade.SetDeviceBErrQuota(uint8_t(random.Below(8)));
    case 16:
        *gated = false;
        // These answers are not judged: the fixed 0 returned below would otherwise count as wrong
        // after every stop.
        facade.IsAutoDetectionRunning();
        facade.GetDefaultFilterMask();
        return 0;
    case 17: return facade.SetDefaultFilterMask(1);
    // Bus-off and reset are kept rare so that frames keep reaching the message hook. With even
    // draws, BusOff comes up in about one of 160 calls (20 x 8) and Reset in one of 320 (20 x 16).
    case 18: return random.OneIn(8) ? facade.BusOff() : facade.GetDeviceStatus(&status);
    default: return random.OneIn(16) ? facade.Reset() : facade.Send(churnId, 8, data);
    }
}

}  // namespace

struct StopChaos::Impl {
    std::vector<std::unique_ptr<StopCycles>> parts;
};

StopChaos::StopChaos(const Options& options, Counters& counters) : impl_(std::make_unique<Impl>()) {
    uint32_t stream = 9000;
    // The cycle threads draw from random streams 9000, 9001 and 9002, in this order of rigs.
    for (auto make : {MakePcanStopRig, MakeDpmStopRig, MakeUsbStopRig}) {
        impl_->parts.push_back(std::make_unique<StopCycles>(make(), options, counters, stream++));
    }
}

// Joins the threads before the parts they use are destroyed; the stop flag must be set by then.
StopChaos::~StopChaos() { Finish(); }

bool StopChaos::Start(StopFlag& stop) {
    // All rigs are checked before any is started, so a false return leaves no thread running.
    for (auto& part : impl_->parts) {
        if (!part->Ok()) return false;
    }
    for (auto& part : impl_->parts) part->Start(stop);
    return true;
}

void StopChaos::Finish() {
    for (auto& part : impl_->parts) part->Finish();
}

bool StopChaos::Report() const {
    bool ok = true;
    // Report stands before ok in the condition so that every part prints its figures even after an
    // earlier one failed.
    for (const auto& part : impl_->parts) ok = part->Report() && ok;
    return ok;
}

}  // namespace qbx::soak
