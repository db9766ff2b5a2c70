#ifndef QBX_TESTS_CORE_PLAIN_DRIVER_H
#define QBX_TESTS_CORE_PLAIN_DRIVER_H

// A driver on one chip layer whose own operations do nothing: every slot the
// concrete driver must fill answers plainly (0, or -14 for Send and the hooks).
// For tests and benchmarks of the common layer and the chip tables.
#include <qbxl2/chip_devices.h>

namespace qbx::test {

template <class Chip>
class PlainDriver : public Chip {
public:
    explicit PlainDriver(const char* name, CCANDevice* facade = nullptr)
        : Chip(const_cast<char*>(name), facade) {}
    ~PlainDriver() override { this->Destroy(); }
    long OnService(int) override { return 0; }
    long OnServiceStart() override { return 0; }
    long OnDeviceStop(int) override { return 0; }
    long Setup(unsigned long) override { return 0; }
    long Send(CCANRequest*) override { return -14; }
    long Reset() override { return 0; }
    long BusOn(unsigned short, unsigned char) override { return 0; }
    long BusOff() override { return 0; }
    long TermOn() override { return 0; }
    long TermOff() override { return 0; }
    long OnStatus(CStatusRequest*) override { return -14; }
    long OnControl(CCtrlRequest*) override { return -14; }
    long OnAutoBaud(CAutoBaudRequest*) override { return -14; }
    long SetDeviceBErrQuota(unsigned char) override { return 0; }
    long UpdateFilterRules(unsigned long) override { return 0; }
};

}  // namespace qbx::test

#endif
