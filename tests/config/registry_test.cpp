// Key-open, value-query and key-close over an installed store.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/config_store.h"
#include "platform/reg_results.h"
#include "platform/registry.h"

namespace {

namespace config = qbx::config;
using qbx::os::kHKeyLocalMachine;
using qbx::os::RegKey;

// Fills a store, installs it for the whole process and reads it back through the handle functions:
// open a key, query its values, close it. The fixture installs the same contents before each test
// and an empty store after it, so a test may delete keys freely. Handles come from the open calls
// and are closed by the tests themselves. The checks cover the result codes and also what the
// output arguments hold after a failure.
constexpr char kList[] = "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic";
// The same key as kList. The store functions take the root as part of the path, while
// OpenRegistryKey gets it as a handle, so the two spellings must be changed together.
constexpr char kFullList[] = "HKLM\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic";
constexpr char kFullMsg0[] = "HKLM\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic\\msg0";

// Builds values whose type and length need not agree, which the tests of wrong sizes rely on. The
// final 0 is the line number, as no file is involved.
config::Value Typed(const char* name, uint32_t type, std::vector<uint8_t> data) {
    return config::Value{name, type, std::move(data), 0};
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::Store store;
        store.SetValue(kFullList, config::MakeDword("delay", 500));
        // Four different bytes, so that a wrong byte order shows up when the raw data is compared.
        store.SetValue(kFullMsg0, config::MakeDword("id", 0x12345678));
        store.SetValue(kFullMsg0, config::MakeString("text", "abc"));
        store.SetValue(kFullMsg0, config::MakeString("", "default"));
        // This value and the next four each miss being a four-byte dword in one way or another: by
        // type, by length, by byte order or by having no data.
        store.SetValue(kFullMsg0, Typed("binary4", config::kTypeBinary, {1, 2, 3, 4}));
        store.SetValue(kFullMsg0, Typed("short4", config::kTypeDword, {1, 2, 3}));
        store.SetValue(kFullMsg0, Typed("long4", config::kTypeDword, {1, 2, 3, 4, 5}));
        store.SetValue(kFullMsg0, Typed("big", config::kTypeDwordBigEndian, {0, 0, 0, 1}));
        store.SetValue(kFullMsg0, Typed("empty", config::kTypeBinary, {}));
        config::InstallStore(std::move(store));
    }
    void TearDown() override { config::InstallStore(config::Store()); }

    // Opens the key in two steps and closes the parent first, so the returned handle has to work
    // without it. The caller closes the result. EXPECT is used because ASSERT cannot return from a
    // function with a return value.
    RegKey OpenMessage() {
        RegKey list = 0, message = 0;
        EXPECT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, kList, &list), 0);
        EXPECT_EQ(qbx::os::OpenRegistryKey(list, "MSG0", &message), 0);
        qbx::os::CloseRegistryKey(list);
        return message;
    }
};

// Each key is opened relative to the handle before it, with a path of one or several parts.
TEST_F(RegistryTest, OpensKeysRelativeToOpenKeysWithoutCase) {
    RegKey software = 0, list = 0, message = 0;
    ASSERT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, "software", &software), 0);
    ASSERT_EQ(qbx::os::OpenRegistryKey(software, "zelmortec\\QOBUS\\Qobusfrw\\Devices\\DEMO0\\Cyclic", &list), 0);
    ASSERT_EQ(qbx::os::OpenRegistryKey(list, "msg0", &message), 0);
    EXPECT_NE(software, list);
    EXPECT_NE(list, message);
    uint32_t number = 0;
    EXPECT_TRUE(qbx::os::QueryRegistryDword(list, "Delay", &number));
    EXPECT_EQ(number, 500u);
    EXPECT_TRUE(qbx::os::QueryRegistryDword(message, "ID", &number));
    EXPECT_EQ(number, 0x12345678u);
    for (RegKey key : {software, list, message}) EXPECT_EQ(qbx::os::CloseRegistryKey(key), 0);
}

TEST_F(RegistryTest, MissingKeysAndBadHandlesFail) {
    // Starts at a number other than 0, so the check below shows that a failed open clears it.
    RegKey key = 99;
    EXPECT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, "SOFTWARE\\Nothing", &key), qbx::os::kRegNotFound);
    EXPECT_EQ(key, 0u);
    RegKey list = 0;
    ASSERT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, kList, &list), 0);
    EXPECT_EQ(qbx::os::OpenRegistryKey(list, "msg1", &key), qbx::os::kRegNotFound);
    EXPECT_EQ(qbx::os::OpenRegistryKey(12345678u, "msg0", &key), qbx::os::kRegInvalidHandle);
    EXPECT_EQ(qbx::os::OpenRegistryKey(list, "msg0", nullptr), qbx::os::kRegInvalidParameter);
    EXPECT_EQ(qbx::os::CloseRegistryKey(list), 0);
    // Closing twice is an error, and the closed handle is refused for opening and querying too.
    EXPECT_EQ(qbx::os::CloseRegistryKey(list), qbx::os::kRegInvalidHandle);
    EXPECT_EQ(qbx::os::OpenRegistryKey(list, "msg0", &key), qbx::os::kRegInvalidHandle);
    uint32_t number = 0;
    EXPECT_FALSE(qbx::os::QueryRegistryDword(list, "delay", &number));
    EXPECT_EQ(qbx::os::CloseRegistryKey(kHKeyLocalMachine), 0);   // a root stays usable
    EXPECT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, kList, &key), 0);
    EXPECT_NE(key, list);   // closed handles are not given out again
    qbx::os::CloseRegistryKey(key);
}

