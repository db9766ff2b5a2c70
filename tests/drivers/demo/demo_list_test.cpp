// The demo device's message lists as read from the configuration store.
#include <gtest/gtest.h>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

// Checks how Setup turns configuration keys into the once and cyclic lists, and which defaults
// stay where keys or values are missing. A test writes its keys first, then lets SetUpDevice run
// Setup, and reads the nodes and delays straight from the device's fields. BusOn is never called,
// so the requests are seen as the templates that were read. SetUp clears the configuration, so a
// key that a test doesn't write is really absent.
class DemoListTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConfig(); }

    // A device (without facade) after Setup, so that its lists are read.
    std::unique_ptr<CDemoDevice> SetUpDevice(const char* name = "demo0") {
        auto device = std::make_unique<CDemoDevice>(const_cast<char*>(name), nullptr);
        // EXPECT, because ASSERT returns without a value and doesn't compile in a function that
        // returns a pointer. After a failed Setup the test therefore goes on.
        EXPECT_EQ(device->Setup(0), 0);
        return device;
    }
};

TEST_F(DemoListTest, NoKeyGivesEmptyListsAndDefaultDelays) {
    auto device = SetUpDevice();
    // A list without messages is a null pointer, not a node without a frame.
    EXPECT_EQ(device->onceList, nullptr);
    EXPECT_EQ(device->cyclicList, nullptr);
    EXPECT_EQ(device->onceDelay, 1000u);
    EXPECT_EQ(device->cyclePeriod, 1000u);
}

TEST_F(DemoListTest, MessageKeyGapEndsTheList) {
    SetList("demo0", "cyclic", 20);
    SetFrame("demo0", "cyclic", 0, 0x100);
    SetFrame("demo0", "cyclic", 1, 0x101);
    // Message 2 is missing, so reading ends there and this one is left out although its key
    // exists.
    SetFrame("demo0", "cyclic", 3, 0x103);
    auto device = SetUpDevice();
    auto nodes = Nodes(device->cyclicList);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->request->id, 0x100u);
    EXPECT_EQ(nodes[1]->request->id, 0x101u);
    EXPECT_EQ(device->cyclePeriod, 20u);
    EXPECT_EQ(device->onceList, nullptr);
}

TEST_F(DemoListTest, AtMost32MessagesAreRead) {
    SetList("demo0", "once", 5);
    // Writes 41 messages, 0 to 40. Reading stops after message 31, whose identifier is 0x21F.
    for (int i = 0; i <= 40; ++i) SetFrame("demo0", "once", i, 0x200 + i);
    auto device = SetUpDevice();
    auto nodes = Nodes(device->onceList);
    ASSERT_EQ(nodes.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(nodes[i]->request->id, 0x200u + i) << i;
    EXPECT_EQ(device->onceDelay, 5u);
    EXPECT_EQ(device->cyclePeriod, 1000u);
}

TEST_F(DemoListTest, TemplateTakesEveryValue) {
    SetList("demo0", "once");
    SetMessage("demo0", "once", 0,
               {{"delay", 77}, {"id", 0x1ABCDEF0}, {"len", 2}, {"rtr", 1}, {"ext", 1},
                {"data0", 0x1A5}, {"data1", 0x33}, {"data2", 0x44}});
    auto device = SetUpDevice();
    auto nodes = Nodes(device->onceList);
    ASSERT_EQ(nodes.size(), 1u);
    const CCANRequest& frame = *nodes[0]->request;
    EXPECT_EQ(nodes[0]->delay, 77u);
    EXPECT_EQ(frame.type, 1);
    EXPECT_EQ(frame.direction, 1);
    EXPECT_EQ(frame.number, 0);
    // The template has no time stamp; frames get theirs on delivery.
    EXPECT_EQ(frame.year, 0);
    EXPECT_EQ(frame.id, 0x1ABCDEF0u);
    EXPECT_EQ(frame.len, 2);
    EXPECT_EQ(frame.rtr, 1);
    EXPECT_EQ(frame.ext, 1);
    EXPECT_EQ(frame.dataArea[0], 0xA5);   // low 8 bits
    EXPECT_EQ(frame.dataArea[1], 0x33);
    EXPECT_EQ(frame.dataArea[2], 0);      // beyond len: not read
    // The data pointer refers to the request's own buffer, not to outside memory.
    EXPECT_EQ(frame.data, frame.dataArea);
    EXPECT_EQ(device->onceDelay, 1000u);   // the list key has no "delay"
}

TEST_F(DemoListTest, MissingDataValuesAreZero) {
    SetList("demo0", "cyclic");
    SetMessage("demo0", "cyclic", 0, {{"id", 0x10}, {"len", 3}, {"data0", 0x5A}});
    auto device = SetUpDevice();
    auto nodes = Nodes(device->cyclicList);
    ASSERT_EQ(nodes.size(), 1u);
    const CCANRequest& frame = *nodes[0]->request;
    // Missing data values don't shorten the frame: the length stays 3, and data1 and data2 count
    // as 0.
    EXPECT_EQ(frame.len, 3);
    EXPECT_EQ(frame.dataArea[0], 0x5A);
    EXPECT_EQ(frame.dataArea[1], 0);
    EXPECT_EQ(frame.dataArea[2], 0);
    EXPECT_EQ(nodes[0]->delay, 0u);
    EXPECT_EQ(frame.rtr, 0);
    EXPECT_EQ(frame.ext, 0);
}

TEST_F(DemoListTest, LengthAboveTheDataAreaIsClamped) {
    SetList("demo0", "once");
    // 300 is clamped to 256, so data255 is the last value read and data256 lies outside.
    SetMessage("demo0", "once", 0, {{"id", 1}, {"len", 300}, {"data255", 0xEE}, {"data256", 0xFF}});
    // 0x10004 is 65540, and its low 16 bits are 4. The cut to 16 bits has to come before the
    // clamp, which would otherwise give 256.
    SetMessage("demo0", "once", 1, {{"id", 2}, {"len", 0x10004}});   // only the low 16 bits count
    auto device = SetUpDevice();
    auto nodes = Nodes(device->onceList);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->request->len, 256);
    EXPECT_EQ(nodes[0]->request->dataArea[255], 0xEE);
    EXPECT_EQ(nodes[1]->request->len, 4);
}

TEST_F(DemoListTest, ListKeysBelongToTheirDevice) {
    SetList("demo1", "cyclic", 30);
    SetFrame("demo1", "cyclic", 0, 0x321);
    // The keys of demo1 must leave demo0 with no list and the default period.
    auto other = SetUpDevice("demo0");
    EXPECT_EQ(other->cyclicList, nullptr);
    EXPECT_EQ(other->cyclePeriod, 1000u);
    auto device = SetUpDevice("demo1");
    ASSERT_EQ(Nodes(device->cyclicList).size(), 1u);
    EXPECT_EQ(device->cyclePeriod, 30u);
}

TEST_F(DemoListTest, DelayOfAListWithoutMessagesIsNotRead) {
    // Both list keys exist with a delay but without a message 0. The defaults of 1000 stay,
    // because a delay counts only for a list that has at least one message.
    SetList("demo0", "once", 7);
    SetList("demo0", "cyclic", 8);
    auto device = SetUpDevice();
    EXPECT_EQ(device->onceDelay, 1000u);
    EXPECT_EQ(device->cyclePeriod, 1000u);
}

}  // namespace
}  // namespace demo_test
