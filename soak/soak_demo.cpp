/*
 * Application threads run random operations on a set of simulated devices while the devices' own
 * hooks call back into them and sometimes delete them. Operations hold a slot's gate shared,
 * creation and deletion hold it exclusively, and a slot may stand empty in between. Start writes
 * the configuration, fills the slots and launches the threads; the caller must set the stop flag
 * before Finish or the destructor, which join them. Options, counters and stop flag are held by
 * reference and must outlive the threads.
 */
#include "soak_demo.h"

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>

#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/config_store.h"

namespace qbx::soak {

namespace {

const std::string kDevicesKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

// Fast lists: the once list without pauses, the cyclic list every millisecond.
void WriteLists(const std::string& device) {
    const std::string once = kDevicesKey + device + "\\once";
    const std::string cyclic = kDevicesKey + device + "\\cyclic";
    config::CreateKey(once);
    config::SetDword(once, "delay", 0);
    config::CreateKey(cyclic);
    config::SetDword(cyclic, "delay", 1);
    for (int i = 0; i < 4; ++i) {
        for (const std::string& list : {once, cyclic}) {
            const std::string message = list + "\\msg" + std::to_string(i);
            config::CreateKey(message);
            // For i = 2 the once list gets 0x120 and the cyclic list 0x128, so no two messages
            // share an id.
            config::SetDword(message, "id", uint32_t(0x100 + 0x10 * i + (list == once ? 0 : 8)));
            config::SetDword(message, "len", 4);
            config::SetDword(message, "data0", uint32_t(i));
            config::SetDword(message, "delay", uint32_t(i % 2));
            config::SetDword(message, "ext", uint32_t(i == 3));
        }
    }
}

struct Slot;

// A device whose hooks act on it. Application threads hold the slot's gate
// shared while they call it; destruction holds it exclusively, and a hook
// destroys its device only when it gets the gate without waiting.
class ChaosFacade : public CCANDevice {
public:
    ChaosFacade(Slot& slot, const std::string& name, Counters& counters, uint32_t seed)
        : CCANDevice(const_cast<char*>(name.c_str())), slot_(slot), counters_(counters), seed_(seed) {}
    // Stopping here, while the derived part still exists, matters because virtual calls made after
    // this body reach the base class's hooks instead.
    ~ChaosFacade() override { StopDevice(); }

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest*) override {
        counters_.Add("demo.hook.errors");
        return -14;
    }

private:
    bool DestroySelf();
    Slot& slot_;
    Counters& counters_;
    uint32_t seed_;
};

struct Slot {
    std::string name;
    std::shared_mutex gate;
    ChaosFacade* device = nullptr;   // changed under the exclusive gate
};

// Both are per thread, so a hook running on one thread does not silence hooks on another.
// hookRandom is seeded by the first device whose hook needs it on that thread and then serves the
// other devices there too.
thread_local int hookDepth = 0;
thread_local std::unique_ptr<Random> hookRandom;

long ChaosFacade::OnMessage(CCANRequest* request) {
    counters_.Add(request->direction == 2 ? "demo.frames.echoed" : "demo.frames.received");
    if (hookDepth > 0) return -14;   // an echo of a hook's own Send: no deeper
    if (!hookRandom) {
        const auto stream = uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        hookRandom = std::make_unique<Random>(seed_, stream);
    }
    Random& random = *hookRandom;
    ++hookDepth;
    const uint32_t draw = random.Below(1024);
    // Of the 1024 values, 64 lead to BusOn, 8 to BusOff, 24 to a rule, 8 to a send and 2 to an
    // attempt at deletion; the other 918 do nothing.
    if (draw < 64) {
        BusOn(0, 0);
        counters_.Add("demo.hook.busOn");
    } else if (draw < 72) {
        BusOff();
        counters_.Add("demo.hook.busOff");
    } else if (draw < 96) {
        SetFilterRule(0x100 + random.Below(64), 0x100 + random.Below(64), const_cast<char*>("hook"), 0, random.Below(2));
        counters_.Add("demo.hook.rule");
    } else if (draw < 104) {
        unsigned char data[4] = {1, 2, 3, 4};
        Send(0x7F0, 4, data);
        counters_.Add("demo.hook.send");
    } else if (draw < 106 && DestroySelf()) {
        // Only the thread-local depth may be touched now, since the members went with the object.
        --hookDepth;
        return -14;   // this object is gone
    }
    --hookDepth;
    return -14;
}

bool ChaosFacade::DestroySelf() {
    // Waiting here could block forever against a thread that holds the gate until this hook ends,
    // so a busy gate just means no deletion.
    std::unique_lock<std::shared_mutex> held(slot_.gate, std::try_to_lock);
    if (!held.owns_lock() || slot_.device != this) return false;
    // The slot is emptied and the event counted before the delete, because both are reached
    // through members of this object.
    slot_.device = nullptr;
    counters_.Add("demo.hook.destroy");
    delete this;   // the gate is the slot's: it outlives this object
    return true;
}

}  // namespace

