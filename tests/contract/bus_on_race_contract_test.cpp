// Several application threads switch one device's bus on and off, send and
// query its status and information at the same time (run under
// ThreadSanitizer, this finds fields written without the library's atomic
// access). Every bit rate the device reports is one that a BusOn asked for,
// and rules changed on several threads at once stay whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "contract/contract_fixture.h"

namespace contract {
namespace {

#if defined(_WIN32)
using RaceKinds = ::testing::Types<PcanKind, DpmKind>;
#else
using RaceKinds = ::testing::Types<PcanKind, UsbKind, DpmKind>;
#endif

constexpr int kThreads = 4;
constexpr int kPasses = 12;
constexpr uint16_t kMacro500k = 0x1C00;

template <class Kind>
class ConcurrentBusOn : public ContractTest<Kind> {};
TYPED_TEST_SUITE(ConcurrentBusOn, RaceKinds, KindNames);

TYPED_TEST(ConcurrentBusOn, ThreadsSwitchingTheBusLeaveAReportedRateThatWasAskedFor) {
    ASSERT_NO_FATAL_FAILURE(this->Start(TypeParam::kAllFramesSetupFlags));
    RecordingFacade& facade = *this->facade_;
    std::vector<std::thread> threads;
    std::vector<int> foreignRates(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&facade, &foreignRates, t] {
            uint8_t data[2] = {0x5A, static_cast<uint8_t>(t)};
            for (int pass = 0; pass < kPasses; ++pass) {
                // By kbit/s (kept as the rate) or by macro (the rate becomes 0).
                if ((pass + t) % 2 == 0) {
                    facade.BusOn(500, 0);
                } else {
                    facade.BusOn(kMacro500k, 1);
                }
                facade.Send(0x300 + t, 2, data);
                __deviceStatus status{};
                facade.GetDeviceStatus(&status);
                __deviceInfo info{};
                if (facade.GetDeviceInfo(&info) == QBX_OK && info.bitRate != 500 && info.bitRate != 0) {
                    ++foreignRates[t];
                }
                if (pass % 4 == 3) facade.BusOff();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(foreignRates[t], 0) << "thread " << t;

    ASSERT_EQ(facade.BusOn(250, 0), QBX_OK);
    __deviceInfo info{};
    ASSERT_EQ(facade.GetDeviceInfo(&info), QBX_OK);
    EXPECT_EQ(info.bitRate, 250);
    ASSERT_EQ(facade.BusOn(kMacro500k, 1), QBX_OK);
    ASSERT_EQ(facade.GetDeviceInfo(&info), QBX_OK);
    EXPECT_EQ(info.bitRate, 0);
}

// Threads that change the standard rules at once, each in a range of its own:
// every change loads the whole list into the board while the others change
// it. Each thread ends with one rule of its own listed.
TYPED_TEST(ConcurrentBusOn, ThreadsChangingRulesAtOnceEachKeepTheirLastRule) {
    ASSERT_NO_FATAL_FAILURE(this->Start(TypeParam::kAllFramesSetupFlags));
    RecordingFacade& facade = *this->facade_;
    constexpr unsigned long kRangeBase = 0x600;
    constexpr unsigned long kRangeWidth = 0x20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&facade, t] {
            const unsigned long lower = kRangeBase + kRangeWidth * unsigned(t);
            for (int pass = 0; pass < kPasses; ++pass) {
                facade.SetFilterRule(lower + pass % 4, lower + 8, const_cast<char*>("race"), 0, 0);
                facade.DeleteFilterRule(lower + pass % 4, lower + 8, 0);
                if (pass % 3 == 0) facade.SetDefaultFilterMask(1);
            }
            facade.SetFilterRule(lower, lower + 8, const_cast<char*>("race"), 0, 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<unsigned long> lowers;
    for (CRule* rule = facade.GetFirstFilterRule(0); rule; rule = facade.GetNextFilterRule(rule, 0)) {
        lowers.push_back(static_cast<unsigned long>(rule->lower));
    }
    ASSERT_EQ(lowers.size(), size_t(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(std::find(lowers.begin(), lowers.end(), kRangeBase + kRangeWidth * unsigned(t)), lowers.end())
            << "thread " << t;
    }
}

}  // namespace
}  // namespace contract
