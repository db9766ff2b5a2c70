// Automatic bit-rate detection run by the board, acceptance ranges and the
// bus-error quota.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"
#include "support/recording_facade.h"
#include "test_node.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

// These are values of an item's status, which differ from the status in a report. A report with
// status 1 announces a try, 3 a detected rate and 2, with macro 0, a run that ended without
// result, while an item with status 2 is one candidate whose rate was not found.
constexpr int kItemTrying = 1, kItemNotDetected = 2, kItemDetected = 3, kItemSkipped = 4;

// Traffic at 250 kbit/s from another node until the test ends.
class Talker {
public:
    // The thread uses every other member, so it starts in the constructor body and thread_ is
    // declared last: by then the node, the mutex and the flag exist.
    explicit Talker(std::shared_ptr<emu::VirtualBus> bus) : node_(bus, kMacro250k) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                // The lock is dropped while sending, so the destructor can set the flag without
                // waiting for a frame to go out.
                lock.unlock();
                emu::CanFrame f;
                f.id = 0x321;
                f.dlc = 1;
                node_.Send(f);
                lock.lock();
                // Sends about every 3 ms. The predicate ends the pause early once the flag is set,
                // and the lock is held again when the loop tests it.
                changed_.wait_for(lock, std::chrono::milliseconds(3), [this] { return stop_; });
            }
        });
    }
    ~Talker() {
        {
            // The flag changes under the mutex; otherwise the notification could fall between the
            // thread's test and its wait, and be missed. The join must come before the members are
            // destroyed.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    emu::TestNode& Node() { return node_; }

private:
    emu::TestNode node_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

// Each test starts with three candidates in the order 125, 250 and 500 kbit/s, with two tries
// each. The expected reports and the indices passed to Item() depend on that order.
class MavixDetection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(device_.Setup(0), QBX_OK);
        ASSERT_EQ(device_.AddAutoBaudItem(125, 2, 20, 0), QBX_OK);
        ASSERT_EQ(device_.AddAutoBaudItem(250, 2, 20, 0), QBX_OK);
        ASSERT_EQ(device_.AddAutoBaudItem(500, 2, 20, 0), QBX_OK);
    }
    // Walks n steps from the head and gives null when the list is shorter. The tests dereference
    // the result directly, so n must stay below the number of items added.
    CAutoBaudItem* Item(int n) {
        CQBXObject* o = device_.GetAutoBaudHeadItem();
        while (n-- > 0 && o) o = device_.GetAutoBaudNextItem(o);
        return static_cast<CAutoBaudItem*>(o);
    }
    // Both sides are asked because they can disagree: StopAutoDetection clears the driver's flag
    // while the board goes on trying.
    bool RunEnded() {
        return Eventually([&] { return Load(device_.autoDetectionRunning) == 0 && !rig_.board->Detecting(); });
    }

    // Declared before the device, so the device is destroyed first, while its board still exists.
    DpmBoardOnBus rig_{"detect"};
    TestMavixDevice device_{rig_.name};
};

