// The key tree, file order and the process store.
#include <gtest/gtest.h>

#include "support/environment.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>


#include "platform/config_folders.h"
#include "platform/config_store.h"
#include "platform/reg_parser.h"
#include "platform/registry.h"

namespace {

namespace config = qbx::config;
namespace fs = std::filesystem;

// QBX_TEST_DATA_DIR has to be a string literal given by the build, because it is joined to
// "/config" at compile time.
constexpr char kDataDir[] = QBX_TEST_DATA_DIR "/config";
// The test keys use the short root HKLM, so each lookup through them also relies on the store
// expanding it to HKEY_LOCAL_MACHINE.
constexpr char kCyclic[] = "HKLM\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic";
constexpr char kCyclicMsg0[] = "HKLM\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic\\msg0";
constexpr char kDemo1[] = "HKLM\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo1";

std::string DataFile(const char* name) { return std::string(kDataDir) + "/" + name; }
// The separator of the QBX_REGISTRY list on this system (':' or ';').
const std::string kListSeparator(1, qbx::os::PathListSeparator());

// A missing value or one that is no dword fails the test here but doesn't stop it. The caller then
// gets 0xDEADBEEF, which none of the expected numbers equals. The null check comes first, so a
// missing value is not dereferenced.
uint32_t Dword(const config::Store& store, const char* key, const char* name) {
    const config::Value* value = store.FindValue(key, name);
    uint32_t number = 0xDEADBEEF;
    EXPECT_TRUE(value && config::DwordOf(*value, &number)) << key << " " << name;
    return number;
}

// Sets QBX_REGISTRY for one test and restores the environment after it.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The text is copied because the pointer from getenv may not outlive a later change of the
        // variable. hadValue_ keeps "set but empty" apart from "not set", which saved_ alone could
        // not tell.
        if (const char* old = std::getenv("QBX_REGISTRY")) saved_ = old, hadValue_ = true;
    }
    // Also runs after a failed ASSERT in the test body, so neither the variable nor the process
    // store leaks into the next test.
    void TearDown() override {
        if (hadValue_) qbx::test::SetVariable("QBX_REGISTRY", saved_.c_str());
        else qbx::test::UnsetVariable("QBX_REGISTRY");
        config::InstallStore(config::Store());
    }
    static void SetRegistry(const std::string& value) { qbx::test::SetVariable("QBX_REGISTRY", value.c_str()); }

private:
    std::string saved_;
    bool hadValue_ = false;
};

TEST(ConfigStore, PathsNormalizeRootsCaseAndEmptyParts) {
    EXPECT_EQ(config::NormalizeKeyPath("HKLM\\Software\\x"), "HKEY_LOCAL_MACHINE\\SOFTWARE\\X");
    // Empty parts vanish: the doubled separator and the trailing one leave just root, SOFTWARE and
    // X.
    EXPECT_EQ(config::NormalizeKeyPath("hkey_local_machine\\\\Software\\x\\"), "HKEY_LOCAL_MACHINE\\SOFTWARE\\X");
    EXPECT_EQ(config::NormalizeKeyPath("HKCU"), "HKEY_CURRENT_USER");
    // A path must start with a known root; without one the result is empty, which stands for "no
    // key".
    EXPECT_EQ(config::NormalizeKeyPath("SOFTWARE\\x"), "");
    EXPECT_EQ(config::NormalizeKeyPath(""), "");
}

TEST(ConfigStore, CreateKeyMakesItsAncestorsAndSubKeysListsChildren) {
    config::Store store;
    EXPECT_TRUE(store.CreateKey("HKLM\\A\\B\\C", 7));
    EXPECT_TRUE(store.CreateKey("HKLM\\A\\b2"));
    // AB begins with the same letters as A but is its sibling, so a plain text prefix match would
    // wrongly list it under A or delete it with A.
    EXPECT_TRUE(store.CreateKey("HKLM\\AB"));
    EXPECT_FALSE(store.CreateKey("NOROOT\\A"));
    ASSERT_NE(store.FindKey("hklm\\a\\b"), nullptr);
    // B was never created by name: it came into being as an ancestor of C and took over the line
    // number 7 passed for C.
    EXPECT_EQ(store.FindKey("hklm\\a\\b")->line, 7);
    // Direct children only: C is a grandchild and stays out. The paths keep the spelling used at
    // creation ("b2") although lookups ignore case.
    std::vector<const config::Key*> children = store.SubKeys("HKEY_LOCAL_MACHINE\\A");
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->path, "HKEY_LOCAL_MACHINE\\A\\B");
    EXPECT_EQ(children[1]->path, "HKEY_LOCAL_MACHINE\\A\\b2");
    EXPECT_TRUE(store.KeyExists("HKLM"));   // roots always exist
    EXPECT_FALSE(store.DeleteKey("HKLM"));
    EXPECT_TRUE(store.DeleteKey("HKLM\\A"));
    EXPECT_FALSE(store.KeyExists("HKLM\\A\\B\\C"));
    EXPECT_TRUE(store.KeyExists("HKLM\\AB"));
    EXPECT_FALSE(store.DeleteKey("HKLM\\A"));
}

