// The PeliCAN kind behind a stand-in that injects faults in front of the
// emulated board: opens that fail, and one device-control request that fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include "contract/contract_facade.h"
#include "contract/contract_kinds.h"
#include "formats/pcan_record_layout.h"

namespace contract {
namespace {

namespace pcan = qbx::pcan;

// Forwards everything to a board, except the faults armed. Only send-record
// requests are counted for the request fault: the application's operations
// use them, while the service thread only asks for pending and waiting
// records, so the count does not depend on thread timing.
class FaultyStandIn : public QBXDeviceStandIn {
public:
    explicit FaultyStandIn(qbx::emu::PcanBoard& board) : board_(board) {}

    // The count replaces whatever was still armed rather than adding to it.
    void FailNextOpens(unsigned count) {
        std::lock_guard<std::mutex> lock(mutex_);
        opensToFail_ = count;
    }
    // The n-th send-record request from now fails (1: the next one).
    void FailSendRequest(unsigned nth) {
        std::lock_guard<std::mutex> lock(mutex_);
        sendsUntilFault_ = nth;
    }
    unsigned FailedOpens() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failedOpens_;
    }

    bool OnOpen() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (opensToFail_ > 0) {
                --opensToFail_;
                ++failedOpens_;
                return false;
            }
        }
        return board_.OnOpen();
    }
    void OnClose() override { board_.OnClose(); }
    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override {
        // The code is compared first, so other requests are forwarded without using up the count.
        // A request that hits the fault returns before the board sees it, leaving the board's
        // state and *returned untouched.
        if (code == pcan::kIoctlSendRecord && SendFaultDue()) return false;
        return board_.OnControl(code, buffer, length, returned);
    }

private:
    bool SendFaultDue() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Zero means no fault is armed, and testing for it first keeps the unsigned counter from
        // wrapping. Armed with 2, the first call goes 2 to 1 and passes, the second goes 1 to 0
        // and fails, and later calls stop at the zero test, so one arming gives one failure.
        return sendsUntilFault_ > 0 && --sendsUntilFault_ == 0;
    }

    // Held by reference, so the board must outlive this object.
    qbx::emu::PcanBoard& board_;
    std::mutex mutex_;
    unsigned opensToFail_ = 0;
    unsigned failedOpens_ = 0;
    unsigned sendsUntilFault_ = 0;
};

constexpr const char* kName = "mpcan_00";

class PcanFaults : public ::testing::Test {
protected:
    PcanFaults()
        : bus_(qbx::emu::VirtualBus::Get("contract_fault_bus")),
          board_(kName, bus_),
          standIn_(board_),
          peer_(bus_, PcanKind::kMacro500k) {}

    void SetUp() override { ASSERT_EQ(QBXRegisterDevice(kName, &standIn_), 0); }
    // The facade goes first, while its device name is still registered. Unregistering here also
    // keeps the name from pointing at standIn_ once the fixture's members are destroyed.
    void TearDown() override {
        facade_.reset();
        EXPECT_EQ(QBXUnregisterDevice(kName), 0);
    }

    // Calling this again destroys the previous facade, so a reference returned earlier is dead
    // from then on. The recorder is shared and carries over.
    ContractFacade& Make() {
        facade_ = std::make_unique<ContractFacade>(kName, recorder_);
        return *facade_;
    }
    // BusOn returning QBX_OK does not yet mean that frames can be sent, so this also waits for
    // busUnavailable to drop to 0. A failed ASSERT only leaves this helper, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void BusOnAndWait() {
        ASSERT_EQ(facade_->BusOn(500, 0), QBX_OK);
        ASSERT_TRUE(recorder_->WaitUntil([this](const Recorder&) { return BusUnavailable(*facade_) == 0; }));
    }

    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    qbx::emu::PcanBoard board_;
    FaultyStandIn standIn_;
    qbx::emu::TestNode peer_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::unique_ptr<ContractFacade> facade_;
};

TEST_F(PcanFaults, AFailedFirstOpenGivesMinusOneAndALaterSetupSucceeds) {
    standIn_.FailNextOpens(1);
    ContractFacade& facade = Make();
    EXPECT_EQ(facade.Setup(0), QBX_E_OPEN_FAILED);
    EXPECT_EQ(standIn_.FailedOpens(), 1u);
    EXPECT_FALSE(board_.IsOpen());
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    EXPECT_TRUE(board_.IsOpen());
    ASSERT_NO_FATAL_FAILURE(BusOnAndWait());
    uint8_t byte = 0x42;
    ASSERT_EQ(facade.Send(0x42, 1, &byte), QBX_OK);
    ASSERT_TRUE(peer_.WaitForFrames(1, kDeadline));
    EXPECT_EQ(peer_.Frames()[0], MakeFrame(0x42, {0x42}));
}

