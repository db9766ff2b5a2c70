// Linked as applications link it, libqbxl2 loads the USB driver library
// beside itself when it is loaded, before any adapter is opened.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#ifdef QBX_CONTRACT_SHARED

TEST(UsbLibraryAtAttach, LibqbxusbIsLoadedWithTheLibrary) {
    if (getenv("QBX_LIBRARY_QBXUSB")) GTEST_SKIP() << "another D2XX library is named";
    void* library = dlopen(QBX_USB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr) << "not loaded";
    if (library) dlclose(library);
}

#endif
