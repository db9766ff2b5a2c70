// A CCANDevice on an "fcan" name: the facade's building Send operations refuse
// because the bus never becomes available, while Send(CCANRequest*) reaches
// the board, and the frame arrives at an emulated PeliCAN board on the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <qbxl2/can_device.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/result_codes.h>

#include "fcan_test_support.h"
#include "pcan_board.h"
#include "support/recording_facade.h"
#include "support/request_ledger.h"

namespace qbx::test {
namespace {

// Drives a facade whose driver sits on an emulated FullCAN board, with a new ledger, board and
// facade for each test. The rig is built before the facade, which takes its name, and the facade
// is destroyed first, so the board outlives the driver that opened it. A request goes from
// NewFrame into Send: after QBX_OK the facade has destroyed it, after an error the test still owns
// it. The board's log tells a refusal in the driver (no entry) from a frame that got through.
class FcanFacade : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(facade.Setup(0), QBX_OK); }

    // Make a request through the ledger, which counts its destructions.
    CCANRequest* NewFrame(uint32_t id, std::vector<uint8_t> data, char ext = 0) {
        // The length is not limited here, so a test can build a request longer than a CAN frame
        // allows.
        return ledger.NewFrame(id, char(data.size()), data.data(), ext);
    }

    RequestLedger ledger;
    FcanBoardOnBus rig{"facade"};
    RecordingFacade facade{rig.name.c_str()};
};

TEST_F(FcanFacade, TheFacadeGetsAFullCanDriverWithoutAParent) {
    EXPECT_EQ(facade.deviceType, 2);
    ASSERT_NE(dynamic_cast<CFCANDevice*>(facade.driver), nullptr);
    EXPECT_EQ(facade.driver->parent, nullptr);
    EXPECT_TRUE(rig.board->IsOpen());
}