TEST_F(RegistryTest, EmptySubKeyOpensTheSameKeyAgain) {
    RegKey list = 0, again = 0;
    ASSERT_EQ(qbx::os::OpenRegistryKey(kHKeyLocalMachine, kList, &list), 0);
    // An empty path names the key behind the handle itself, so "delay" is found through the new
    // handle as well.
    ASSERT_EQ(qbx::os::OpenRegistryKey(list, "", &again), 0);
    uint32_t number = 0;
    EXPECT_TRUE(qbx::os::QueryRegistryDword(again, "delay", &number));
    EXPECT_EQ(number, 500u);
    qbx::os::CloseRegistryKey(list);
    qbx::os::CloseRegistryKey(again);
}

TEST_F(RegistryTest, QueryReturnsTypeAndBytesBoundedBySize) {
    RegKey message = OpenMessage();
    uint8_t buffer[8];
    // The fill pattern shows which bytes a query has written.
    std::memset(buffer, 0xAA, sizeof buffer);
    uint32_t type = 0, size = sizeof buffer;
    // size goes in as the room in the buffer, here 8, and comes back as the length of the data,
    // here 4.
    ASSERT_EQ(qbx::os::QueryRegistryValue(message, "id", &type, buffer, &size), 0);
    EXPECT_EQ(type, qbx::os::kRegTypeDword);
    EXPECT_EQ(size, 4u);
    const uint8_t expected[8] = {0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);

    std::memset(buffer, 0xAA, sizeof buffer);
    size = 2;
    // Two bytes of room for four bytes of data: the call reports that there is more, sets size to
    // the full length and still copies the part that fits.
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, "text", &type, buffer, &size), qbx::os::kRegMoreData);
    EXPECT_EQ(type, config::kTypeString);
    EXPECT_EQ(size, 4u);   // "abc" and its terminator
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 'b');
    EXPECT_EQ(buffer[2], 0xAA);   // nothing past the given size

    size = 0;
    // A null name stands for the default value. A null buffer asks only for the length, which
    // succeeds even though size is 0.
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 8u);   // "default" and its terminator
    // A buffer without a size is refused, since nothing would limit the copy.
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, "id", nullptr, buffer, nullptr), qbx::os::kRegInvalidParameter);
    size = 0;
    // No data fits into no room, so this is success and not kRegMoreData.
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, "empty", &type, buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    qbx::os::CloseRegistryKey(message);
}

TEST_F(RegistryTest, MissingValuesFail) {
    RegKey message = OpenMessage();
    // The starting numbers are markers: a query for a missing value must leave type, size and
    // number as they were.
    uint32_t type = 77, size = 4, number = 77;
    uint8_t buffer[4] = {};
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, "len", &type, buffer, &size), qbx::os::kRegNotFound);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(qbx::os::QueryRegistryDword(message, "len", &number));
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(qbx::os::QueryRegistryValue(999999u, "id", &type, buffer, &size), qbx::os::kRegInvalidHandle);
    qbx::os::CloseRegistryKey(message);
}

TEST_F(RegistryTest, OnlyFourByteDwordsAreNumbers) {
    RegKey message = OpenMessage();
    const char* notNumbers[] = {"text", "", "binary4", "short4", "long4", "big", "empty", "missing"};
    for (const char* name : notNumbers) {
        // Reset for each name, so a number written in spite of a false result is noticed.
        uint32_t number = 0x5A5A5A5A;
        EXPECT_FALSE(qbx::os::QueryRegistryDword(message, name, &number)) << name;
        EXPECT_EQ(number, 0x5A5A5A5Au) << name;
    }
    uint32_t number = 0;
    EXPECT_TRUE(qbx::os::QueryRegistryDword(message, "id", &number));
    // Without a place for the number the call fails, even though "id" is a valid dword.
    EXPECT_FALSE(qbx::os::QueryRegistryDword(message, "id", nullptr));
    qbx::os::CloseRegistryKey(message);
}

// An open handle does not keep its key alive. Deleting the parent takes msg0 with it, and later
// queries answer not found instead of invalid handle, because the handle itself stays open and
// must still be closed.
TEST_F(RegistryTest, AKeyRemovedAfterOpeningYieldsNotFound) {
    RegKey message = OpenMessage();
    EXPECT_TRUE(config::DeleteKey(kFullList));
    uint32_t type = 0, size = 4, number = 0;
    uint8_t buffer[4];
    EXPECT_EQ(qbx::os::QueryRegistryValue(message, "id", &type, buffer, &size), qbx::os::kRegNotFound);
    EXPECT_FALSE(qbx::os::QueryRegistryDword(message, "id", &number));
    EXPECT_EQ(qbx::os::CloseRegistryKey(message), 0);
}

}  // namespace