TEST(ConfigStore, LaterFileOverridesEarlierOne) {
    config::Store store;
    std::vector<config::Problem> problems;
    std::string error;
    ASSERT_TRUE(config::LoadRegFile(DataFile("base.reg"), store, problems, &error)) << error;
    EXPECT_EQ(Dword(store, kCyclic, "delay"), 500u);
    EXPECT_TRUE(store.KeyExists(kDemo1));
    // Loading into the same store edits what the first file left: delay goes from 500 to 100, and
    // demo1, present a moment ago, is gone, so a later file can remove keys as well as set values.
    ASSERT_TRUE(config::LoadRegFile(DataFile("override.reg"), store, problems, &error)) << error;
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(Dword(store, kCyclic, "delay"), 100u);
    EXPECT_EQ(Dword(store, kCyclicMsg0, "data0"), 0x11u);
    EXPECT_EQ(store.FindValue(kCyclicMsg0, "data1"), nullptr);
    EXPECT_FALSE(store.KeyExists(kDemo1));
    // Values record the line of the file that set them last.
    EXPECT_EQ(store.FindValue(kCyclic, "delay")->line, 6);
}

TEST_F(EnvironmentTest, RegistryVariableNamesFilesInOrder) {
    // The two separators in a row make an empty entry, which must be skipped and not reported as
    // an unreadable file.
    SetRegistry(DataFile("base.reg") + kListSeparator + kListSeparator + DataFile("override.reg"));
    EXPECT_EQ(config::ConfigurationFiles(),
              (std::vector<std::string>{DataFile("base.reg"), DataFile("override.reg")}));
    EXPECT_TRUE(config::ReloadFromEnvironment().empty());
    config::Value delay;
    ASSERT_TRUE(config::QueryValue(kCyclic, "DELAY", &delay));
    uint32_t number = 0;
    EXPECT_TRUE(config::DwordOf(delay, &number));
    EXPECT_EQ(number, 100u);
    EXPECT_FALSE(config::KeyExists(kDemo1));

    // With the order reversed base.reg has the last word, so delay is 500 again and demo1 exists.
    SetRegistry(DataFile("override.reg") + kListSeparator + DataFile("base.reg"));
    config::ReloadFromEnvironment();
    ASSERT_TRUE(config::QueryValue(kCyclic, "delay", &delay));
    EXPECT_TRUE(config::DwordOf(delay, &number));
    EXPECT_EQ(number, 500u);
    EXPECT_TRUE(config::KeyExists(kDemo1));
}

TEST_F(EnvironmentTest, UnreadableFileIsReportedAndTheOthersLoad) {
    SetRegistry("/nonexistent/qbx.reg" + kListSeparator + DataFile("base.reg"));
    std::vector<config::Problem> problems = config::ReloadFromEnvironment();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, "/nonexistent/qbx.reg");
    EXPECT_EQ(problems[0].message, "No such file or directory");
    EXPECT_EQ(config::LastLoadProblems().size(), 1u);
    EXPECT_TRUE(config::KeyExists(kDemo1));
}

TEST_F(EnvironmentTest, EmptyRegistryVariableMeansNoFiles) {
    SetRegistry("");
    EXPECT_TRUE(config::ConfigurationFiles().empty());
    // Puts a key into the process store that no file provides; the reload must drop it, which
    // shows that reloading replaces the store and does not merge into it.
    config::SetDword(kCyclic, "delay", 1);
    EXPECT_TRUE(config::ReloadFromEnvironment().empty());
    EXPECT_FALSE(config::KeyExists(kCyclic));
}