TEST_F(FcanFacade, BuildingSendsGiveMinusTwentyThreeAndSendNothing) {
    uint8_t data[2] = {0x11, 0x22};
    EXPECT_EQ(facade.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(facade.Send(0x123, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x123, 0, 0, 2, data), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade.Send(0x123, 0x11, 0x22, -1), QBX_E_BUS_UNAVAILABLE);
    // An empty log shows that BusOn and the three sends were answered before any request reached
    // the board.
    EXPECT_TRUE(rig.board->Faults().Log().empty());
    // Three refused sends leave 1 here, so the field does not count refusals.
    EXPECT_EQ(facade.driver->status.busUnavailable, 1);
}

// The facade passes the driver's answers through unchanged.
TEST_F(FcanFacade, BusOperationsAnswerNotImplementedThroughTheFacade) {
    // The calls run while the table is initialised, in row order and once each; the loop below
    // only compares the stored answers.
    const struct {
        const char* operation;
        long result;
        long expected;
    } rows[] = {
        {"BusOn(500, 0)", facade.BusOn(500, 0), QBX_E_NOT_IMPLEMENTED},
        {"BusOff", facade.BusOff(), QBX_E_NOT_IMPLEMENTED},
        {"TermOn", facade.TermOn(), QBX_E_NOT_IMPLEMENTED},
        {"TermOff", facade.TermOff(), QBX_E_NOT_IMPLEMENTED},
        {"Reset", facade.Reset(), QBX_E_NOT_IMPLEMENTED},
        {"SetDeviceBErrQuota(5)", facade.SetDeviceBErrQuota(5), QBX_E_NOT_IMPLEMENTED},
        {"SetListenOnlyMode(1)", facade.SetListenOnlyMode(1), QBX_E_NOT_SUPPORTED},
        {"AddAutoBaudItem(500, 3, 0)", facade.AddAutoBaudItem(500, 3, 0), QBX_E_NOT_SUPPORTED},
        {"DeleteAutoBaudItems", facade.DeleteAutoBaudItems(), QBX_E_NOT_SUPPORTED},
    };
    for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.operation;
    // Starts nonzero so that the 0 checked below must have been written by the call.
    unsigned long caps = 0x77;
    EXPECT_EQ(facade.GetDeviceCaps(&caps), QBX_OK);
    EXPECT_EQ(caps, 0u);
    EXPECT_TRUE(rig.board->Faults().Log().empty()) << "none of them reaches the board";
}

TEST_F(FcanFacade, SendOfARequestReturnsZeroAndTheFacadeDestroysIt) {
    CCANRequest* request = NewFrame(0x123, {0x11, 0x22});
    EXPECT_EQ(facade.Send(request), QBX_OK);
    // The request is already gone when Send returns, so from here the pointer serves only as a key
    // into the ledger and must not be dereferenced.
    EXPECT_EQ(ledger.Destructions(request), 1u);
    ASSERT_EQ(rig.board->Faults().Log().size(), 1u);
    // The identifier 0x123 stands low byte first in bytes 0 to 3 (23 01 00 00), the length 2 in
    // byte 4 and the data from byte 8, with zeros after it.
    EXPECT_EQ(BlockOf(rig.board->Faults().Log()[0]),
              (Block{0x23, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(facade.Frames().empty()) << "nothing reaches the facade's hooks";
}

TEST_F(FcanFacade, ARefusedRequestStaysTheCallers) {
    rig.board->Faults().RefuseRequest(1);
    CCANRequest* request = NewFrame(0x123, {1});
    EXPECT_EQ(facade.Send(request), QBX_E_IOCTL_FAILED);
    EXPECT_EQ(ledger.Destructions(request), 0u);
    // Send failed, so this delete is the test's duty; the count goes from 0 to 1 here and not
    // inside Send.
    delete request;
    EXPECT_EQ(ledger.Destructions(request), 1u);
}

TEST_F(FcanFacade, ALongRequestIsRefusedAndStaysTheCallers) {
    CCANRequest* request = NewFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Makes sure that all nine bytes were taken over, so that the refusal below comes from Send.
    // Eight is the most a classic CAN frame carries.
    ASSERT_EQ(request->len, 9);
    EXPECT_EQ(facade.Send(request), QBX_E_INVALID_VALUE);
    EXPECT_EQ(ledger.Destructions(request), 0u);
    delete request;
    EXPECT_TRUE(rig.board->Faults().Log().empty());
}

TEST_F(FcanFacade, TheFrameArrivesAtAPeliCanBoardOnTheSameBus) {
    // The name must not hold "fcan", which the factory tests before "mpcan_".
    emu::PcanBoard pcanBoard("mpcan_rx_" + rig.name.substr(5), rig.bus);
    ASSERT_EQ(pcanBoard.Register(), 0);
    {
        // The inner scope destroys the receiver before its board is unregistered.
        RecordingFacade receiver(pcanBoard.Name().c_str());
        ASSERT_EQ(receiver.Setup(0), QBX_OK);
        // Only the receiver goes on the bus: the FullCAN side answers BusOn with not implemented,
        // yet sends at 500 kbit/s, so the receiver must use that rate.
        ASSERT_EQ(receiver.BusOn(500, 0), QBX_OK);
        // A standard and an extended frame: the block carries no flag, the
        // board tells them by identifier.
        ASSERT_EQ(facade.Send(NewFrame(0x123, {0x11, 0x22})), QBX_OK);
        // 0x1ABCDE is above 0x7FF, the largest standard identifier, so the number alone marks the
        // frame as extended.
        ASSERT_EQ(facade.Send(NewFrame(0x1ABCDE, {1, 2, 3, 4, 5, 6, 7, 8}, 1)), QBX_OK);
        ASSERT_TRUE(receiver.WaitForFrames(2));
        const std::vector<FrameSeen> frames = receiver.Frames();
        EXPECT_EQ(frames[0].id, 0x123u);
        EXPECT_EQ(frames[0].ext, 0);
        EXPECT_EQ(frames[0].len, 2);
        EXPECT_EQ(frames[0].data[0], 0x11);
        EXPECT_EQ(frames[0].data[1], 0x22);
        EXPECT_EQ(frames[1].id, 0x1ABCDEu);
        EXPECT_EQ(frames[1].ext, 1);
        EXPECT_EQ(frames[1].len, 8);
        EXPECT_EQ(frames[1].data[7], 8);
        EXPECT_EQ(frames[1].direction, QBX_DIRECTION_RX);
        // Both requests were made by the ledger and handed over by a successful Send, so none may
        // be left.
        EXPECT_EQ(ledger.Live(), 0u);
    }
    EXPECT_EQ(pcanBoard.Unregister(), 0);
}

TEST_F(FcanFacade, DestroyingTheFacadeClosesTheBoard) {
    facade.StopDevice();
    EXPECT_FALSE(rig.board->IsOpen());
    EXPECT_EQ(facade.Setup(0), QBX_E_NOT_OPEN) << "no driver after StopDevice";
}

}  // namespace
}  // namespace qbx::test
