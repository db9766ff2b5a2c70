// CFCANDevice: FullCAN (Intel 82527) boards, which this library only sends to.
#include <qbxl2/fcan_device.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <qbxl2/result_codes.h>

#include "core/send_steps.h"
#include "formats/fcan_send_block.h"

namespace {
constexpr int32_t kNoExtraNumber = -1;
}  // namespace

CFCANDevice::CFCANDevice(char* name, CCANDevice* parent)
    : CZelmor82527CANDevice(name, parent), extraNumber(kNoExtraNumber) {
    extraText[0] = '\0';
}

// No thread runs; Destroy only closes the device, as every driver does first.
CFCANDevice::~CFCANDevice() { Destroy(); }

// No service thread, no bus control and no reports of its own.
long CFCANDevice::OnService(int) { return QBX_OK; }
long CFCANDevice::OnServiceStart() { return QBX_OK; }
long CFCANDevice::OnDeviceStop(int) { return QBX_OK; }
long CFCANDevice::Reset() { return QBX_E_NOT_IMPLEMENTED; }
long CFCANDevice::BusOn(unsigned short, unsigned char) { return QBX_E_NOT_IMPLEMENTED; }
long CFCANDevice::BusOff() { return QBX_E_NOT_IMPLEMENTED; }
long CFCANDevice::TermOn() { return QBX_E_NOT_IMPLEMENTED; }
long CFCANDevice::TermOff() { return QBX_E_NOT_IMPLEMENTED; }
long CFCANDevice::OnStatus(CStatusRequest*) { return QBX_DECLINED; }
long CFCANDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CFCANDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }
long CFCANDevice::SetDeviceBErrQuota(unsigned char) { return QBX_E_NOT_IMPLEMENTED; }
// The rule lists are kept, but the board has nothing to load them into.
long CFCANDevice::UpdateFilterRules(unsigned long) { return QBX_DECLINED; }

// Opens the device; with waitCount 0 no wait object and no thread are made.
long CFCANDevice::Setup(unsigned long flags) {
    const long result = Create();
    if (result != QBX_OK) return result;
    setupFlags = uint32_t(flags);   // no further effect in this driver
    return QBX_OK;
}

long CFCANDevice::Send(CCANRequest* request) {
    const long checked = qbx::CheckSendRequest(*this, request);
    if (checked != QBX_OK) return checked;   // the request stays the caller's
    qbx::CanFrame fields;
    fields.id = request->id;
    // The encoder refuses a length above 8 (a longer one stays above 8); copy
    // no more than the frame holds.
    fields.dlc = uint8_t(std::min<unsigned>(request->len, 0xFF));
    std::memcpy(fields.data, request->dataArea, std::min<size_t>(request->len, sizeof fields.data));
    std::array<uint8_t, qbx::fcan::kBlockSize> block;
    long result = qbx::fcan::EncodeSendBlock(fields, block);
    if (result != QBX_OK) return result;
    result = IOCtl(qbx::fcan::kIoctlSendBlock, block.data(), block.size(), nullptr);
    // Sent and not kept: the facade destroys the request.
    return result == QBX_OK ? long{QBX_DECLINED} : result;
}
