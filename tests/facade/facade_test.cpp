// The facade: fields, construction from a name, forwarding, the four Send
// operations with their checks and ownership, and result texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <qbxl2/demo_device.h>
#include <qbxl2/mavix_device.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/ftdi_pcan_device.h>
#include <qbxl2/pcan_device.h>

#include "support/recording_facade.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives CCANDevice from its caller's side and checks the answers it gives. The constructor splits
// a name at ':' and picks a driver from it; operations then go to that driver, or answer by
// themselves when there is none. Tables of rows cover the driverless answers and the name rules.
// The Send tests replace the driver with a TestDriver, steer it through status.busUnavailable and
// sendResult, and read back what reached it with Sent(). Ownership is followed by counting
// destructions: the answer 0 takes a caller's request over, an error leaves it with the caller.
TEST(FacadeFields, AfterConstructionWithoutName) {
    CCANDevice facade;
    EXPECT_STREQ(facade.GetDeviceName(), "");
    EXPECT_EQ(facade.driver, nullptr);
    EXPECT_EQ(facade.deviceType, 0);
    EXPECT_EQ(facade.secondNameField, nullptr);
    EXPECT_EQ(facade.thirdNameField, nullptr);
    EXPECT_EQ(facade.defaultSetupFlags, 0u);
    EXPECT_EQ(facade.srBit0, 255);
    const uint8_t zeros[] = {facade.srBit4, facade.srBit3, facade.srBit2, facade.srBit1, facade.mrBit7,
                             facade.mrBit6, facade.mrBit5, facade.mrBit4, facade.mrBit3, facade.mrBit2,
                             facade.mrBit1, facade.mrBit0, facade.rxerr, facade.txerr, facade.ecc};
    for (uint8_t value : zeros) EXPECT_EQ(value, 0);
    EXPECT_EQ(facade.quota, 0u);
    ASSERT_NE(facade.versionInfo, nullptr);
    EXPECT_STREQ(facade.versionInfo->ToString(), "Zelmor CAN framework: 1.3.905");
}

// Every operation of a facade without a driver, with its answer.
struct NoDriverRow {
    // Used only in the failure message, to tell which row of the loop went astray.
    const char* operation;
    // Results that are not long, such as pointers and flags, are turned into a long by the row, so
    // that one comparison serves the whole table.
    std::function<long(CCANDevice&)> call;
    long expected;
};

