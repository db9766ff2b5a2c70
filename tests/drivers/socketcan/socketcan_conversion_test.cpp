// The CAN interface driver's pure parts, on every Linux machine (no kernel CAN
// support needed): the interface a device name names, requests to socket
// frames and back (classic and FD), the filter rules as acceptance rules and
// kernel filters, and the error reports of error frames within the quota.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/socketcan_device.h>

#include "drivers/socketcan/socketcan_conversion.h"
#include "host/socketcan_layout.h"
#include "host/socketcan_mapping.h"

namespace qbx::native {
namespace {

namespace sc = host::socketcan;

// ---- names ------------------------------------------------------------------------

struct NameRow {
    const char* deviceName;
    const char* interfaceName;   // "" for none
};

// The parameterized cases run under the suite name Names/InterfaceNames, so the plain TESTs of the
// same name below share no fixture with them.
class InterfaceNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(InterfaceNames, AreTheTextAfterTheKeyWhenItCanNameAnInterface) {
    // Only the first character is 'x', the rest are zero. A refused name must therefore have the
    // buffer emptied: left alone, it would read "x" instead of "".
    char out[kInterfaceNameSize] = {'x'};
    const bool found = InterfaceOfDeviceName(GetParam().deviceName, out);
    // An empty expected name stands for refusal, so the expected return value comes from its first
    // character.
    EXPECT_EQ(found, GetParam().interfaceName[0] != '\0');
    EXPECT_STREQ(out, GetParam().interfaceName);
}

// Linux keeps an interface name in 16 bytes with its terminating zero, so 15 characters fit and 16
// do not. It also refuses ".", "..", slashes and white space in a name; the last row lacks the key
// altogether.
INSTANTIATE_TEST_SUITE_P(
    Names, InterfaceNames,
    ::testing::Values(NameRow{"socketcan_can0", "can0"}, NameRow{"socketcan_vcan0", "vcan0"},
                      NameRow{"xsocketcan_slcan1", "slcan1"},            // the key anywhere, as for every kind
                      NameRow{"socketcan_fcan0", "fcan0"},                // an interface name holding another key
                      NameRow{"socketcan_abcdefghijklmno", "abcdefghijklmno"},   // 15 characters
                      NameRow{"socketcan_abcdefghijklmnop", ""},          // 16: more than the kernel's names
                      NameRow{"socketcan_", ""}, NameRow{"socketcan_..", ""}, NameRow{"socketcan_.", ""},
                      NameRow{"socketcan_a/b", ""}, NameRow{"socketcan_a b", ""}, NameRow{"can0", ""}));

// What follows the key in these names looks like the name of another device kind. The CAN
// interface key has to win over it, whatever the interface is called.
TEST(InterfaceNames, ChooseTheCanInterfaceKindBeforeEveryOtherKey) {
    for (const char* name : {"socketcan_can0", "socketcan_fcan0", "socketcan_dpm0", "socketcan_demo0"}) {
        CCANDevice device(const_cast<char*>(name));
        EXPECT_EQ(device.deviceType, QBX_DEVICE_TYPE_CAN_INTERFACE) << name;
        ASSERT_NE(device.driver, nullptr) << name;
        // Checks the driver object itself, since a right type number alone would not show which
        // class was created. The null check before it keeps a missing driver apart from one of the
        // wrong class.
        EXPECT_NE(dynamic_cast<CSocketCanDevice*>(device.driver), nullptr) << name;
    }
    // Every other name keeps its kind.
    EXPECT_EQ(CCANDevice(const_cast<char*>("mpcan_can0")).deviceType, QBX_DEVICE_TYPE_PCAN);
    EXPECT_EQ(CCANDevice(const_cast<char*>("fcan_can0")).deviceType, QBX_DEVICE_TYPE_FULLCAN);
    EXPECT_EQ(CCANDevice(const_cast<char*>("can0")).deviceType, QBX_DEVICE_TYPE_NONE);
}

TEST(InterfaceNames, ADeviceNameWithoutAnInterfaceFailsSetupWithMinusTen) {
    CCANDevice device(const_cast<char*>("socketcan_"));
    // The constructor creates a driver even though no interface name follows the key; the failure
    // shows only in Setup.
    ASSERT_NE(device.driver, nullptr);
    EXPECT_EQ(device.Setup(0), QBX_E_EMPTY_NAME);
    // Nothing is open: the bus operations answer -6, as a board's before its open.
    EXPECT_EQ(device.BusOn(500, 0), QBX_E_NOT_OPEN);
    EXPECT_EQ(device.BusOff(), QBX_E_NOT_OPEN);
    EXPECT_EQ(device.Reset(), QBX_E_NOT_OPEN);
    EXPECT_EQ(device.SetListenOnlyMode(1), QBX_E_NOT_OPEN);
    EXPECT_EQ(device.SetDeviceBErrQuota(3), QBX_E_NOT_OPEN);
}

// ---- frames -------------------------------------------------------------------------

struct FrameRow {
    const char* name;
    uint32_t id;
    // brs and esi are set only in rows with fd, as a classic frame has neither bit.
    bool ext, rtr, fd, brs, esi;
    uint16_t len;       // the request's len
    uint8_t dlc;        // the frame's length code
    unsigned wire;      // bytes on the wire
};

class RequestFrames : public ::testing::TestWithParam<FrameRow> {};

TEST_P(RequestFrames, GoToTheSocketAndComeBackFieldByField) {
    const FrameRow& row = GetParam();
    uint8_t bytes[64];
    // The values run from 0xA0 to 0xDF: all differ, so a shifted or short copy shows, and none
    // equals the 0xEE used as filler further down.
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(0xA0 + i);
    // The constructor gets length 0 and no data; the length, the bytes and the FD flags are set on
    // the fields afterwards.
    CCANRequest request(0, row.id, char(row.rtr), 0, nullptr, char(row.ext));
    request.len = row.len;
    // All 64 bytes go in whatever the row's length is, so the number of bytes that count must come
    // from len and the flags, not from what dataArea holds.
    std::memcpy(request.dataArea, bytes, sizeof bytes);
    request.fd = row.fd;
    request.brs = row.brs;
    request.esi = row.esi;

    const CanFrame frame = FrameOfRequest(request);
    EXPECT_EQ(frame.id, row.id);
    EXPECT_EQ(frame.ext, row.ext);
    EXPECT_EQ(frame.rtr, row.rtr);
    EXPECT_EQ(frame.fd, row.fd);
    EXPECT_EQ(frame.brs, row.brs);
    EXPECT_EQ(frame.esi, row.esi);
    // Up to 8 the code equals the length. Above that FD codes stand for fixed sizes: 12 bytes give
    // code 9, 48 give 14 and 64 give 15.
    EXPECT_EQ(frame.dlc, row.dlc);
    // The remote row tells the two lengths apart: it asks for 2 bytes and keeps length code 2, but
    // a remote frame carries no data, so 0 bytes are on the wire.
    ASSERT_EQ(frame.WireLength(), row.wire);
    EXPECT_EQ(std::memcmp(frame.data, bytes, row.wire), 0);

    CCANRequest back;
    // Filler that none of the test bytes equals, so that a byte written past the frame's data can
    // be seen.
    std::memset(back.dataArea, 0xEE, sizeof back.dataArea);
    FillRequest(back, frame);
    EXPECT_EQ(back.type, QBX_REQUEST_CAN);
    EXPECT_EQ(back.id, row.id);
    EXPECT_EQ(back.ext, row.ext);
    EXPECT_EQ(back.rtr, row.rtr);
    EXPECT_EQ(back.fd, row.fd);
    EXPECT_EQ(back.brs, row.brs);
    EXPECT_EQ(back.esi, row.esi);
    // The length has to be recovered from the length code: code 9 becomes 12 again, and the remote
    // frame gets its 2 back although it brought no bytes.
    EXPECT_EQ(back.len, row.len);
    EXPECT_EQ(std::memcmp(back.dataArea, bytes, row.wire), 0);
    // For the remote row this is byte 0, so there not a single data byte may be written.
    EXPECT_EQ(back.dataArea[row.wire], 0xEE) << "nothing beyond the frame's bytes is written";
}

// The ids include the largest standard one, 0x7FF, and the largest extended one, 0x1FFFFFFF. The
// FD rows cover each size above 8. The row names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestFrames,
    ::testing::Values(FrameRow{"classic", 0x123, false, false, false, false, false, 3, 3, 3},
                      FrameRow{"classic_empty", 0x7FF, false, false, false, false, false, 0, 0, 0},
                      FrameRow{"extended", 0x1ABCDE12, true, false, false, false, false, 8, 8, 8},
                      FrameRow{"remote", 0x055, false, true, false, false, false, 2, 2, 0},
                      FrameRow{"fd_8", 0x100, false, false, true, false, false, 8, 8, 8},
                      FrameRow{"fd_12", 0x101, false, false, true, true, false, 12, 9, 12},
                      FrameRow{"fd_16", 0x102, false, false, true, false, true, 16, 10, 16},
                      FrameRow{"fd_20", 0x103, false, false, true, true, true, 20, 11, 20},
                      FrameRow{"fd_24", 0x104, true, false, true, false, false, 24, 12, 24},
                      FrameRow{"fd_32", 0x105, false, false, true, true, false, 32, 13, 32},
                      FrameRow{"fd_48", 0x106, false, false, true, false, false, 48, 14, 48},
                      FrameRow{"fd_64", 0x1FFFFFFF, true, false, true, true, true, 64, 15, 64}),
    [](const ::testing::TestParamInfo<FrameRow>& info) { return std::string(info.param.name); });

// ---- filters ----------------------------------------------------------------------------

TEST(FilterRules, BecomeTheBoardsAcceptanceAndKernelFiltersThatPassTheSameFrames) {
    // Default mask 0 (nothing passes) with two accepting ranges, the second
    // partly hidden by a later rejecting one.
    const std::vector<ListedRule> rules = {{0x100, 0x110, 1}, {0x200, 0x240, 1}, {0x220, 0x230, 0}};
    // A range excludes its upper end: 0x10F passes and 0x110 does not. Where ranges overlap the
    // later rule decides, so 0x225 is rejected although the second rule accepts it.
    const board::AcceptanceRules acceptance = RulesOf(0, rules);
    const host::KernelFilterSet kernel = host::KernelFiltersFor(acceptance);
    // A set that passes everything would leave all filtering to the acceptance rules, and the
    // comparison below needs real kernel filters.
    ASSERT_FALSE(kernel.passAll);
    // Runs through all 2048 standard ids, because kernel filters match by id and mask and a range
    // has to be put together from several of them; a mistake may show at a single id.
    for (uint32_t id = 0; id <= 0x7FF; ++id) {
        CanFrame frame;
        frame.id = id;
        const bool expected = (id >= 0x100 && id < 0x110) || (id >= 0x200 && id < 0x220) || (id >= 0x230 && id < 0x240);
        ASSERT_EQ(acceptance.Accepts(frame), expected) << std::hex << id;
        ASSERT_EQ(host::KernelPasses(kernel, frame), expected) << std::hex << id;
    }
    // The rules and the default mask govern standard ids here: an extended frame passes both
    // stages even under mask 0.
    CanFrame extended;
    extended.ext = true;
    extended.id = 0x1234567;
    EXPECT_TRUE(acceptance.Accepts(extended));
    EXPECT_TRUE(host::KernelPasses(kernel, extended));
}

TEST(FilterRules, UnderDefaultMaskOneLetEverythingPassWithoutKernelFilters) {
    // Without rules and with default mask 1 no id is left to reject, so a filter list would have
    // nothing to do.
    const board::AcceptanceRules acceptance = RulesOf(1, {});
    EXPECT_TRUE(host::KernelFiltersFor(acceptance).passAll);
}

// ---- error frames ------------------------------------------------------------------------

TEST(ErrorFrames, BusErrorsAreReportedWhileTheQuotaLastsAndCarryWhatIsLeft) {
    host::ControllerState state;
    state.started = true;
    uint8_t quota = 2;
    // In a Linux error frame byte 2 holds the kind of protocol error and byte 3 its place. The ECC
    // byte checked below must not stay 0 for them.
    const uint8_t data[8] = {0, 0, uint8_t(sc::kProtBit | sc::kProtTx), 0x05, 0, 0, 0, 0};
    std::vector<uint8_t> left;
    // The same frame three times against a quota of 2, with state and quota kept from call to
    // call: the first leaves 1, the second leaves 0 and the third gives no report.
    for (int i = 0; i < 3; ++i) {
        const ErrorReports out = ReportsOfErrorFrame(state, &quota, sc::kErrProtocol | sc::kErrBusError, data);
        for (size_t r = 0; r < out.count; ++r) {
            EXPECT_EQ(out.reports[r].code, QBX_ERROR_BUS);
            EXPECT_EQ(out.reports[r].data[QBX_ERROR_BYTE_CODE], QBX_ERROR_BUS);
            EXPECT_EQ(out.reports[r].data[QBX_ERROR_BYTE_CONTROLLER_TYPE], QBX_CONTROLLER_SJA1000);
            EXPECT_NE(out.reports[r].data[QBX_ERROR_BYTE_ECC], 0);
            left.push_back(out.reports[r].data[QBX_ERROR_BYTE_QUOTA]);
        }
    }
    EXPECT_EQ(left, (std::vector<uint8_t>{1, 0})) << "two reports, then the quota is spent";
    EXPECT_EQ(quota, 0);
}

TEST(ErrorFrames, BusOffIsAStateReportWithTheBusOffBits) {
    host::ControllerState state;
    state.started = true;
    // The quota limits bus error reports only: with 0 left, the change to bus off must still be
    // reported.
    uint8_t quota = 0;
    const uint8_t data[8] = {};
    const ErrorReports out = ReportsOfErrorFrame(state, &quota, sc::kErrBusOff, data);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.reports[0].code, QBX_ERROR_STATE);
    // Both bits are masked and both are required, so one alone fails, while other status bits may
    // have any value.
    EXPECT_EQ(out.reports[0].data[QBX_ERROR_BYTE_SR] & (QBX_SR_BUS_OFF | QBX_SR_OFF_BUS), QBX_SR_BUS_OFF | QBX_SR_OFF_BUS);
    // The state passed in is updated too, so later frames are judged against a controller that is
    // bus off.
    EXPECT_TRUE(state.busOff);
}

