#ifndef QBX_TESTS_DRIVERS_FCAN_FCAN_TEST_SUPPORT_H
#define QBX_TESTS_DRIVERS_FCAN_FCAN_TEST_SUPPORT_H

// Shared pieces of the FullCAN tests: unique names, an emulated FullCAN board
// registered on its own virtual bus with a peer node at the board's rate, and
// the blocks the board logged.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fcan_board.h"
#include "support/deadline.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::test {

constexpr uint16_t kMacro500k = 0x1C00;

using Block = std::array<uint8_t, fcan::kBlockSize>;

// The first 16 bytes of a logged request: the block as it came in.
inline Block BlockOf(const emu::RequestLogEntry& entry) {
    Block block{};
    std::copy_n(entry.bytes.begin(), block.size(), block.begin());
    return block;
}

// Names outside the enumeration's pattern (prefix, board digit, channel digit).
inline std::string UniqueFcanName(const char* stem) {
    static std::atomic<int> counter{0};
    return std::string("fcan_") + stem + "_" + std::to_string(counter.fetch_add(1));
}

// A registered board on a bus of its own, and a peer at 500 kbit/s that
// receives what the board sends.
struct FcanBoardOnBus {
    explicit FcanBoardOnBus(const char* stem, emu::FcanBoardConfig config = {})
        : name(UniqueFcanName(stem)),
          bus(emu::VirtualBus::Get(name + "_bus")),
          board(std::make_unique<emu::FcanBoard>(name, bus, config)),
          peer(std::make_unique<emu::TestNode>(bus, kMacro500k)) {
        EXPECT_EQ(board->Register(), 0);
    }
    ~FcanBoardOnBus() {
        peer.reset();
        board.reset();
    }

    // The blocks of the logged requests, refused ones included.
    std::vector<Block> Blocks() const {
        std::vector<Block> out;
        for (const emu::RequestLogEntry& e : board->Faults().Log()) out.push_back(BlockOf(e));
        return out;
    }

    std::string name;
    std::shared_ptr<emu::VirtualBus> bus;
    std::unique_ptr<emu::FcanBoard> board;
    std::unique_ptr<emu::TestNode> peer;
};

}  // namespace qbx::test

#endif
