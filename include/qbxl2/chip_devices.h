/*
 * Puts a chip layer between the common CAN driver base and the board drivers. Each class overrides
 * the two bit-rate conversions, so a board driver that does not redeclare them inherits those of
 * its chip.
 */
#ifndef QBXL2_CHIP_DEVICES_H
#define QBXL2_CHIP_DEVICES_H

#include "bus_timing.h"
#include "report_layout.h"
#include "zelmor_device.h"

// Intel 82527 hardware: bit-timing table and controllerType 1.
class QBX_API CZelmor82527CANDevice : public CZelmorCANDevice {
public:
    CZelmor82527CANDevice(char* name, CCANDevice* parent);
    // A literal deduces Char as char; wchar_t has no ConstName Type and drops out, and nullptr
    // deduces nothing, leaving the char* form.
    template <typename Char>
    CZelmor82527CANDevice(const Char* name, CCANDevice* parent, typename qbx::ConstName<Char>::Type = 0)
        : CZelmor82527CANDevice(const_cast<char*>(name), parent) {}
    virtual ~CZelmor82527CANDevice();
    virtual unsigned short GetBitRateMacro(unsigned short kbits);
    virtual unsigned short GetBitRate(unsigned short macro);
};

// Philips SJA1000 hardware: bit-timing table and controllerType 2.
class QBX_API CZelmorSJA1000CANDevice : public CZelmorCANDevice {
public:
    // With void* the compiler accepts any object pointer as parent, so its type goes unchecked
    // here.
    CZelmorSJA1000CANDevice(char* name, void* parent);
    template <typename Char>
    CZelmorSJA1000CANDevice(const Char* name, void* parent, typename qbx::ConstName<Char>::Type = 0)
        : CZelmorSJA1000CANDevice(const_cast<char*>(name), parent) {}
    virtual ~CZelmorSJA1000CANDevice();
    virtual unsigned short GetBitRateMacro(unsigned short kbits);
    virtual unsigned short GetBitRate(unsigned short macro);
};

#endif