TEST_F(MavixDetection, AnActiveRunFindsTheRateAtWhichAnotherNodeAcknowledges) {
    emu::TestNode peer(rig_.bus, kMacro250k);
    rig_.board->ClearLogs();
    ASSERT_EQ(device_.RunActiveAutoDetection(), QBX_OK);
    // The second call comes while the first run is still busy, and must be refused without
    // disturbing it: the single command counted below belongs to the first call.
    EXPECT_EQ(device_.RunActiveAutoDetection(), QBX_E_DETECTION_RUNNING);
    ASSERT_TRUE(device_.Log().WaitForAutoBauds(4));
    // The items are plain fields that change during a run, so they are read only after it has
    // ended.
    ASSERT_TRUE(RunEnded());

    const std::vector<AutoBaudSeen> seen = device_.Log().AutoBauds();
    ASSERT_EQ(seen.size(), 4u);
    // 125 kbit/s twice without acknowledge, then 250 kbit/s at once.
    const AutoBaudSeen want[] = {{kMacro125k, 1}, {kMacro125k, 1}, {kMacro250k, 1}, {kMacro250k, 3}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].macro, want[i].macro) << i;
        EXPECT_EQ(seen[i].status, want[i].status) << i;
    }
    // The first item used both tries, 2 - 2 = 0. The second was acknowledged at its first try, 2 -
    // 1 = 1, and the third was never tried and keeps 2.
    EXPECT_EQ(Item(0)->status, kItemNotDetected);
    EXPECT_EQ(Item(0)->triesLeft, 0);
    EXPECT_EQ(Item(1)->status, kItemDetected);
    EXPECT_EQ(Item(1)->triesLeft, 1);
    EXPECT_EQ(Item(2)->status, kItemSkipped);
    EXPECT_EQ(Item(2)->triesLeft, 2);
    // The peer saw the probe frame once at its own rate, and bus errors before.
    ASSERT_TRUE(peer.WaitForFrames(1, kWait));
    EXPECT_EQ(peer.Frames()[0].id, 0x7FFu);
    EXPECT_EQ(peer.Frames()[0].data[7], 0xFF);
    // One bus error for each of the two tries at 125 kbit/s, which a node at 250 kbit/s cannot
    // read.
    EXPECT_EQ(peer.BusErrorCount(), 2u);

    const std::vector<Message> sent = rig_.board->MessagesFromHost();
    ASSERT_EQ(sent.size(), 1u);
    // Three candidates of six bytes each give 16 + 18 + 2 = 36, the value in the length bytes of
    // the head below.
    EXPECT_EQ(MessageLength(sent[0]), 16 + 3 * 6 + 2);
    EXPECT_EQ(HeadOf(sent[0], 8), (Bytes{0x48, 0, 36, 0, kDetectionGuard0, kDetectionGuard1, 0x80, 0x08}));
}

TEST_F(MavixDetection, APassiveRunFindsTheRateWithTrafficWithoutErrors) {
    Talker talker(rig_.bus);
    ASSERT_EQ(device_.RunPassiveAutoDetection(), QBX_OK);
    ASSERT_TRUE(device_.Log().WaitForAutoBauds(3));
    ASSERT_TRUE(RunEnded());
    const std::vector<AutoBaudSeen> seen = device_.Log().AutoBauds();
    ASSERT_EQ(seen.size(), 3u);
    const AutoBaudSeen want[] = {{kMacro125k, 1}, {kMacro250k, 1}, {kMacro250k, 3}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].macro, want[i].macro) << i;
        EXPECT_EQ(seen[i].status, want[i].status) << i;
    }
    EXPECT_EQ(Item(0)->status, kItemNotDetected);
    // Unlike in the active run, the wrong rate is given up after one try when there is traffic, so
    // one of its two tries is left.
    EXPECT_EQ(Item(0)->triesLeft, 1);
    EXPECT_EQ(Item(1)->status, kItemDetected);
    EXPECT_EQ(Item(1)->triesLeft, 1);
    EXPECT_EQ(Item(2)->status, kItemSkipped);
    EXPECT_TRUE(device_.Frames().empty()) << "no frames pass while the board listens for the rate";
    EXPECT_EQ(talker.Node().BusErrorCount(), 0u) << "a listening node disturbs nobody";
}

TEST_F(MavixDetection, ARunWithoutTrafficEndsWithoutResult) {
    ASSERT_EQ(device_.RunPassiveAutoDetection(), QBX_OK);
    ASSERT_TRUE(device_.Log().WaitForAutoBauds(4));
    ASSERT_TRUE(RunEnded());
    const std::vector<AutoBaudSeen> seen = device_.Log().AutoBauds();
    // The number of reports is not checked, only the last one, which is why the run must have
    // ended before the log is read.
    EXPECT_EQ(seen.back().macro, 0);
    EXPECT_EQ(seen.back().status, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Item(i)->status, kItemNotDetected) << i;
}

TEST_F(MavixDetection, StopAutoDetectionSendsNothingAndLaterReportsStillCount) {
    ASSERT_EQ(device_.DeleteAutoBaudItems(), QBX_OK);
    // With a single candidate the first report is the try and the second the result. The window
    // must outlast the checks up to the frame sent below, or the run would end without result.
    ASSERT_EQ(device_.AddAutoBaudItem(250, 1, 3000, 0), QBX_OK);   // a long window
    emu::TestNode silent(rig_.bus, kMacro500k);
    ASSERT_EQ(device_.RunPassiveAutoDetection(), QBX_OK);
    ASSERT_TRUE(device_.Log().WaitForAutoBauds(1));   // the board tries 250 kbit/s
    // Drops the detection command from the log, so anything found there afterwards would come from
    // the stop call.
    rig_.board->ClearLogs();
    EXPECT_EQ(device_.StopAutoDetection(), QBX_OK);
    EXPECT_EQ(Load(device_.autoDetectionRunning), 0);
    EXPECT_TRUE(rig_.board->MessagesFromHost().empty()) << "the board is not told";
    EXPECT_TRUE(rig_.board->Detecting());

    // The board still finds the rate and its report still marks the item.
    emu::TestNode talker(rig_.bus, kMacro250k);
    emu::CanFrame f;
    f.id = 0x100;
    ASSERT_TRUE(talker.Send(f));
    ASSERT_TRUE(device_.Log().WaitForAutoBauds(2));
    EXPECT_EQ(device_.Log().AutoBauds()[1].status, 3);
    EXPECT_EQ(Item(0)->status, kItemDetected);
}

