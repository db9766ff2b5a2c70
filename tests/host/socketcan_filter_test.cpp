// One table of filter rule sets run against the emulated PeliCAN board,
// against the board side over SocketCAN (vcan1) and against the CAN interface
// itself (socketcan_vcan1, the kernel's filters): the same frames pass. Rule
// sets the kernel's CAN filters express, and one with more blocks than they
// take (filtered in user space), give the same result either way.
#include <gtest/gtest.h>

#include <qbxl2/result_codes.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "host/socketcan_peer.h"
#include "pcan_board.h"
#include "support/frames.h"
#include "support/recording_facade.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::test {
namespace {

constexpr uint32_t kCloser = 0x1FFFFFF0;   // extended: passes every rule set
constexpr uint16_t kMacro500k = 0x1C00;

struct Rule {
    uint32_t lower, upper;
};

struct FilterRow {
    const char* name;
    unsigned char defaultMask;
    std::vector<Rule> rules;
};

// Identifiers around every bound the rows use, and a spread over the range.
std::vector<uint32_t> Probes() {
    std::set<uint32_t> ids = {0, 1, 0x7FE, 0x7FF};
    for (uint32_t id = 0; id < 0x800; id += 0x3B) ids.insert(id);
    for (uint32_t bound : {0x100u, 0x200u, 0x101u, 0x104u, 0x300u, 0x380u, 0x700u}) {
        ids.insert(bound - 1);
        ids.insert(bound);
        ids.insert(bound + 1);
    }
    return {ids.begin(), ids.end()};
}

using Sender = std::function<bool(const emu::CanFrame&)>;

// The standard identifiers that reach the application through `device`
// with the row's rules, the probes sent by `send`.
std::vector<uint32_t> Passing(const char* device, const FilterRow& row, const Sender& send) {
    auto recorder = std::make_shared<Recorder>();
    RecordingFacade facade(device, recorder);
    EXPECT_EQ(facade.Setup(0), QBX_OK);
    facade.SetDefaultFilterMask(row.defaultMask);
    for (const Rule& r : row.rules) {
        char name[] = "rule";
        facade.SetFilterRule(r.lower, r.upper, name, row.defaultMask ? 0 : 1, 0);
    }
    EXPECT_EQ(facade.BusOn(500, 0), QBX_OK);
    EXPECT_TRUE(recorder->WaitUntil([&](const Recorder&) { return BusUnavailable(facade) == 0; }));
    for (uint32_t id : Probes()) EXPECT_TRUE(send(MakeFrame(id, {uint8_t(id)})));
    EXPECT_TRUE(send(MakeFrame(kCloser, {}, true)));
    EXPECT_TRUE(recorder->WaitUntil([](const Recorder& r) {
        for (const FrameSeen& f : r.FramesLocked()) {
            if (f.id == kCloser) return true;
        }
        return false;
    }));
    std::vector<uint32_t> ids;
    for (const FrameSeen& f : recorder->Frames()) {
        if (!f.ext) ids.push_back(f.id);
    }
    return ids;
}

std::vector<uint32_t> ThroughEmulatedBoard(const FilterRow& row) {
    auto bus = emu::VirtualBus::Get("socketcan_filter_bus");
    emu::PcanBoard board("mpcan_filter_emulated", bus);
    EXPECT_EQ(board.Register(), 0);
    emu::TestNode peer(bus, kMacro500k);
    return Passing("mpcan_filter_emulated", row, [&](const emu::CanFrame& f) { return peer.Send(f); });
}

std::vector<uint32_t> ThroughSocketCan(const FilterRow& row, const char* device = "mpcan_vcan1") {
    SocketCanPeer peer("vcan1");
    return Passing(device, row, [&](const emu::CanFrame& f) {
        return peer.SendFrame(f.id, std::vector<uint8_t>(f.data, f.data + f.dlc), f.ext, f.rtr);
    });
}

class FilterTable : public ::testing::TestWithParam<FilterRow> {};

TEST_P(FilterTable, TheSocketCanBoardPassesWhatTheEmulatedBoardPasses) {
    QBX_REQUIRE_SOCKETCAN("vcan1");
    const std::vector<uint32_t> emulated = ThroughEmulatedBoard(GetParam());
    const std::vector<uint32_t> socketcan = ThroughSocketCan(GetParam());
    EXPECT_EQ(socketcan, emulated);
    EXPECT_FALSE(emulated.empty() && GetParam().defaultMask == 1) << "nothing passed at all";
}

TEST_P(FilterTable, TheCanInterfacePassesWhatTheEmulatedBoardPasses) {
    QBX_REQUIRE_SOCKETCAN("vcan1");
    const std::vector<uint32_t> emulated = ThroughEmulatedBoard(GetParam());
    const std::vector<uint32_t> native = ThroughSocketCan(GetParam(), "socketcan_vcan1");
    EXPECT_EQ(native, emulated);
}

std::vector<Rule> ScatteredIds() {
    std::vector<Rule> rules;
    for (uint32_t id = 0x400; id < 0x600; id += 4) rules.push_back({id, id + 1});   // 128 blocks
    return rules;
}

INSTANTIATE_TEST_SUITE_P(
    RuleSets, FilterTable,
    ::testing::Values(FilterRow{"NoRules", 1, {}},
                      FilterRow{"OneRangeKeptOut", 1, {{0x100, 0x200}}},
                      FilterRow{"OnlyOneRangePasses", 0, {{0x100, 0x200}}},
                      FilterRow{"UnalignedRangesPass", 0, {{0x101, 0x104}, {0x300, 0x380}}},
                      FilterRow{"OverlappingRangesKeptOut", 1, {{0x100, 0x300}, {0x200, 0x700}}},
                      FilterRow{"NothingPasses", 0, {}},
                      FilterRow{"TooManyBlocksForTheKernel", 0, ScatteredIds()}),
    [](const ::testing::TestParamInfo<FilterRow>& info) { return info.param.name; });

}  // namespace
}  // namespace qbx::test