const NoDriverRow kNoDriverRows[] = {
    {"Setup", [](CCANDevice& f) { return f.Setup(0); }, -6},
    {"BusOn", [](CCANDevice& f) { return f.BusOn(500, 0); }, -6},
    {"BusOff", [](CCANDevice& f) { return f.BusOff(); }, -6},
    {"TermOn", [](CCANDevice& f) { return f.TermOn(); }, -6},
    {"TermOff", [](CCANDevice& f) { return f.TermOff(); }, -6},
    {"Reset", [](CCANDevice& f) { return f.Reset(); }, -6},
    {"SetListenOnlyMode", [](CCANDevice& f) { return f.SetListenOnlyMode(1); }, -6},
    {"SetDeviceBErrQuota", [](CCANDevice& f) { return f.SetDeviceBErrQuota(5); }, 0},
    {"Send3", [](CCANDevice& f) { unsigned char d[1] = {1}; return f.Send(1, char(1), d); }, -6},
    {"Send5", [](CCANDevice& f) { unsigned char d[1] = {1}; return f.Send(1, char(0), char(0), char(1), d); }, -6},
    {"SendVariadic", [](CCANDevice& f) { return f.Send(1L, 1, 2, -1); }, -6},
    {"SendRequest",
     [](CCANDevice& f) {
         // The request lives on the stack, so the facade must not destroy it when it answers -6.
         // This is the same rule as for other errors: the caller keeps the request.
         CCANRequest request;
         return f.Send(&request);
     },
     -6},
    {"SetFilterRule", [](CCANDevice& f) { return f.SetFilterRule(1, 2, nullptr, 0, 0); }, -6},
    {"DeleteFilterRule", [](CCANDevice& f) { CRule r; return f.DeleteFilterRule(&r, 0); }, -6},
    {"DeleteFilterRuleBounds", [](CCANDevice& f) { return f.DeleteFilterRule(1, 2, 0); }, -6},
    {"SetDefaultFilterMask", [](CCANDevice& f) { return f.SetDefaultFilterMask(0); }, -6},
    {"GetDefaultFilterMask", [](CCANDevice& f) { return long{f.GetDefaultFilterMask()}; }, 0},
    {"AddAutoBaudItem", [](CCANDevice& f) { return f.AddAutoBaudItem(500, 3, 0); }, -6},
    {"DeleteAutoBaudItems", [](CCANDevice& f) { return f.DeleteAutoBaudItems(); }, -6},
    {"RunActiveAutoDetection", [](CCANDevice& f) { return f.RunActiveAutoDetection(); }, -6},
    {"RunPassiveAutoDetection", [](CCANDevice& f) { return f.RunPassiveAutoDetection(); }, -6},
    {"StopAutoDetection", [](CCANDevice& f) { return f.StopAutoDetection(); }, -6},
    {"IsAutoDetectionRunning", [](CCANDevice& f) { return long{f.IsAutoDetectionRunning()}; }, 250},
    {"GetDeviceInfo", [](CCANDevice& f) { __deviceInfo i; return f.GetDeviceInfo(&i); }, -6},
    {"GetDeviceStatus", [](CCANDevice& f) { __deviceStatus s; return f.GetDeviceStatus(&s); }, -6},
    {"GetDeviceCaps",
     [](CCANDevice& f) {
         // 77 is a marker. If the facade wrote to caps despite having no driver, the row would
         // return 12345 and miss the expected -6, so one number checks both the answer and the
         // untouched output.
         unsigned long caps = 77;
         const long result = f.GetDeviceCaps(&caps);
         return caps == 77 ? result : 12345;
     },
     -6},
    {"GetFirstFilterRule", [](CCANDevice& f) { return long{f.GetFirstFilterRule(0) == nullptr}; }, 1},
    {"GetNextFilterRule", [](CCANDevice& f) { CRule r; return long{f.GetNextFilterRule(&r, 0) == nullptr}; }, 1},
    {"GetAutoBaudHeadItem", [](CCANDevice& f) { return long{f.GetAutoBaudHeadItem() == nullptr}; }, 1},
    {"GetAutoBaudNextItem",
     [](CCANDevice& f) {
         // The item only supplies a non-null argument, so that the null result comes from the
         // absent driver and not from a null input.
         CAutoBaudItem item(1, 1, 1, 1);
         return long{f.GetAutoBaudNextItem(&item) == nullptr};
     },
     1},
};

TEST(FacadeWithoutDriver, EveryOperationAnswersWithoutCalling) {
    // Three ways to end up without a driver: no name, a name that matches nothing, and a dpm name
    // with a second field but no third. The cast is needed because a bare nullptr and the string
    // literals would give the list no common type.
    for (const char* name : {static_cast<const char*>(nullptr), "nothing_known", "dpm_00:abc"}) {
        CCANDevice facade(const_cast<char*>(name));
        // Stops here if a driver exists, because the rows below would otherwise operate it.
        ASSERT_EQ(facade.driver, nullptr);
        for (const NoDriverRow& row : kNoDriverRows) {
            EXPECT_EQ(row.call(facade), row.expected) << row.operation << " on " << (name ? name : "(null)");
        }
    }
}

// StopDevice must cope with having nothing to stop, both at first and when repeated, and the
// facade must stay usable afterwards: Setup still answers -6.
TEST(FacadeWithoutDriver, StopDeviceTwiceIsHarmless) {
    CCANDevice facade(const_cast<char*>("nothing_known"));
    facade.StopDevice();
    facade.StopDevice();
    EXPECT_EQ(facade.Setup(0), -6);
}

// The driver class a name must produce (kNone: the facade has no driver).
enum class Kind { kNone, kPeliCan, kUsbAdapter, kSimulated, kIntelligent, kFullCan };

