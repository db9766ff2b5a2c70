// Loading shared libraries and the mapping of Windows library names.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/library_names.h"
#include "platform/platform.h"

namespace os = qbx::os;

namespace {

struct NameCase {
    const char* given;
    const char* variable;
    const char* mapped;
};

class LibraryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LibraryNames, MapWindowsNamesToSharedObjects) {
    const NameCase& c = GetParam();
    unsetenv(c.variable);
    EXPECT_EQ(c.variable, os::LibraryOverrideVariable(c.given));
    EXPECT_EQ(c.mapped, os::MapLibraryFileName(c.given));
}

INSTANTIATE_TEST_SUITE_P(
    Names, LibraryNames,
    ::testing::Values(NameCase{"qbxusb.dll", "QBX_LIBRARY_QBXUSB", "libqbxusb.so"},
                      NameCase{"QBXUSB.DLL", "QBX_LIBRARY_QBXUSB", "libQBXUSB.so"},
                      NameCase{"/opt/can/ftd2xx.dll", "QBX_LIBRARY_FTD2XX", "/opt/can/libftd2xx.so"},
                      NameCase{"my-lib.dll", "QBX_LIBRARY_MY_LIB", "libmy-lib.so"},
                      NameCase{"libfoo.so.1", "QBX_LIBRARY_LIBFOO_SO", "libfoo.so.1"},
                      NameCase{"plain", "QBX_LIBRARY_PLAIN", "plain"}));

TEST(LibraryNames, EnvironmentNamesAnotherFile) {
    setenv("QBX_LIBRARY_QBXTESTLIB", "/tmp/elsewhere/libother.so", 1);
    EXPECT_EQ("/tmp/elsewhere/libother.so", os::MapLibraryFileName("qbxtestlib.dll"));
    setenv("QBX_LIBRARY_QBXTESTLIB", "", 1);
    EXPECT_EQ("libqbxtestlib.so", os::MapLibraryFileName("qbxtestlib.dll")) << "an empty value counts as unset";
    unsetenv("QBX_LIBRARY_QBXTESTLIB");
    EXPECT_EQ("", os::MapLibraryFileName(""));
    EXPECT_EQ("", os::MapLibraryFileName(nullptr));
}

TEST(Library, MissingFilesGiveNull) {
    unsetenv("QBX_LIBRARY_QBX_NO_SUCH_LIBRARY");
    EXPECT_EQ(nullptr, os::OpenLibrary("qbx_no_such_library.dll"));
    EXPECT_EQ(nullptr, os::OpenLibrary("/nonexistent/dir/libnothing.so"));
    EXPECT_EQ(nullptr, os::OpenLibrary(nullptr));
    EXPECT_EQ(nullptr, os::GetSymbol(nullptr, "anything"));
    os::CloseLibrary(nullptr);
}

// The C library is present everywhere; loading it through an override shows
// the variable is used and that symbols resolve.
TEST(Library, OverrideLoadsTheNamedFileAndResolvesSymbols) {
    setenv("QBX_LIBRARY_QBXLIBCTEST", "libc.so.6", 1);
    void* library = os::OpenLibrary("qbxlibctest.dll");
    unsetenv("QBX_LIBRARY_QBXLIBCTEST");
    ASSERT_NE(nullptr, library);
    EXPECT_NE(nullptr, os::GetSymbol(library, "strlen"));
    EXPECT_EQ(nullptr, os::GetSymbol(library, "qbx_no_such_symbol"));
    EXPECT_EQ(nullptr, os::GetSymbol(library, nullptr));
    os::CloseLibrary(library);
}

}  // namespace
