// The simulated device's rig. It writes the frame lists into the in-memory
// configuration store, an internal interface: the shared-library build of the
// contract suite runs without this kind.
#include "contract/contract_kinds.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/config_store.h"

namespace contract {
namespace {

const std::string kDevicesKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

void ResetStore() { qbx::config::InstallStore(qbx::config::Store()); }

}  // namespace

// ---- DemoKind ---------------------------------------------------------------

DemoKind::DemoKind() { ResetStore(); }

DemoKind::~DemoKind() { ResetStore(); }

void DemoKind::ArrangeOnce(const Frames& frames) { WriteList("once", kOnceDelayMs, frames); }

void DemoKind::ArrangeStream(const Frames& frames) { WriteList("cyclic", kCyclePeriodMs, frames); }

// "<device>\<list>" with its delay and one "msg<i>" key per frame.
void DemoKind::WriteList(const char* list, uint32_t delay, const Frames& frames) {
    const std::string listKey = kDevicesKey + DeviceName() + "\\" + list;
    ASSERT_TRUE(qbx::config::SetDword(listKey, "delay", delay));
    for (size_t i = 0; i < frames.size(); ++i) {
        const qbx::emu::CanFrame& f = frames[i];
        const std::string key = listKey + "\\msg" + std::to_string(i);
        ASSERT_TRUE(qbx::config::SetDword(key, "id", f.id));
        ASSERT_TRUE(qbx::config::SetDword(key, "len", f.dlc));
        ASSERT_TRUE(qbx::config::SetDword(key, "rtr", f.rtr ? 1 : 0));
        ASSERT_TRUE(qbx::config::SetDword(key, "ext", f.ext ? 1 : 0));
        for (unsigned j = 0; j < f.dlc && j < sizeof f.data; ++j) {
            ASSERT_TRUE(qbx::config::SetDword(key, "data" + std::to_string(j), f.data[j]));
        }
    }
}

}  // namespace contract
