// Builds against the installed headers as C++11 and prints the library version.
#include <qbxl2/qbxl2.h>
#include <cstdio>

int main() {
    CCANDevice device(0);
    CCANDevice named("nodriver0");   // a string literal, without a const_cast
    if (named.driver) return 1;
    std::printf("%s\n", device.versionInfo->ToString());
    return device.Setup(0) == -6 ? 0 : 1;
}