// One operation whose n-th send-record request fails. `started` says whether
// the device is set up and on the bus before the fault is armed.
struct RequestFaultRow {
    const char* name;
    bool started;
    unsigned nth;
    std::function<long(CCANDevice&)> operation;
};

// At namespace scope, so the captureless lambdas in the table can use it.
uint8_t gData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The four Setup rows fail four successive send-record requests of a single Setup call, and the
// two BusOn rows do the same for BusOn. If an operation gains, loses or reorders such requests,
// its nth values and row names must follow. An nth beyond the last request would never fire, and
// the row would fail because the operation succeeds.
const RequestFaultRow kRequestFaults[] = {
    {"SetupReset", false, 1, [](CCANDevice& f) { return f.Setup(0); }},
    {"SetupVersionQuery", false, 2, [](CCANDevice& f) { return f.Setup(0); }},
    {"SetupCommand", false, 3, [](CCANDevice& f) { return f.Setup(0); }},
    {"SetupSecondVersionQuery", false, 4, [](CCANDevice& f) { return f.Setup(0); }},
    {"BusOnBitTiming", true, 1, [](CCANDevice& f) { return f.BusOn(500, 0); }},
    {"BusOnStart", true, 2, [](CCANDevice& f) { return f.BusOn(500, 0); }},
    {"BusOff", true, 1, [](CCANDevice& f) { return f.BusOff(); }},
    {"Reset", true, 1, [](CCANDevice& f) { return f.Reset(); }},
    {"TermOn", true, 1, [](CCANDevice& f) { return f.TermOn(); }},
    {"Quota", true, 1, [](CCANDevice& f) { return f.SetDeviceBErrQuota(3); }},
    {"ListenOnly", true, 1, [](CCANDevice& f) { return f.SetListenOnlyMode(1); }},
    {"Status", true, 1, [](CCANDevice& f) {
         __deviceStatus status{};
         return f.GetDeviceStatus(&status);
     }},
    {"SendFrame", true, 1, [](CCANDevice& f) { return f.Send(0x123, 8, gData); }},
};

class PcanRequestFault : public PcanFaults, public ::testing::WithParamInterface<RequestFaultRow> {};

TEST_P(PcanRequestFault, TheOperationReturnsMinusSeven) {
    const RequestFaultRow& row = GetParam();
    ContractFacade& facade = Make();
    if (row.started) {
        ASSERT_EQ(facade.Setup(0), QBX_OK);
        ASSERT_NO_FATAL_FAILURE(BusOnAndWait());
    }
    // Armed only after the optional start, because Setup and BusOn send records too and would use
    // up the count. For BusOnStart, 2 therefore means the second request of the BusOn under test.
    standIn_.FailSendRequest(row.nth);
    EXPECT_EQ(row.operation(facade), QBX_E_IOCTL_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Rows, PcanRequestFault, ::testing::ValuesIn(kRequestFaults),
                         [](const ::testing::TestParamInfo<RequestFaultRow>& info) {
                             // GoogleTest makes this part of the test name, so row names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(PcanFaults, AFailedSendLeavesTheRequestWithTheCallerAndCountsNothing) {
    ContractFacade& facade = Make();
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    ASSERT_NO_FATAL_FAILURE(BusOnAndWait());
    // The unique_ptr keeps ownership through the failing Send, which gets only the raw pointer;
    // release() gives it up for the retry.
    auto request = std::make_unique<CCANRequest>(0, 0x321, 0, 4, gData, 0);
    standIn_.FailSendRequest(1);
    ASSERT_EQ(facade.Send(request.get()), QBX_E_IOCTL_FAILED);
    EXPECT_EQ(request->id, 0x321u);   // still ours, still whole
    __deviceStatus status{};
    // This query issues a send-record request of its own, as the Status row shows. It succeeds
    // because the failed Send already used up the armed fault.
    ASSERT_EQ(facade.GetDeviceStatus(&status), QBX_OK);
    EXPECT_EQ(status.sentStdMessages, 0u);
    EXPECT_EQ(status.sentStdBytes, 0u);
    // The fault was one request: the same frame goes out on the next try.
    ASSERT_EQ(facade.Send(request.release()), QBX_OK);
    ASSERT_TRUE(peer_.WaitForFrames(1, kDeadline));
    EXPECT_EQ(peer_.Frames().size(), 1u);
    EXPECT_EQ(peer_.Frames()[0], MakeFrame(0x321, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace contract
