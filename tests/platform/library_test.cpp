// Loading shared libraries and the mapping of Windows library names.

#include <gtest/gtest.h>

#include "support/environment.h"

#include <stdlib.h>

#include <string>

#include "platform/library_names.h"
#include "platform/platform.h"

namespace os = qbx::os;

namespace {

// One row of the table: the name passed in, the override variable expected for it, and the file
// name expected while that variable is unset.
struct NameCase {
    const char* given;
    const char* variable;
    const char* mapped;
};

class LibraryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LibraryNames, MapWindowsNamesToSharedObjects) {
    const NameCase& c = GetParam();
    // A value left in the environment would take the place of the mapped name, so it is cleared
    // before the second expectation.
    qbx::test::UnsetVariable(c.variable);
    EXPECT_EQ(c.variable, os::LibraryOverrideVariable(c.given));
    EXPECT_EQ(c.mapped, os::MapLibraryFileName(c.given));
}

#if defined(_WIN32)
// Windows loads the names as given.
INSTANTIATE_TEST_SUITE_P(
    Names, LibraryNames,
    ::testing::Values(NameCase{"qbxusb.dll", "QBX_LIBRARY_QBXUSB", "qbxusb.dll"},
                      NameCase{"QBXUSB.DLL", "QBX_LIBRARY_QBXUSB", "QBXUSB.DLL"},
                      NameCase{"C:\\can\\ftd2xx.dll", "QBX_LIBRARY_FTD2XX", "C:\\can\\ftd2xx.dll"},
                      NameCase{"/opt/can/ftd2xx.dll", "QBX_LIBRARY_FTD2XX", "/opt/can/ftd2xx.dll"},
                      NameCase{"my-lib.dll", "QBX_LIBRARY_MY_LIB", "my-lib.dll"},
                      NameCase{"plain", "QBX_LIBRARY_PLAIN", "plain"}));
#else
// Here a .dll ending in either case is replaced: the stem keeps its case and gains lib and .so,
// with the directory left in front. Names without that ending pass through unchanged. The variable
// uses the upper-cased stem, without directory or last extension, and an underscore for other
// characters: libfoo.so.1 loses .1, then its remaining dot turns into the underscore of LIBFOO_SO.
INSTANTIATE_TEST_SUITE_P(
    Names, LibraryNames,
    ::testing::Values(NameCase{"qbxusb.dll", "QBX_LIBRARY_QBXUSB", "libqbxusb.so"},
                      NameCase{"QBXUSB.DLL", "QBX_LIBRARY_QBXUSB", "libQBXUSB.so"},
                      NameCase{"/opt/can/ftd2xx.dll", "QBX_LIBRARY_FTD2XX", "/opt/can/libftd2xx.so"},
                      NameCase{"my-lib.dll", "QBX_LIBRARY_MY_LIB", "libmy-lib.so"},
                      NameCase{"libfoo.so.1", "QBX_LIBRARY_LIBFOO_SO", "libfoo.so.1"},
                      NameCase{"plain", "QBX_LIBRARY_PLAIN", "plain"}));
#endif

#if defined(_WIN32)
constexpr char kTestLibraryNative[] = "qbxtestlib.dll";
// A library every process has, and one of its functions.
constexpr char kSystemLibrary[] = "kernel32.dll";
constexpr char kSystemSymbol[] = "GetTickCount";
#else
constexpr char kTestLibraryNative[] = "libqbxtestlib.so";
// The versioned name matters: on glibc systems a plain libc.so is often a linker script, which the
// loader cannot open.
constexpr char kSystemLibrary[] = "libc.so.6";
constexpr char kSystemSymbol[] = "strlen";
#endif

TEST(LibraryNames, EnvironmentNamesAnotherFile) {
    // The test creates no such file; the mapping has to return the value without needing it to
    // exist.
    qbx::test::SetVariable("QBX_LIBRARY_QBXTESTLIB", "/tmp/elsewhere/libother.so");
    EXPECT_EQ("/tmp/elsewhere/libother.so", os::MapLibraryFileName("qbxtestlib.dll"));
    qbx::test::SetVariable("QBX_LIBRARY_QBXTESTLIB", "");
    EXPECT_EQ(kTestLibraryNative, os::MapLibraryFileName("qbxtestlib.dll")) << "an empty value counts as unset";
    qbx::test::UnsetVariable("QBX_LIBRARY_QBXTESTLIB");
    EXPECT_EQ("", os::MapLibraryFileName(""));
    // Null is accepted as a name and gives the same empty result as an empty string.
    EXPECT_EQ("", os::MapLibraryFileName(nullptr));
}

TEST(Library, MissingFilesGiveNull) {
    // An inherited override could point this name at a real file and make the open succeed.
    qbx::test::UnsetVariable("QBX_LIBRARY_QBX_NO_SUCH_LIBRARY");
    EXPECT_EQ(nullptr, os::OpenLibrary("qbx_no_such_library.dll"));
    EXPECT_EQ(nullptr, os::OpenLibrary("/nonexistent/dir/libnothing.so"));
    EXPECT_EQ(nullptr, os::OpenLibrary(nullptr));
    // Null is what a failed open returns, so lookup and close both have to accept it.
    EXPECT_EQ(nullptr, os::GetSymbol(nullptr, "anything"));
    os::CloseLibrary(nullptr);
}

// The system's C (or kernel) library is present everywhere; loading it through
// an override shows the variable is used and that symbols resolve.
TEST(Library, OverrideLoadsTheNamedFileAndResolvesSymbols) {
    qbx::test::SetVariable("QBX_LIBRARY_QBXLIBCTEST", kSystemLibrary);
    void* library = os::OpenLibrary("qbxlibctest.dll");
    // The override is needed only during the open. It is removed before the assertion, because a
    // failed ASSERT leaves the test at once and the variable would stay set for later tests.
    qbx::test::UnsetVariable("QBX_LIBRARY_QBXLIBCTEST");
    ASSERT_NE(nullptr, library);
    EXPECT_NE(nullptr, os::GetSymbol(library, kSystemSymbol));
    EXPECT_EQ(nullptr, os::GetSymbol(library, "qbx_no_such_symbol"));
    EXPECT_EQ(nullptr, os::GetSymbol(library, nullptr));
    os::CloseLibrary(library);
}

}  // namespace
