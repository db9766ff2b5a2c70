// Declarations of emulated boards: the environment setting's syntax, the
// store's keys, and the checks of the whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facade/driver_kinds.h"
#include "facade/emulated_devices.h"
#include "platform/config_store.h"

namespace qbx {
namespace {

struct SettingCase {
    const char* setting;
    size_t devices;        // declarations taken
    const char* problem;   // part of the one problem expected; null for none
};

class EmulateSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(EmulateSetting, GivesItsDeclarationsOrItsProblem) {
    const SettingCase& c = GetParam();
    EmulationPlan plan;
    ParseEmulateSetting(c.setting, &plan);
    CheckPlan(&plan);
    EXPECT_EQ(plan.devices.size(), c.devices);
    if (c.problem == nullptr) {
        EXPECT_TRUE(plan.Valid()) << plan.problems.front();
    } else {
        ASSERT_EQ(plan.problems.size(), 1u);
        EXPECT_NE(plan.problems.front().find(c.problem), std::string::npos) << plan.problems.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmulateSetting,
    ::testing::Values(SettingCase{"mpcan_00@bench", 1, nullptr},
                      SettingCase{"mpcan_00@bench,mpcan_01@bench,dpm_00@bench:250,fcan_00@bench", 4, nullptr},
                      SettingCase{" mpcan_00@bench , dpm_00@b.2-x_:1000,", 2, nullptr},
                      SettingCase{"mpcan_00@udp,dpm_00@udp4:250", 2, nullptr},
#if defined(_WIN32)
                      SettingCase{"vikobox0@bench", 0, "no kind that can be emulated"},
#else
                      SettingCase{"vikobox0@bench,vikobox63@bench:250", 2, nullptr},
                      SettingCase{"vikobox07@bench", 0, "adapter number (0 to 63, no leading zero)"},
                      SettingCase{"vikobox64@bench", 0, "adapter number (0 to 63, no leading zero)"},
                      SettingCase{"vikobox1x@bench", 0, "adapter number (0 to 63, no leading zero)"},
                      SettingCase{"vikobox2@a,vikobox2@b", 2, "declared twice"},
#endif
                      SettingCase{"demo0@bench", 0, "no kind that can be emulated"},
                      SettingCase{"mpcan_@bench", 0, "nothing after"},
                      SettingCase{"mpcan_00", 0, "no bus"},
                      SettingCase{"mpcan_00@", 0, "bad bus name"},
                      SettingCase{"mpcan_00@be nch", 0, "bad bus name"},
                      SettingCase{"mpcan_00@bench:333", 0, "bad bit rate '333'"},
                      SettingCase{"mpcan_00@bench:250k", 0, "bad bit rate"},
                      SettingCase{"mpcan_00@bench:", 0, "bad bit rate"},
                      SettingCase{"mpcan_00@a,,mpcan_01@a", 2, "empty"},
                      SettingCase{"mpcan_00@a,mpcan_00@b", 2, "declared twice"},
                      SettingCase{"mpcan_00@a:250,dpm_00@a:500", 2, "at 500 kbit/s"},
                      SettingCase{"mpcan_00@a:250,dpm_00@a", 2, nullptr}));

TEST(EmulationPlan, TheBusRateIsTheOneAnyDeclarationGives) {
    EmulationPlan plan;
    ParseEmulateSetting("mpcan_00@a,dpm_00@a:125,fcan_00@b", &plan);
    EXPECT_EQ(plan.BusRate("a"), 125u);
    EXPECT_EQ(plan.BusRate("b"), 0u);
    ASSERT_NE(plan.Find("fcan_00"), nullptr);
    EXPECT_EQ(plan.Find("fcan_00")->kind, KindForPrefix("fcan_"));
    EXPECT_EQ(plan.Find("fcan_01"), nullptr);
}

config::Key StoredKey(const std::string& name, std::vector<config::Value> values) {
    config::Key key;
    key.path = std::string(kEmulatedKey) + "\\" + name;
    for (config::Value& value : values) key.values.emplace(config::FoldCase(value.name), std::move(value));
    return key;
}

TEST(EmulationPlan, StoredKeysDeclareTheirNameWithBusAndRate) {
    EmulationPlan plan;
    ReadStoredDeclarations({StoredKey("dpm_00", {config::MakeString("bus", "bench"), config::MakeDword("bitrate", 250)}),
                            StoredKey("mpcan_00", {config::MakeString("Bus", "bench")})},
                           &plan);
    ASSERT_TRUE(plan.Valid()) << plan.problems.front();
    ASSERT_EQ(plan.devices.size(), 2u);
    EXPECT_EQ(plan.Find("dpm_00")->bitRateKbps, 250u);
    EXPECT_EQ(plan.Find("mpcan_00")->bus, "bench");
}

TEST(EmulationPlan, StoredKeysWithoutABusStringOrWithABadRateAreProblems) {
    EmulationPlan plan;
    ReadStoredDeclarations({StoredKey("dpm_00", {config::MakeDword("bus", 1)}),
                            StoredKey("dpm_01", {config::MakeString("bus", "b"), config::MakeDword("bitrate", 7)}),
                            StoredKey("dpm_02", {config::MakeString("bus", "b"), config::MakeString("bitrate", "250")})},
                           &plan);
    EXPECT_TRUE(plan.devices.empty());
    ASSERT_EQ(plan.problems.size(), 3u);
    EXPECT_NE(plan.problems[0].find("no string value \"bus\""), std::string::npos);
    EXPECT_NE(plan.problems[1].find("\"bitrate\""), std::string::npos);
}

TEST(EmulationPlan, DpmBoardsTakeFirmwareOptionsAndOtherKindsDoNot) {
    EmulationPlan plan;
    ReadStoredDeclarations({StoredKey("dpm_00", {config::MakeString("bus", "b"), config::MakeString("firmware", "fw 9"),
                                                 config::MakeDword("version", 0x03040506)}),
                            StoredKey("mpcan_00", {config::MakeString("bus", "b"), config::MakeString("firmware", "x")}),
                            StoredKey("dpm_01", {config::MakeString("bus", "b"), config::MakeDword("firmware", 1)}),
                            StoredKey("dpm_02", {config::MakeString("bus", "b"), config::MakeString("version", "1")}),
                            StoredKey("dpm_03", {config::MakeString("bus", "b"),
                                                 config::MakeString("firmware", std::string(64, 'x'))})},
                           &plan);
    ASSERT_EQ(plan.devices.size(), 1u);
    EXPECT_EQ(plan.devices[0].firmwareText, "fw 9");
    EXPECT_EQ(plan.devices[0].firmwareVersion, 0x03040506u);
    ASSERT_EQ(plan.problems.size(), 4u);
    EXPECT_NE(plan.problems[0].find("options of dpm_ boards only"), std::string::npos) << plan.problems[0];
    EXPECT_NE(plan.problems[1].find("\"firmware\" is no string"), std::string::npos) << plan.problems[1];
    EXPECT_NE(plan.problems[2].find("\"version\" is no dword"), std::string::npos) << plan.problems[2];
    EXPECT_NE(plan.problems[3].find("longer than 63"), std::string::npos) << plan.problems[3];
}

TEST(EmulationPlan, ANameInBothSourcesIsDeclaredTwice) {
    EmulationPlan plan;
    ParseEmulateSetting("mpcan_00@a", &plan);
    ReadStoredDeclarations({StoredKey("mpcan_00", {config::MakeString("bus", "a")})}, &plan);
    CheckPlan(&plan);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_NE(plan.problems.front().find("declared twice"), std::string::npos);
}

}  // namespace
}  // namespace qbx