struct DemoChaos::Impl {
    Impl(const Options& options, Counters& counters) : options(options), counters(counters) {
        for (int i = 0; i < options.demos; ++i) {
            // Slots live behind pointers because a shared_mutex cannot be moved and each device
            // keeps a reference to its slot.
            slots.push_back(std::make_unique<Slot>());
            slots.back()->name = "demo" + std::to_string(i);
        }
    }
    void ThreadLoop(StopFlag& stop, uint32_t stream);
    void Operate(Slot& slot, Random& random);
    void Recreate(Slot& slot, Random& random);

    const Options& options;
    Counters& counters;
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::thread> threads;
};

// Toggles the slot: an existing device is deleted and the slot left empty, an empty slot gets a
// new device. A deleted device is therefore replaced only when a later call picks the same slot.
void DemoChaos::Impl::Recreate(Slot& slot, Random& random) {
    std::unique_lock<std::shared_mutex> held(slot.gate);
    if (slot.device) {
        delete slot.device;
        slot.device = nullptr;
        counters.Add("demo.op.destroy");
        return;
    }
    slot.device = new ChaosFacade(slot, slot.name, counters, options.seed + random.Below(1000));
    counters.Add("demo.op.create");
}

void DemoChaos::Impl::Operate(Slot& slot, Random& random) {
    std::shared_lock<std::shared_mutex> held(slot.gate);
    CCANDevice* device = slot.device;
    if (!device) return;
    // The order must match the case numbers below; index 12, "autobaud", lands in the default
    // branch.
    static const char* const kNames[] = {"setup",  "busOn", "busOff", "ruleStd", "ruleExt", "deleteRule",
                                         "mask",   "send",  "status", "quota",   "reset",   "info",
                                         "autobaud"};
    const uint32_t op = random.Below(std::size(kNames));
    // Bounds run from 0x100 to at most 0x15F + 23 = 0x176, a span that takes in the list ids 0x100
    // to 0x138.
    const uint32_t lower = 0x100 + random.Below(96), upper = lower + random.Below(24);
    switch (op) {
    case 0: device->Setup(random.OneIn(2) ? QBX_SETUP_ECHO : 0); break;
    case 1: device->BusOn(500, 0); break;
    case 2: device->BusOff(); break;
    case 3: device->SetFilterRule(lower, upper, const_cast<char*>("app"), 0, 0); break;
    case 4: device->SetFilterRule(lower, upper, const_cast<char*>("app"), 0, 1); break;
    case 5: device->DeleteFilterRule(lower, upper, random.Below(2)); break;
    case 6: device->SetDefaultFilterMask(uint8_t(random.Below(2))); break;
    case 7: {
        unsigned char data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
        device->Send(long(0x200 + random.Below(16)), char(random.Below(9)), data);
        break;
    }
    case 8: {
        __deviceStatus status{};
        device->GetDeviceStatus(&status);
        break;
    }
    case 9: device->SetDeviceBErrQuota(uint8_t(random.Below(8))); break;
    case 10: device->Reset(); break;
    case 11: {
        __deviceInfo info{};
        device->GetDeviceInfo(&info);
        break;
    }
    default:
        device->AddAutoBaudItem(500, 1, 0);
        device->DeleteAutoBaudItems();
        break;
    }
    counters.Add(std::string("demo.op.") + kNames[op]);
}

void DemoChaos::Impl::ThreadLoop(StopFlag& stop, uint32_t stream) {
    Random random(options.seed, stream);
    while (!stop.IsSet()) {
        // Below needs a bound above 0, which ParseOptions ensures by refusing fewer than one
        // device.
        Slot& slot = *slots[random.Below(uint32_t(slots.size()))];
        if (random.OneIn(200)) {
            Recreate(slot, random);
        } else {
            Operate(slot, random);
        }
        if (random.OneIn(64)) stop.WaitFor(std::chrono::milliseconds(1));
    }
}

DemoChaos::DemoChaos(const Options& options, Counters& counters)
    : impl_(std::make_unique<Impl>(options, counters)) {}

DemoChaos::~DemoChaos() { Finish(); }

void DemoChaos::Start(StopFlag& stop) {
    for (const auto& slot : impl_->slots) WriteLists(slot->name);
    Random random(impl_->options.seed, 7);
    for (const auto& slot : impl_->slots) impl_->Recreate(*slot, random);
    for (int t = 0; t < impl_->options.threads; ++t) {
        impl_->threads.emplace_back([this, &stop, t] { impl_->ThreadLoop(stop, 100 + uint32_t(t)); });
    }
}

void DemoChaos::Finish() {
    // Joining comes first so that no thread can refill a slot once it is emptied. A second call
    // finds no threads and null devices, and deleting null does nothing.
    for (std::thread& thread : impl_->threads) {
        if (thread.joinable()) thread.join();
    }
    impl_->threads.clear();
    for (const auto& slot : impl_->slots) {
        std::unique_lock<std::shared_mutex> held(slot->gate);
        delete slot->device;
        slot->device = nullptr;
    }
}

}  // namespace qbx::soak
