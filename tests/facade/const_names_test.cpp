// Devices constructed from string literals and other const texts. A literal
// given to a `char*` parameter draws -Wwrite-strings; here it is an error, so
// this file does not compile unless every name constructor has a const form.
#pragma GCC diagnostic error "-Wwrite-strings"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/pcan_device.h>

namespace {

TEST(ConstNames, TheFacadeTakesAStringLiteral) {
    CCANDevice device("xdemo1:second:7");
    EXPECT_STREQ(device.GetDeviceName(), "xdemo1");
    EXPECT_STREQ(device.secondNameField, "second");
    EXPECT_EQ(device.deviceType, QBX_DEVICE_TYPE_SIMULATED);
    ASSERT_NE(device.driver, nullptr);
    EXPECT_STREQ(device.driver->deviceName, "xdemo1");
}

TEST(ConstNames, AConstTextAndTheCharFormsStillWork) {
    const std::string name = "mpcan_7";
    CCANDevice fromConst(name.c_str());
    EXPECT_EQ(fromConst.deviceType, QBX_DEVICE_TYPE_PCAN);
    char writable[] = "demo2";
    CCANDevice fromChar(writable);
    EXPECT_EQ(fromChar.deviceType, QBX_DEVICE_TYPE_SIMULATED);
    // A null name in any spelling still picks the `char*` form.
    CCANDevice none;
    CCANDevice zero(0);
    CCANDevice null(nullptr);
    for (CCANDevice* device : {&none, &zero, &null}) {
        EXPECT_STREQ(device->GetDeviceName(), "");
        EXPECT_EQ(device->driver, nullptr);
    }
}

TEST(ConstNames, DriversTakeStringLiterals) {
    CPCANDevice pcan("mpcan_const", nullptr);
    EXPECT_STREQ(pcan.deviceName, "mpcan_const");
    EXPECT_EQ(pcan.info.controllerType, 2);
    CDemoDevice demo("demo_const", nullptr);
    EXPECT_STREQ(demo.deviceName, "demo_const");
    EXPECT_EQ(demo.extraNumber, -1);
    CDemoDevice named("demo_text", "extra text", 5, nullptr);
    EXPECT_STREQ(named.deviceName, "demo_text");
    EXPECT_STREQ(named.extraText, "extra text");
    EXPECT_EQ(named.extraNumber, 5);
    CDemoDevice noText("demo_text", nullptr, 6, nullptr);
    EXPECT_STREQ(noText.extraText, "");
}

}  // namespace
