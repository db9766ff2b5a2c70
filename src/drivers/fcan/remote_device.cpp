// CRemoteCANDevice: the driver class of a remote device, which implements
// nothing in this library.
#include <qbxl2/fcan_device.h>

#include <qbxl2/result_codes.h>

namespace {
// The capability bit a remote device announces.
constexpr uint32_t kRemoteCapability = 0x1;
}  // namespace

CRemoteCANDevice::CRemoteCANDevice(char* name, int, CCANDevice* parent)
    : CZelmorSJA1000CANDevice(name, parent) {
    info.capabilities |= kRemoteCapability;
}

// Never opened, no thread: nothing of its own to tear down.
CRemoteCANDevice::~CRemoteCANDevice() {}

long CRemoteCANDevice::OnService(int) { return QBX_OK; }
long CRemoteCANDevice::OnServiceStart() { return QBX_OK; }
long CRemoteCANDevice::OnDeviceStop(int) { return QBX_OK; }

long CRemoteCANDevice::Setup(unsigned long flags) {
    setupFlags = uint32_t(flags);
    return QBX_E_NOT_IMPLEMENTED;
}

long CRemoteCANDevice::Send(CCANRequest*) { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::Reset() { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::BusOn(unsigned short, unsigned char) { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::BusOff() { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::TermOn() { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::TermOff() { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::OnStatus(CStatusRequest*) { return QBX_DECLINED; }
long CRemoteCANDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CRemoteCANDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }
long CRemoteCANDevice::SetDeviceBErrQuota(unsigned char) { return QBX_E_NOT_IMPLEMENTED; }
long CRemoteCANDevice::UpdateFilterRules(unsigned long) { return QBX_DECLINED; }
long CRemoteCANDevice::IOCtl(unsigned long, void*, unsigned long) { return QBX_E_NOT_IMPLEMENTED; }

char CRemoteCANDevice::GetDeviceNames(__devNameStringsWithDesc*, int) { return 0; }
