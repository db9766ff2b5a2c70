// Per-thread values: each thread sees its own, and when a thread ends the
// slot's cleanup runs on that thread with the value as it was set, for
// threads of the platform layer and std::thread alike.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace os = qbx::os;

namespace {

// Every word of a fresh Value holds this, so CleanUp can tell whether the memory it is handed is
// still as the thread left it.
constexpr uint64_t kPattern = 0x5152535455565758ull;

// The default initializer of owner runs on the constructing thread, so a Value must be created on
// the thread that sets it for CleanUp to count it as intact.
struct Value {
    uint64_t pattern[4] = {kPattern, kPattern, kPattern, kPattern};
    std::thread::id owner = std::this_thread::get_id();
};

// Process-wide counters, atomic because several threads can be in CleanUp at once. SetUp zeroes
// them, and exact totals hold only after the threads are joined.
std::atomic<int> cleanedUp{0};
std::atomic<int> cleanedUpIntact{0};
std::atomic<int> endingThreadSawNull{0};
std::atomic<int> endingThreadWasRefused{0};

// Declared ahead because CleanUp needs the slot while making the slot needs the address of
// CleanUp.
int Slot();

void CleanUp(void* raw) {
    auto* value = static_cast<Value*>(raw);
    bool intact = value->owner == std::this_thread::get_id();
    for (uint64_t word : value->pattern) intact = intact && word == kPattern;
    if (intact) ++cleanedUpIntact;
    // The slot must already read null here: the value is reachable only through `raw` during its
    // own cleanup.
    if (os::ThreadValue(Slot()) == nullptr) ++endingThreadSawNull;
    // Static, so the address offered to the slot needs no freeing when the set is refused.
    static Value another;
    if (!os::SetThreadValue(Slot(), &another)) ++endingThreadWasRefused;
    delete value;
    ++cleanedUp;
}

int Slot() {
    // The first call makes the slot, and the language makes racing first calls wait for it, so all
    // threads and tests share one slot.
    static const int slot = os::MakeThreadSlot(&CleanUp);
    return slot;
}

// Sets a value, checks it reads back, and ends.
long SetAndEnd(void* mismatches) {
    // Once set, the value belongs to the slot: CleanUp deletes it as the thread ends, so the
    // success path must not.
    auto* value = new Value;
    if (!os::SetThreadValue(Slot(), value) || os::ThreadValue(Slot()) != value) {
        ++*static_cast<std::atomic<int>*>(mismatches);
        delete value;
    }
    return 0;
}

class ThreadValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Slot(), os::kNoThreadSlot);
        cleanedUp = cleanedUpIntact = endingThreadSawNull = endingThreadWasRefused = 0;
    }
    void ExpectCleanups(int threads) {
        EXPECT_EQ(mismatches_.load(), 0);
        EXPECT_EQ(cleanedUp.load(), threads);
        EXPECT_EQ(cleanedUpIntact.load(), threads) << "each on its own thread, with its value untouched";
        EXPECT_EQ(endingThreadSawNull.load(), threads);
        EXPECT_EQ(endingThreadWasRefused.load(), threads);
    }
    // Threads write here through a pointer, so they must be joined before the fixture is
    // destroyed.
    std::atomic<int> mismatches_{0};
};

TEST_F(ThreadValues, CleanupRunsOnEachEndingPlatformThread) {
    constexpr int kRounds = 25, kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        os::Handle threads[kThreads];
        for (os::Handle& thread : threads) {
            thread = os::StartThread(&SetAndEnd, &mismatches_);
            ASSERT_NE(thread, os::kNoHandle);
        }
        for (os::Handle thread : threads) {
            EXPECT_TRUE(os::JoinThread(thread));
            os::CloseHandle(thread);
        }
    }
    // 25 rounds of 8 threads give 200 cleanups, all finished because each thread was joined.
    ExpectCleanups(kRounds * kThreads);
}

TEST_F(ThreadValues, CleanupRunsOnEachEndingStdThread) {
    constexpr int kThreads = 64;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { SetAndEnd(&mismatches_); });
    for (std::thread& thread : threads) thread.join();
    ExpectCleanups(kThreads);
}

TEST_F(ThreadValues, EachThreadSeesOnlyItsOwnValue) {
    Value mine;
    ASSERT_TRUE(os::SetThreadValue(Slot(), &mine));
    // Starts non-null, so a null afterwards proves that the other thread really read an empty
    // slot.
    void* seenThere = &mine;
    std::thread([&] { seenThere = os::ThreadValue(Slot()); }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(os::ThreadValue(Slot()), &mine);
    // `mine` lives on the stack, so the slot must be emptied before the test returns; otherwise
    // CleanUp would later be handed a dead object and delete it.
    ASSERT_TRUE(os::SetThreadValue(Slot(), nullptr));
    EXPECT_EQ(os::ThreadValue(Slot()), nullptr);
    EXPECT_EQ(cleanedUp.load(), 0) << "a thread that ends without a value calls no cleanup";
}

TEST(ThreadValueSlots, UnknownSlotsAreRefused) {
    int value = 0;
    // The maximum itself is among the refused values, so valid slots lie below it.
    for (int slot : {os::kNoThreadSlot, os::kMaxThreadSlots, os::kMaxThreadSlots + 1}) {
        EXPECT_FALSE(os::SetThreadValue(slot, &value)) << slot;
        EXPECT_EQ(os::ThreadValue(slot), nullptr) << slot;
    }
}

}  // namespace
