#ifndef QBXL2_CHIP_DEVICES_H
#define QBXL2_CHIP_DEVICES_H

#include "bus_timing.h"
#include "report_layout.h"
#include "zelmor_device.h"

// Intel 82527 hardware: bit-timing table and controllerType 1.
class QBX_API CZelmor82527CANDevice : public CZelmorCANDevice {
public:
    CZelmor82527CANDevice(char* name, CCANDevice* parent);
    virtual ~CZelmor82527CANDevice();
    virtual unsigned short GetBitRateMacro(unsigned short kbits);
    virtual unsigned short GetBitRate(unsigned short macro);
};

// Philips SJA1000 hardware: bit-timing table and controllerType 2.
class QBX_API CZelmorSJA1000CANDevice : public CZelmorCANDevice {
public:
    CZelmorSJA1000CANDevice(char* name, void* parent);
    virtual ~CZelmorSJA1000CANDevice();
    virtual unsigned short GetBitRateMacro(unsigned short kbits);
    virtual unsigned short GetBitRate(unsigned short macro);
};

#endif