TEST(ErrorFrames, ALostFrameIsAnOverrunReport) {
    host::ControllerState state;
    state.started = true;
    uint8_t quota = 0;
    uint8_t data[8] = {};
    data[sc::kDataController] = sc::kCtrlRxOverflow;
    const ErrorReports out = ReportsOfErrorFrame(state, &quota, sc::kErrController, data);
    // Further reports may follow from the same frame; only the first has to be the overrun.
    ASSERT_GE(out.count, 1u);
    EXPECT_EQ(out.reports[0].code, QBX_ERROR_OVERRUN);
    EXPECT_EQ(out.reports[0].data[QBX_ERROR_BYTE_CODE], QBX_ERROR_OVERRUN);
}

TEST(StatusReports, CarryTheRegistersAndTheQuota) {
    host::ControllerState state;
    state.started = true;
    state.rxerr = 7;
    state.txerr = 9;
    uint8_t out[QBX_STATUS_REPORT_SIZE];
    // Default kernel counters hold nothing to add, so the error counters 7 and 9 must come through
    // from the state unchanged.
    WriteStatus(host::WithKernelCounters(state.Status(), host::KernelCounters{}), 5, out);
    EXPECT_EQ(out[QBX_STATUS_BYTE_CONTROLLER_TYPE], QBX_CONTROLLER_SJA1000);
    // A started controller that is not bus off counts as on the bus, so this bit must be clear.
    EXPECT_EQ(out[QBX_STATUS_BYTE_SR] & QBX_SR_OFF_BUS, 0);
    EXPECT_EQ(out[QBX_STATUS_BYTE_RXERR], 7);
    EXPECT_EQ(out[QBX_STATUS_BYTE_TXERR], 9);
    EXPECT_EQ(out[QBX_STATUS_BYTE_QUOTA], 5);
}

}  // namespace
}  // namespace qbx::native