TEST(ConfigStore, FolderFilesAreTheRegFilesSortedByName) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("qbx_config_test_" + std::to_string(qbx::test::ProcessId()));
    // A folder with a matching name: only regular files may be listed, so d.reg must not appear in
    // the result.
    fs::create_directories(folder / "d.reg");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the listing. "a.REG" checks that the extension ignores case, "reg" that a
    // bare name is no extension.
    for (const char* name : {"b.reg", "a.REG", "c.txt", "reg", "10.reg"}) std::ofstream(folder / name) << "REGEDIT4\n";
    std::vector<std::string> files = config::RegFilesIn(folder.string());
    fs::remove_all(folder);
    std::vector<std::string> expected;
    for (const char* name : {"10.reg", "a.REG", "b.reg"}) expected.push_back((folder / name).string());
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(config::RegFilesIn("/nonexistent/folder").empty());
}

TEST(ConfigStore, InstalledStoreAndHelpersServeTheRegistryOperations) {
    config::Store store;
    // No CreateKey is needed first: setting a value creates its key.
    store.SetValue(kCyclic, config::MakeDword("delay", 250));
    config::InstallStore(std::move(store));
    config::SetDword(kCyclicMsg0, "id", 0x123);
    config::SetString(kCyclicMsg0, "name", "frame");
    qbx::os::RegKey key = 0;
    ASSERT_EQ(qbx::os::OpenRegistryKey(qbx::os::kHKeyLocalMachine,
                                  "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic\\msg0", &key), 0);
    uint32_t number = 0;
    EXPECT_TRUE(qbx::os::QueryRegistryDword(key, "id", &number));
    EXPECT_EQ(number, 0x123u);
    // The value exists but is a string, and a dword query refuses it without converting.
    EXPECT_FALSE(qbx::os::QueryRegistryDword(key, "name", &number));
    EXPECT_TRUE(config::DeleteValue(kCyclicMsg0, "id"));
    // The key was opened before the deletion, so an open handle sees the current store and not a
    // snapshot.
    EXPECT_FALSE(qbx::os::QueryRegistryDword(key, "id", &number));
    EXPECT_TRUE(config::DeleteKey(kCyclic));
    EXPECT_FALSE(qbx::os::QueryRegistryDword(key, "name", &number));
    // Closing succeeds even though the key behind the handle has been deleted.
    EXPECT_EQ(qbx::os::CloseRegistryKey(key), 0);
    // This test has no fixture to clean up after it, so it empties the process store itself.
    config::InstallStore(config::Store());
}

// Readers on several threads while another reloads: every read sees either
// the whole old store or the whole new one.
TEST_F(EnvironmentTest, ReadsRunSafelyWhileTheStoreIsReloaded) {
    SetRegistry(DataFile("base.reg"));
    config::ReloadFromEnvironment();
    std::atomic<bool> failed{false};
    auto reader = [&] {
        for (int i = 0; i < 300; ++i) {
            qbx::os::RegKey key = 0;
            // The store may be swapped between the open and the query, so a failure of either is
            // accepted; only a wrong number counts.
            if (qbx::os::OpenRegistryKey(qbx::os::kHKeyLocalMachine,
                                    "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0\\cyclic", &key) != 0)
                continue;
            uint32_t delay = 0;
            // 500 comes from base.reg and 42 from the store installed below; no other number is
            // ever stored, so one would mean a torn read.
            if (qbx::os::QueryRegistryDword(key, "delay", &delay) && delay != 500 && delay != 42) failed = true;
            qbx::os::CloseRegistryKey(key);
        }
    };
    std::thread first(reader), second(reader);
    for (int i = 0; i < 50; ++i) {
        // Odd rounds reload the file and even rounds install the small store, 25 times each, so
        // the readers meet both kinds of replacement.
        if (i % 2) {
            config::ReloadFromEnvironment();
        } else {
            config::Store store;
            store.SetValue(kCyclic, config::MakeDword("delay", 42));
            config::InstallStore(std::move(store));
        }
    }
    // Both joins must come before the test returns, since the readers use `failed` by reference.
    first.join();
    second.join();
    EXPECT_FALSE(failed);
}

}  // namespace