// One name and what the constructor must make of it. A null second or third means that the field
// is absent, which differs from an empty one: "demo:" has the second field "", "xdemo1" has none.
struct NameRow {
    const char* name;
    const char* deviceName;
    const char* second;   // null: no field
    const char* third;
    int32_t deviceType;
    uint32_t defaultSetupFlags;
    Kind driver;
};

// Tells the driver kinds apart by run-time type. A dynamic_cast of a null pointer gives null, so a
// facade without a driver matches kNone alone.
bool IsKind(CZelmorCANDevice* driver, Kind kind) {
    switch (kind) {
        case Kind::kNone: return driver == nullptr;
        case Kind::kPeliCan:
            // The second cast keeps the two kinds separate: a driver that is also a
            // CFTDIPCANDevice counts as kUsbAdapter, not as kPeliCan.
            return dynamic_cast<CPCANDevice*>(driver) != nullptr &&
                   dynamic_cast<CFTDIPCANDevice*>(driver) == nullptr;
        case Kind::kUsbAdapter: return dynamic_cast<CFTDIPCANDevice*>(driver) != nullptr;
        case Kind::kSimulated: return dynamic_cast<CDemoDevice*>(driver) != nullptr;
        case Kind::kIntelligent: return dynamic_cast<CMavixDevice*>(driver) != nullptr;
        // The FullCAN driver is created without a facade: it reports nothing.
        case Kind::kFullCan:
            // The null test comes first, so parent is read only from an existing driver of this
            // class.
            return dynamic_cast<CFCANDevice*>(driver) != nullptr && driver->parent == nullptr;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return false;
}

class FacadeNames : public ::testing::TestWithParam<NameRow> {};

// Runs once for each NameRow. The const_cast is there because the constructor takes a char*; the
// names are string literals, so the constructor must not write into them.
TEST_P(FacadeNames, SplitAndChooseTheDriverKind) {
    const NameRow& row = GetParam();
    CCANDevice facade(const_cast<char*>(row.name));
    EXPECT_STREQ(facade.GetDeviceName(), row.deviceName);
    // Null is mapped to "(none)" on both sides, so an absent field still compares as different
    // from an empty one.
    EXPECT_STREQ(facade.secondNameField ? facade.secondNameField : "(none)", row.second ? row.second : "(none)");
    EXPECT_STREQ(facade.thirdNameField ? facade.thirdNameField : "(none)", row.third ? row.third : "(none)");
    EXPECT_EQ(facade.deviceType, row.deviceType);
    EXPECT_EQ(facade.defaultSetupFlags, row.defaultSetupFlags);
    // Must be an ASSERT: the else branch below dereferences the driver and relies on its being
    // there.
    ASSERT_TRUE(IsKind(facade.driver, row.driver)) << row.name;
    if (row.driver == Kind::kNone) {
        EXPECT_EQ(facade.BusOn(500, 0), -6);
    } else {
        // For "mpcan_0:abc:12" the driver must hold "mpcan_0", without the other two fields.
        EXPECT_STREQ(facade.driver->deviceName, row.deviceName) << "the driver gets the cut name";
    }
}

// Several rows settle which part of a name wins: "mpcan_fcan" gives type 2 and not 6,
// "demovikobox" 7 and not 8, "mpcan_demo" 6 and not 8, "dpmdemo" 1 and not 8. Only the first field
// decides, so "a:demo:c" stays at type 0. Splitting stops after the second ':', which leaves "c:d"
// as the third field of "a:b:c:d". With three fields, dpm_0 becomes type 4 instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, FacadeNames,
    ::testing::Values(NameRow{"mpcan_0:abc:12", "mpcan_0", "abc", "12", 6, 0, Kind::kPeliCan},
                      NameRow{"xdemo1", "xdemo1", nullptr, nullptr, 8, 0, Kind::kSimulated},
                      NameRow{"mpcan_demo", "mpcan_demo", nullptr, nullptr, 6, 0, Kind::kPeliCan},
                      NameRow{"demo:", "demo", "", nullptr, 8, 0, Kind::kSimulated},
                      NameRow{"dpmdemo", "dpmdemo", nullptr, nullptr, 1, 1, Kind::kIntelligent},
                      // A second field without a third: no driver.
                      NameRow{"dpm_00:abc", "dpm_00", "abc", nullptr, 1, 1, Kind::kNone},
                      NameRow{"dpm_0:host:7", "dpm_0", "host", "7", 4, 1, Kind::kIntelligent},
                      NameRow{"fcan_0", "fcan_0", nullptr, nullptr, 2, 0, Kind::kFullCan},
                      NameRow{"vikobox0", "vikobox0", nullptr, nullptr, 7, 0, Kind::kUsbAdapter},
                      NameRow{"mpcan_fcan", "mpcan_fcan", nullptr, nullptr, 2, 0, Kind::kFullCan},
                      NameRow{"demovikobox", "demovikobox", nullptr, nullptr, 7, 0, Kind::kUsbAdapter},
                      NameRow{"a:demo:c", "a", "demo", "c", 0, 0, Kind::kNone},
                      NameRow{"a:b:c:d", "a", "b", "c:d", 0, 0, Kind::kNone},
                      NameRow{"www.example.com", "www.example.com", nullptr, nullptr, 0, 0, Kind::kNone},
                      NameRow{"", "", nullptr, nullptr, 0, 0, Kind::kNone}));

