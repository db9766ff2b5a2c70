// The two chip layers: controller type and the bit-timing tables.
#include <qbxl2/chip_devices.h>
#include <qbxl2/report_layout.h>

#include "core/bit_timing.h"

CZelmor82527CANDevice::CZelmor82527CANDevice(char* name, CCANDevice* parent)
    : CZelmorCANDevice(name, parent) {
    // Set in the body because info belongs to the base class, whose constructor has already run.
    info.controllerType = QBX_CONTROLLER_I82527;
}

CZelmor82527CANDevice::~CZelmor82527CANDevice() {}

// Exact match only: 500 gives 0x1C00, while 100, which only the SJA1000 table lists, gives 0.
unsigned short CZelmor82527CANDevice::GetBitRateMacro(unsigned short kbits) {
    return qbx::chip::MacroForRate(qbx::chip::kI82527BitTiming, kbits);
}

unsigned short CZelmor82527CANDevice::GetBitRate(unsigned short macro) {
    return qbx::chip::RateForMacro(qbx::chip::kI82527BitTiming, macro);
}

CZelmorSJA1000CANDevice::CZelmorSJA1000CANDevice(char* name, void* parent)
    : CZelmorCANDevice(name, parent) {
    info.controllerType = QBX_CONTROLLER_SJA1000;
}

CZelmorSJA1000CANDevice::~CZelmorSJA1000CANDevice() {}

unsigned short CZelmorSJA1000CANDevice::GetBitRateMacro(unsigned short kbits) {
    return qbx::chip::MacroForRate(qbx::chip::kSja1000BitTiming, kbits);
}

// Looks in this chip's own table, so macros are not interchangeable: 0x2300 gives 1000 here but 0
// on the 82527. Macro 0 also gives 0.
unsigned short CZelmorSJA1000CANDevice::GetBitRate(unsigned short macro) {
    return qbx::chip::RateForMacro(qbx::chip::kSja1000BitTiming, macro);
}
