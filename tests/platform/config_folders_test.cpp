// The configuration folders of each system, and that the configuration store
// reads its default files from exactly those folders.
#include <gtest/gtest.h>

#include "support/environment.h"


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/config_folders.h"
#include "platform/config_store.h"

namespace {

namespace fs = std::filesystem;
namespace os = qbx::os;

// Restores one environment variable when it goes out of scope.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~SavedVariable() {
        if (saved_) qbx::test::SetVariable(name_, saved_->c_str());
        else qbx::test::UnsetVariable(name_);
    }
    void Set(const char* value) const {
        if (value) qbx::test::SetVariable(name_, value);
        else qbx::test::UnsetVariable(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

struct HomeCase {
    const char* home;   // null: not set
    std::vector<std::string> folders;
};

#if defined(_WIN32)
// Windows keeps its configuration in the system registry: no folders, and a
// QBX_REGISTRY list separated by ';' (':' belongs to drive letters).
TEST(ConfigFolders, WindowsHasNoneAndSeparatesListsBySemicolons) {
    SavedVariable home("HOME");
    home.Set("C:\\Users\\user");
    EXPECT_TRUE(os::DefaultConfigurationFolders().empty());
    EXPECT_EQ(';', os::PathListSeparator());
}
#else
TEST(ConfigFolders, SystemFolderThenTheUsersBelowHome) {
    const HomeCase cases[] = {
        {"/home/user", {"/etc/qbxl2", "/home/user/.config/qbxl2"}},
        {"", {"/etc/qbxl2"}},
        {nullptr, {"/etc/qbxl2"}},
    };
    SavedVariable home("HOME");
    for (const HomeCase& entry : cases) {
        home.Set(entry.home);
        EXPECT_EQ(os::DefaultConfigurationFolders(), entry.folders)
            << "HOME=" << (entry.home ? entry.home : "(unset)");
    }
    EXPECT_EQ(':', os::PathListSeparator());
}

TEST(ConfigFolders, StoreReadsTheRegFilesOfTheUsersFolder) {
    SavedVariable home("HOME");
    SavedVariable registry("QBX_REGISTRY");
    const fs::path root = fs::temp_directory_path() / ("qbx_home_" + std::to_string(qbx::test::ProcessId()));
    const fs::path folder = root / ".config" / "qbxl2";
    fs::create_directories(folder);
    for (const char* name : {"b.reg", "a.REG", "notes.txt"}) std::ofstream(folder / name) << "REGEDIT4\n";
    home.Set(root.c_str());
    registry.Set(nullptr);

    std::vector<std::string> files = qbx::config::ConfigurationFiles();
    std::vector<std::string> expected{(folder / "a.REG").string(), (folder / "b.reg").string()};
    ASSERT_GE(files.size(), expected.size());
    // The system folder's files, if any, come first.
    EXPECT_EQ(std::vector<std::string>(files.end() - 2, files.end()), expected);
    fs::remove_all(root);
}
#endif

}  // namespace