TEST(FacadeNamesLong, CutTo259Characters) {
    // 4 + 296 = 300 characters, so 41 are dropped. The part that selects the driver is at the
    // front and survives the cut.
    const std::string name = "demo" + std::string(296, 'z');
    CCANDevice facade(const_cast<char*>(name.c_str()));
    EXPECT_EQ(std::string(facade.GetDeviceName()), name.substr(0, 259));
    EXPECT_EQ(facade.deviceType, 8);
    ASSERT_NE(facade.driver, nullptr);
    // The driver must receive the shortened name too, not the caller's full string.
    EXPECT_EQ(std::string(facade.driver->deviceName), name.substr(0, 259));
}

TEST(FacadeNamesLong, FieldsAreSplitAfterTheCut) {
    // 4 + 255 = 259 characters fill the limit exactly, so the first ':' is the first character
    // dropped. Keeping one more, or splitting before cutting, would produce a second field.
    const std::string name = "demo" + std::string(255, 'z') + ":second:third";
    CCANDevice facade(const_cast<char*>(name.c_str()));
    EXPECT_EQ(std::string(facade.GetDeviceName()), name.substr(0, 259));
    EXPECT_EQ(facade.secondNameField, nullptr) << "the ':' lies beyond the 259 characters kept";
}

// Gives each test its own facade with a TestDriver installed. The order of the two members
// matters: members are initialized in the order they are declared, and the initializer of driver
// already uses facade.
class FacadeSend : public ::testing::Test {
protected:
    RecordingFacade facade{"tsend_facade"};
    TestDriver* driver = facade.Install(new TestDriver("tsend", &facade));
    // With a non-zero value the facade refuses the frames it builds with -23, so each test starts
    // from 0 and sets the flag itself if it wants the refusal.
    void SetUp() override { driver->status.busUnavailable = 0; }
    Bytes LastData() {
        // The marker 0xEE stands for "nothing was sent". An empty result would be ambiguous,
        // because a frame without data is a legitimate outcome, as in the "terminator only" row.
        const auto sent = driver->Sent();
        return sent.empty() ? Bytes{0xEE} : sent.back().data;
    }
};

// A literal 0 as the last argument would pick a fixed-form overload (it is a
// null pointer constant), so the rows end their lists with a variable.
int end = 0;