TEST_F(MavixDetection, CandidatesThatDoNotFitOneCommandAreRefused) {
    // An active command with 39 candidates takes 16 + 39 * 6 + 2 = 252 bytes, and 40 would take
    // 258. A passive run has room for 61, so its candidates need less space each.
    struct Case { bool active; int count; long result; } cases[] = {
        {true, 39, QBX_OK}, {true, 40, QBX_E_INVALID_VALUE}, {false, 61, QBX_OK}, {false, 62, QBX_E_INVALID_VALUE},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(device_.DeleteAutoBaudItems(), QBX_OK);
        // The same value is added again and again: the list accepts duplicates, and only starting
        // the run checks whether they fit.
        for (int i = 0; i < c.count; ++i) ASSERT_EQ(device_.AddAutoBaudItem(0x3FFF, 1, 0, 1), QBX_OK);
        ASSERT_EQ(device_.StopAutoDetection(), QBX_OK);
        rig_.board->ClearLogs();
        const long result = c.active ? device_.RunActiveAutoDetection() : device_.RunPassiveAutoDetection();
        EXPECT_EQ(result, c.result) << c.active << " " << c.count;
        const size_t sent = rig_.board->MessagesFromHost().size();
        if (c.result == QBX_OK) {
            EXPECT_EQ(sent, 1u);
            // The list is not changed while the run's reports arrive.
            ASSERT_TRUE(device_.Log().WaitForAutoBaudStatus(2, ++runs));
            ASSERT_TRUE(RunEnded());
        } else {
            EXPECT_EQ(sent, 0u) << "nothing is sent";
            EXPECT_EQ(Load(device_.autoDetectionRunning), 0) << "no run started";
        }
    }
}

TEST(MavixFilterRules, TwoRulesSendThreeAcceptanceRanges) {
    DpmBoardOnBus rig("rules");
    TestMavixDevice device(rig.name);
    ASSERT_EQ(device.Setup(0), QBX_OK);
    // Declined is the normal answer here and does not mean that the rule is lost: the driver keeps
    // it, and UpdateFilterRules sends it.
    ASSERT_EQ(device.SetFilterRule(0x100, 0x1FF, const_cast<char*>("a"), 0, 0), QBX_DECLINED);
    ASSERT_EQ(device.SetFilterRule(0x300, 0x3FF, const_cast<char*>("b"), 1, 0), QBX_DECLINED);
    ASSERT_EQ(device.SetFilterRule(0x10000, 0x20000, const_cast<char*>("ext"), 1, 1), QBX_DECLINED);
    rig.board->ClearLogs();
    ASSERT_EQ(device.UpdateFilterRules(0), QBX_OK);
    const std::vector<Message> sent = rig.board->MessagesFromHost();
    ASSERT_EQ(sent.size(), 3u);
    // After the four head bytes come the lower and upper identifier, low byte first, and the
    // action. The default range 0 to 0x7FF goes first, then 0x100 to 0x1FF with action 0 and 0x300
    // to 0x3FF with action 3. The extended rule produces no message, and the board does not count
    // the default range as a rule.
    EXPECT_EQ(HeadOf(sent[0], 9), (Bytes{0x10, 0, 5, 0, 0x00, 0x00, 0xFF, 0x07, 3}));
    EXPECT_EQ(HeadOf(sent[1], 9), (Bytes{0x10, 0, 5, 0, 0x00, 0x01, 0xFF, 0x01, 0}));
    EXPECT_EQ(HeadOf(sent[2], 9), (Bytes{0x10, 0, 5, 0, 0x00, 0x03, 0xFF, 0x03, 3}));
    EXPECT_EQ(rig.board->FilterRuleCount(), 2u);

    ASSERT_EQ(device.SetDefaultFilterMask(0), QBX_OK);
    EXPECT_EQ(rig.board->MessagesFromHost().back()[kOffData + kDataRangeAction], 3) << "mask 0: rules pass";
    // The new mask sends the whole list again. The log still holds the first three messages, so
    // index 3 is the new default range.
    EXPECT_EQ(rig.board->MessagesFromHost()[3][kOffData + kDataRangeAction], 0) << "the default range blocks";
}

