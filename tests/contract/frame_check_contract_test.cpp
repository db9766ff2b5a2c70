// The one frame check, seen alike on every driver kind: one table of frames,
// each sent along every path to a device (the facade's building Send, the
// facade's Send(CCANRequest*) and the driver's own Send). A frame no CAN bus
// can carry gives -16 and is neither sent, counted nor echoed.
#include <gtest/gtest.h>

#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include "contract/contract_fixture.h"
#include "support/deadline.h"

namespace contract {
namespace {

template <class Kind>
class FrameCheckContract : public ContractTest<Kind> {};
TYPED_TEST_SUITE(FrameCheckContract, Kinds, KindNames);


// Every way a frame reaches a device: the facade's building Send, the facade's
// Send(CCANRequest*) and the driver's own Send, called directly.
enum class SendPath { kFacadeBuilds, kFacadeRequest, kDriverRequest };

// `result` is the answer of a device that carries CAN FD; one that carries
// none refuses every FD frame with -16 (Expected below).
struct FrameRow {
    uint32_t id;
    uint8_t ext, rtr;
    uint16_t len;
    long result;
    uint8_t fd = 0, brs = 0, esi = 0;
};

constexpr FrameRow kFrameRows[] = {
    {0x000, 0, 0, 0, QBX_OK},
    {0x7FF, 0, 0, 8, QBX_OK},
    {0x800, 0, 0, 1, QBX_E_INVALID_VALUE},          // 12 bits in a standard frame
    {0x1234ABCD, 0, 0, 4, QBX_E_INVALID_VALUE},     // was sent as 0x3CD, echoed as given
    {0x1FFFFFFF, 1, 0, 8, QBX_OK},
    {0x20000000, 1, 0, 1, QBX_E_INVALID_VALUE},
    {0x123, 0, 0, 9, QBX_E_INVALID_VALUE},
    {0x123, 0, 0, 15, QBX_E_INVALID_VALUE},
    {0x124, 0, 1, 8, QBX_OK},                      // remote frame asking for 8 bytes
    {0x125, 0, 1, 9, QBX_E_INVALID_VALUE},
    {0x126, 2, 0, 1, QBX_E_INVALID_VALUE},          // was echoed as a standard frame
    {0x127, 0, 2, 1, QBX_E_INVALID_VALUE},
    {0x128, 0xFF, 0xFF, 0, QBX_E_INVALID_VALUE},
    {0x129, 0, 0, 8, QBX_E_INVALID_VALUE, 0, 1, 0},     // bit-rate switch on a classic frame
    {0x12A, 0, 0, 8, QBX_E_INVALID_VALUE, 0, 0, 1},     // error state indicator on a classic frame
    {0x12B, 0, 0, 8, QBX_OK, 1, 0, 0},
    {0x12C, 0, 0, 12, QBX_OK, 1, 1, 0},
    {0x1FFFFFFF, 1, 0, 64, QBX_OK, 1, 1, 1},
    {0x12D, 0, 0, 9, QBX_E_INVALID_VALUE, 1, 0, 0},     // no FD length
    {0x12E, 0, 0, 63, QBX_E_INVALID_VALUE, 1, 0, 0},
    {0x12F, 0, 0, 65, QBX_E_INVALID_VALUE, 1, 0, 0},
    {0x130, 0, 1, 0, QBX_E_INVALID_VALUE, 1, 0, 0},     // FD has no remote frame
    {0x131, 0, 0, 8, QBX_E_INVALID_VALUE, 2, 0, 0},
    {0x132, 0, 0, 8, QBX_E_INVALID_VALUE, 1, 2, 0},
};

long Expected(const FrameRow& row, bool carriesFd) {
    return row.fd != 0 && !carriesFd ? long{QBX_E_INVALID_VALUE} : row.result;
}

// Sends one row along one path and gives the result. A request the path did
// not take (any result but 0) is destroyed here, as its owner.
template <class Facade>
long SendRow(Facade& facade, SendPath path, const FrameRow& row) {
    unsigned char data[80] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    if (path == SendPath::kFacadeBuilds) {
        // The building Send makes classic frames only.
        if (row.fd != 0 || row.brs != 0 || row.esi != 0) return Expected(row, false);
        return facade.Send(long(row.id), char(row.ext), char(row.rtr), char(row.len), data);
    }
    auto* request = new CCANRequest(0, row.id, char(row.rtr), char(row.len), data, char(row.ext));
    request->ext = row.ext;
    request->rtr = row.rtr;
    request->len = row.len;
    request->fd = row.fd;
    request->brs = row.brs;
    request->esi = row.esi;
    const long result = path == SendPath::kFacadeRequest ? facade.Send(request)
                                                         : facade.driver->Send(request);
    if (result != QBX_OK) delete request;
    return result;
}

TYPED_TEST(FrameCheckContract, EveryPathRefusesFramesNoBusCanCarry) {
    ASSERT_NO_FATAL_FAILURE(this->Start(QBX_SETUP_ECHO | TypeParam::kAllFramesSetupFlags));
    RecordingFacade& facade = *this->facade_;
    const SendPath paths[] = {SendPath::kFacadeBuilds, SendPath::kFacadeRequest, SendPath::kDriverRequest};
    uint32_t validStd = 0, validExt = 0;
    const bool fd = TypeParam::kCarriesFd;
    for (SendPath path : paths) {
        for (const FrameRow& row : kFrameRows) {
            const long expected = Expected(row, fd && path != SendPath::kFacadeBuilds);
            EXPECT_EQ(SendRow(facade, path, row), expected)
                << "path " << int(path) << std::hex << " id 0x" << row.id << " ext " << int(row.ext)
                << " rtr " << int(row.rtr) << " len " << std::dec << row.len << " fd " << int(row.fd)
                << " brs " << int(row.brs) << " esi " << int(row.esi);
            if (expected == QBX_OK && (path != SendPath::kFacadeBuilds || row.fd == 0)) {
                ++(row.ext ? validExt : validStd);
            }
        }
    }
    const size_t valid = validStd + validExt;
    ASSERT_TRUE(this->recorder_->WaitForFrames(valid));
    // A report of the board's state (DPM: the answer to the status query at
    // BusOn) may still be on its way on a loaded machine; what must not come
    // is a frame beyond the valid ones.
    EXPECT_FALSE(this->recorder_->WaitForFrames(valid + 1, qbx::test::kQuietPeriod))
        << "a refused frame was echoed";
    const std::vector<FrameSeen> echoed = this->recorder_->Frames();
    EXPECT_EQ(echoed.size(), valid) << "only the valid frames are echoed";
    for (const FrameSeen& f : echoed) {
        EXPECT_LE(f.id, f.ext ? 0x1FFFFFFFu : 0x7FFu);
        EXPECT_LE(f.len, fd ? 64u : 8u);
        EXPECT_LE(f.ext | f.rtr, 1);
    }
    const __deviceStatus status = this->Status();
    const bool counts = TypeParam::kCountsSentFrames;
    EXPECT_EQ(status.sentStdMessages, counts ? validStd : 0u);
    EXPECT_EQ(status.sentExtMessages, counts ? validExt : 0u);
    EXPECT_EQ(status.reportedStdMessages, validStd);
    EXPECT_EQ(status.reportedExtMessages, validExt);
    if (TypeParam::kSentFramesReachTheBus) {
        ASSERT_TRUE(this->rig_.WaitForBusFrames(valid));
        EXPECT_TRUE(this->recorder_->StaysQuiet());
        EXPECT_EQ(this->rig_.BusFrames().size(), valid) << "only the valid frames reach the bus";
    }
}

}  // namespace
}  // namespace contract
