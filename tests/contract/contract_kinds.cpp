#include "contract/contract_kinds.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/config_store.h"

namespace contract {
namespace {

const std::string kDevicesKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

void ResetStore() { qbx::config::InstallStore(qbx::config::Store()); }

// How long the feeder waits between two rounds of the stream.
constexpr std::chrono::milliseconds kFeedPause{2};

}  // namespace

qbx::emu::CanFrame MakeFrame(uint32_t id, std::vector<uint8_t> data, bool ext, bool rtr, int dlc) {
    qbx::emu::CanFrame frame;
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    const size_t n = std::min<size_t>(data.size(), sizeof frame.data);
    std::copy(data.begin(), data.begin() + n, frame.data);
    frame.dlc = uint8_t(dlc >= 0 ? dlc : int(n));
    return frame;
}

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

// ---- PcanKind ---------------------------------------------------------------

PcanKind::PcanKind()
    : bus_(qbx::emu::VirtualBus::Get("contract_pcan_bus")),
      board_(std::make_unique<qbx::emu::PcanBoard>("mpcan_00", bus_)),
      peer_(std::make_unique<qbx::emu::TestNode>(bus_, kMacro500k)) {
    EXPECT_EQ(board_->Register(), 0);
}

PcanKind::~PcanKind() {
    StopStream();
    EXPECT_EQ(board_->Unregister(), 0);
    peer_.reset();
    board_.reset();
}

void PcanKind::Deliver() {
    for (const qbx::emu::CanFrame& frame : once_) EXPECT_TRUE(peer_->Send(frame));
    if (!stream_.empty() && !feeder_.joinable()) feeder_ = std::thread([this] { Feed(); });
}

// Sends the stream round after round until StopStream.
void PcanKind::Feed() {
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stop_) {
        lock.unlock();
        for (const qbx::emu::CanFrame& frame : stream_) peer_->Send(frame);
        lock.lock();
        stopChanged_.wait_for(lock, kFeedPause, [this] { return stop_; });
    }
}

void PcanKind::StopStream() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stop_ = true;
    }
    stopChanged_.notify_all();
    if (feeder_.joinable()) feeder_.join();
}

bool PcanKind::CauseBusError() { return board_->InjectBusError(kInjectedEcc); }

bool PcanKind::WaitForBusFrames(size_t count, std::chrono::milliseconds timeout) {
    return peer_->WaitForFrames(count, timeout);
}

// ---- DpmKind ------------------------------------------------------------------

DpmKind::DpmKind()
    : bus_(qbx::emu::VirtualBus::Get("contract_dpm_bus")),
      board_(std::make_unique<qbx::emu::DpmBoard>("dpm_00", bus_)),
      peer_(std::make_unique<BusPeer>(bus_, kMacro500k)) {
    EXPECT_EQ(board_->Register(), 0);
}

DpmKind::~DpmKind() {
    peer_->StopStream();
    EXPECT_EQ(board_->Unregister(), 0);
    peer_.reset();
    board_.reset();
}

}  // namespace contract