// The rows pin down how a list is read: the low 16 bits of each int count as a signed value, a
// value of zero or less ends the list, and the low byte of the others becomes data. So 0x101 gives
// 1, 0x10005 gives 5, and 0x18000 ends the list because its low half 0x8000 is negative. After
// eight values reading stops, so a full list needs no terminator.
TEST_F(FacadeSend, VariadicDataLists) {
    struct Row {
        const char* title;
        std::function<long(CCANDevice&)> send;
        Bytes expected;
    } rows[] = {
        {"three bytes", [](CCANDevice& f) { return f.Send(0x123L, 1, 2, 3, -1); }, {1, 2, 3}},
        {"terminator only", [](CCANDevice& f) { return f.Send(0x123L, -1); }, {}},
        {"low byte of 0x101", [](CCANDevice& f) { return f.Send(0x123L, 0x101, end); }, {1}},
        {"zero ends the list", [](CCANDevice& f) { return f.Send(0x123L, 5, 0, 7, -1); }, {5}},
        {"negative 16-bit value ends", [](CCANDevice& f) { return f.Send(0x123L, 4, 0x18000, 6, end); }, {4}},
        {"upper bits ignored", [](CCANDevice& f) { return f.Send(0x123L, 0x10005, end); }, {5}},
        {"at most eight", [](CCANDevice& f) { return f.Send(0x123L, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"eight without terminator", [](CCANDevice& f) { return f.Send(0x123L, 1, 2, 3, 4, 5, 6, 7, 8); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.send(facade), 0) << row.title;
        EXPECT_EQ(LastData(), row.expected) << row.title;
        // auto makes a copy of the frame, so the checks below do not depend on how long the list
        // returned by Sent() lives.
        const auto frame = driver->Sent().back();
        EXPECT_EQ(frame.id, 0x123u);
        // The variadic form takes no flags, so both must be 0; the OR checks them together.
        EXPECT_EQ(frame.ext | frame.rtr, 0);
    }
}

// The short form takes id, length and data; the long one puts ext and rtr before the length.
TEST_F(FacadeSend, FixedFormsBuildTheFrame) {
    unsigned char data[3] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(facade.Send(0x7FFL, char(2), data), 0);
    EXPECT_EQ(facade.Send(0x1ABCDEFL, char(1), char(1), char(3), data), 0);
    // A null pointer is acceptable here only because the length is 0; with a length of 2 the same
    // call gives -5.
    EXPECT_EQ(facade.Send(0x10L, char(0), nullptr), 0) << "no data to read";
    const auto sent = driver->Sent();
    // The indexing below needs three frames to be there, hence ASSERT.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, 0x7FFu);
    EXPECT_EQ(sent[0].ext | sent[0].rtr, 0);
    // The length argument decides how much is copied, so the third byte of the buffer stays out.
    EXPECT_EQ(sent[0].data, (Bytes{0xA1, 0xB2}));
    EXPECT_EQ(sent[1].id, 0x1ABCDEFu);
    EXPECT_EQ(sent[1].ext, 1);
    EXPECT_EQ(sent[1].rtr, 1);
    // The data is copied although rtr is set: the remote flag does not empty the frame.
    EXPECT_EQ(sent[1].data, (Bytes{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(sent[2].len, 0);
}

TEST_F(FacadeSend, NullDataWithLengthGivesMinus5) {
    EXPECT_EQ(facade.Send(0x10L, char(2), nullptr), -5);
    EXPECT_EQ(facade.Send(0x10L, char(0), char(0), char(8), nullptr), -5);
    EXPECT_TRUE(driver->Sent().empty());
    // A null request gets the same code as missing data, and the cast selects the overload that
    // takes a request.
    EXPECT_EQ(facade.Send(static_cast<CCANRequest*>(nullptr)), -5);
}

TEST_F(FacadeSend, BusUnavailableRefusesBuiltFrames) {
    driver->status.busUnavailable = 1;
    unsigned char data[1] = {1};
    EXPECT_EQ(facade.Send(1L, char(1), data), -23);
    EXPECT_EQ(facade.Send(1L, char(0), char(0), char(1), data), -23);
    // The check covers the variadic form as well as the two fixed ones.
    EXPECT_EQ(facade.Send(1L, 1, -1), -23);
    EXPECT_TRUE(driver->Sent().empty());
    // The answer 0 means that the request is no longer the test's, so it is not deleted here.
    EXPECT_EQ(facade.Send(new CCANRequest(0, 1, 0, 1, data, 0)), 0) << "a caller's request has no such check";
    EXPECT_EQ(driver->Sent().size(), 1u);
}

// sendResult keeps its initial value here, with which the driver declines the request. The facade
// then destroys it and still answers 0, so a caller cannot tell from 0 whether the driver kept the
// request, and must let go of it in both cases.
TEST_F(FacadeSend, DeclinedRequestIsDestroyedAndGivesZero) {
    std::atomic<int> destroyed{0};
    EXPECT_EQ(facade.Send(new Tracked<CCANRequest>(&destroyed)), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(FacadeSend, ErrorLeavesCallersRequestWithTheCaller) {
    driver->sendResult = -7;
    std::atomic<int> destroyed{0};
    // A plain pointer, because ownership depends on the answer: the test may delete the request
    // only after an error.
    Tracked<CCANRequest>* request = new Tracked<CCANRequest>(&destroyed);
    EXPECT_EQ(facade.Send(request), -7);
    // Checked before the delete below, which would raise the count itself.
    EXPECT_EQ(destroyed, 0);
    delete request;
    unsigned char data[1] = {1};
    EXPECT_EQ(facade.Send(1L, char(1), data), -7);   // the built request is destroyed (leak-checked)
    EXPECT_EQ(facade.Send(1L, 3, -1), -7);
}

TEST_F(FacadeSend, DriverThatKeepsTheRequest) {
    // With 0 the driver keeps what it is given, so the facade must not destroy the request after
    // the call.
    driver->sendResult = 0;
    std::atomic<int> destroyed{0};
    EXPECT_EQ(facade.Send(new Tracked<CCANRequest>(&destroyed)), 0);
    // A request built by the facade is kept in the same way as the caller's.
    EXPECT_EQ(facade.Send(2L, 9, -1), 0);
    EXPECT_EQ(destroyed, 0);
    // destroyed is a local variable and goes away before the fixture's facade, so the kept request
    // has to be destroyed while the test still runs.
    facade.StopDevice();   // the driver destroys what it kept
    EXPECT_EQ(destroyed, 1);
    // After StopDevice the facade answers like one that never had a driver.
    EXPECT_EQ(facade.Send(2L, 9, -1), -6);
}

// Frames no CAN bus can carry are refused by the facade itself with -16: the
// driver is never called, a built request is destroyed (leak-checked), a
// caller's request stays the caller's.
TEST_F(FacadeSend, FramesNoBusCanCarryGiveMinus16BeforeTheDriver) {
    // Sixteen bytes, so that even reading the nine asked for below would stay inside the buffer.
    unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The id limits are passed by one: 0x800 follows 0x7FF, and 0x20000000 follows 0x1FFFFFFF. The
    // list is evaluated in order, so a failing index points to its row.
    const long results[] = {
        facade.Send(0x1234ABCDL, char(4), data),                  // extended id, standard form
        facade.Send(0x800L, char(0), data),
        facade.Send(0x100L, char(9), data),
        facade.Send(0x100L, char(-1), data),                      // negative length
        facade.Send(0x100L, char(2), char(0), char(1), data),     // ext 2
        facade.Send(0x100L, char(0), char(2), char(1), data),     // rtr 2
        facade.Send(0x20000000L, char(1), char(0), char(1), data),
        facade.Send(-1L, char(1), char(0), char(1), data),
        facade.Send(0x800L, 1, 2, -1),
        facade.Send(0x1234ABCDL, 1, -1),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        EXPECT_EQ(results[i], -16) << "row " << i;
    }
    if constexpr (sizeof(long) > sizeof(uint32_t)) {   // not on Windows, where long is 32 bits
        // This branch is still compiled where long has 32 bits, since the test is not a template;
        // the LL constant and the explicit cast keep it valid there.
        const auto wide = static_cast<long>(0x100000123LL);
        EXPECT_EQ(facade.Send(wide, char(1), char(0), char(1), data), -16) << "cut to 0x123 if unchecked";
    }
    std::atomic<int> destroyed{0};
    // One request goes through three refusals, which works only because each leaves it alive and
    // with the caller.
    Tracked<CCANRequest>* request = new Tracked<CCANRequest>(&destroyed);
    request->id = 0x800;
    EXPECT_EQ(facade.Send(request), -16);
    // Each step puts the previous field back to an allowed value before spoiling the next, so only
    // one field can cause the refusal.
    request->id = 0x7FF;
    request->len = 9;
    EXPECT_EQ(facade.Send(request), -16);
    request->len = 8;
    request->rtr = 3;
    EXPECT_EQ(facade.Send(request), -16);
    EXPECT_EQ(destroyed, 0) << "a refused request stays the caller's";
    delete request;
    EXPECT_TRUE(driver->Sent().empty()) << "the driver saw a frame";
}

// The counterpart of the refusals above: the highest standard and extended ids and the full eight
// bytes must pass, as must id 0 without data.
TEST_F(FacadeSend, FramesAtTheLimitsPass) {
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(facade.Send(0x7FFL, char(8), data), 0);
    EXPECT_EQ(facade.Send(0x1FFFFFFFL, char(1), char(1), char(8), data), 0);
    EXPECT_EQ(facade.Send(0L, char(0), char(0), char(0), nullptr), 0);
    EXPECT_EQ(facade.Send(0x7FFL, 1, 2, 3, 4, 5, 6, 7, 8, -1), 0);
    EXPECT_EQ(driver->Sent().size(), 4u);
}

TEST(FacadeSetup, ZeroMeansDefaultFlags) {
    struct Row {
        const char* name;
        unsigned long flags;
        // The flags the driver must receive. The row with 2 on "dpm_0" expects 2 and not 3: the
        // default 1 replaces a zero, it is not merged into other flags.
        unsigned long passed;
    } rows[] = {{"dpm_0", 0, 1}, {"dpm_0", 2, 2}, {"mpcan_0", 0, 0}, {"mpcan_0", 2, 2}};
    for (const Row& row : rows) {
        // The name is given for the default flags that the constructor derives from it; the driver
        // under test is the one installed next.
        RecordingFacade facade(row.name);
        TestDriver* driver = facade.Install(new TestDriver("tsetup", &facade));
        EXPECT_EQ(facade.Setup(row.flags), 0);
        EXPECT_EQ(driver->lastSetupFlags, row.passed) << row.name << " " << row.flags;
        EXPECT_EQ(driver->setupFlags, row.passed);
    }
}

TEST(FacadeForwarding, BusOperationsReachTheDriver) {
    RecordingFacade facade;
    TestDriver* driver = facade.Install(new TestDriver("tforward", &facade));
    EXPECT_EQ(facade.BusOn(500, 0), 0);
    EXPECT_EQ(facade.BusOff(), 0);
    EXPECT_EQ(facade.TermOn(), 0);
    EXPECT_EQ(facade.TermOff(), 0);
    EXPECT_EQ(facade.Reset(), 0);
    // -11 differs from the -6 of a facade without a driver, so it also shows that the call got
    // through.
    EXPECT_EQ(facade.SetListenOnlyMode(1), -11) << "the driver layer's default";
    EXPECT_EQ(facade.SetDeviceBErrQuota(5), 0);
    // None of the operations above, BusOn included, may run Setup on its own.
    EXPECT_EQ(driver->setupCalls, 0);
}

TEST(AppendErrText, Texts) {
    // The text is added behind what the buffer already holds. The call passes no size, so the
    // caller must leave enough room.
    char text[128] = "Error: ";
    CCANDevice::AppendErrText(-11, text);
    EXPECT_STREQ(text, "Error: function not supported by the device");
    char empty[64] = "";
    CCANDevice::AppendErrText(-6, empty);
    // -6 has no text of its own and falls back to the general wording with the number.
    EXPECT_STREQ(empty, "Unknown error code -6");
    char other[64] = "x";
    CCANDevice::AppendErrText(0, other);
    EXPECT_STREQ(other, "xUnknown error code 0");
    CCANDevice::AppendErrText(-11, nullptr);   // nothing to append to
}

}  // namespace
}  // namespace qbx::test