TEST(MavixFilterRules, ARefusedRangeStopsTheList) {
    DpmBoardOnBus rig("rules_fail");
    TestMavixDevice device(rig.name);
    ASSERT_EQ(device.Setup(0), QBX_OK);
    ASSERT_EQ(device.SetFilterRule(1, 2, const_cast<char*>("a"), 0, 0), QBX_DECLINED);
    ASSERT_EQ(device.SetFilterRule(10, 20, const_cast<char*>("b"), 0, 0), QBX_DECLINED);
    rig.board->ClearLogs();
    // The first write is the default range and the second is rule "a". Its refusal ends the
    // update, so rule "b" is not sent and the board is left with the default range alone.
    rig.board->Faults().RefuseRequest(2, emu::RequestMatch::Code(kIoctlWriteMessage));
    EXPECT_EQ(device.UpdateFilterRules(0), QBX_E_IOCTL_FAILED);
    EXPECT_EQ(rig.board->MessagesFromHost().size(), 1u);
}

TEST(MavixQuota, TheQuotaMessageAndItsEffect) {
    DpmBoardOnBus rig("quota");
    TestMavixDevice device(rig.name);
    ASSERT_EQ(device.Setup(0), QBX_OK);
    rig.board->ClearLogs();
    ASSERT_EQ(device.SetDeviceBErrQuota(2), QBX_OK);
    EXPECT_EQ(HeadOf(rig.board->MessagesFromHost()[0], 6), (Bytes{0x47, 0, 2, 0, 0, 2}));
    EXPECT_EQ(rig.board->BusErrorQuota(), 2);
    ASSERT_EQ(device.BusOn(500, 0), QBX_OK);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.board->InjectBusError(emu::sja1000::kEccBitError));
    // The count stops at 0 and does not wrap when the third error arrives.
    EXPECT_EQ(rig.board->BusErrorQuota(), 0) << "two of the three errors used the quota";
    ASSERT_TRUE(device.Log().WaitForErrorCode(kErrorBus));
    // Setting the quota does not fill this field either; a status reply does, as the test of
    // GetDeviceStatus shows.
    EXPECT_EQ(Load(device.quota), 0u) << "an error report does not change the quota field";
}

}  // namespace
}  // namespace qbx::test

namespace qbx::test {
namespace {

// Detection as an application starts it: through the facade, with its hooks.
TEST(MavixDetectionThroughTheFacade, APassiveRunReportsToOnAutoBaudAndEnds) {
    // The declaration order matters at the end: the facade goes first, then the talker joins its
    // thread, and the board goes last.
    DpmBoardOnBus rig("facade_detect");
    Talker talker(rig.bus);
    RecordingFacade facade(rig.name.c_str());
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 0);
    ASSERT_EQ(facade.AddAutoBaudItem(500, 1, 30), QBX_OK);
    ASSERT_EQ(facade.AddAutoBaudItem(250, 1, 30), QBX_OK);
    ASSERT_EQ(facade.RunPassiveAutoDetection(), QBX_OK);
    // One try at 500, one try at 250 and the detection make three reports. The hook may count the
    // last one before the running flag is cleared, so the flag is polled separately.
    ASSERT_TRUE(Eventually([&] { return facade.autoBauds.load() >= 3; }));
    ASSERT_TRUE(Eventually([&] { return facade.IsAutoDetectionRunning() == 0; }));
    auto* second = static_cast<CAutoBaudItem*>(facade.GetAutoBaudNextItem(facade.GetAutoBaudHeadItem()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bitRateMacro, kMacro250k);
    EXPECT_EQ(second->status, kItemDetected);
    ASSERT_EQ(facade.BusOn(second->bitRate, 0), QBX_OK) << "then on the bus at the detected rate";
    ASSERT_TRUE(facade.WaitForFrames(1)) << "the talker's frames arrive";
}

}  // namespace
}  // namespace qbx::test
