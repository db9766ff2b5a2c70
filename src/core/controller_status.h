#ifndef QBX_CORE_CONTROLLER_STATUS_H
#define QBX_CORE_CONTROLLER_STATUS_H

// The controller-status block (sr bits 4..0, mr bits 7..0, rxerr, txerr, ecc,
// quota) is kept twice: by the driver (CZelmorCANDevice) and by the facade
// (CCANDevice). Both have fields of the same names, so one set of decoders
// serves both. The stores are atomic: a driver thread writes the block while
// the application reads it. The report layouts are in qbxl2/report_layout.h.

#include <cstdint>

#include <qbxl2/report_layout.h>

#include "core/atomic_fields.h"

namespace qbx::chip {

constexpr uint8_t Bit(uint8_t value, int bit) { return static_cast<uint8_t>((value >> bit) & 1u); }
// busUnavailable as an sr value gives it: 1 while the controller is off the bus.
constexpr uint8_t OffBus(uint8_t sr) { return (sr & QBX_SR_OFF_BUS) ? 1 : 0; }

}  // namespace qbx::chip

namespace qbx {

// Stores bits 4..0 of `sr` as 0/1 bytes into srBit4..srBit0.
template <class Block>
void StoreSrBits(Block& block, uint8_t sr) {
    StoreField(block.srBit4, chip::Bit(sr, 4));
    StoreField(block.srBit3, chip::Bit(sr, 3));
    StoreField(block.srBit2, chip::Bit(sr, 2));
    StoreField(block.srBit1, chip::Bit(sr, 1));
    StoreField(block.srBit0, chip::Bit(sr, 0));
}

// Stores bits 7..0 of `mr` as 0/1 bytes into mrBit7..mrBit0.
template <class Block>
void StoreMrBits(Block& block, uint8_t mr) {
    StoreField(block.mrBit7, chip::Bit(mr, 7));
    StoreField(block.mrBit6, chip::Bit(mr, 6));
    StoreField(block.mrBit5, chip::Bit(mr, 5));
    StoreField(block.mrBit4, chip::Bit(mr, 4));
    StoreField(block.mrBit3, chip::Bit(mr, 3));
    StoreField(block.mrBit2, chip::Bit(mr, 2));
    StoreField(block.mrBit1, chip::Bit(mr, 1));
    StoreField(block.mrBit0, chip::Bit(mr, 0));
}

// An error report changes sr, mr, rxerr and txerr (not ecc, not quota).
template <class Block>
void DecodeErrorReport(Block& block, const uint8_t* e) {
    StoreSrBits(block, e[QBX_ERROR_BYTE_SR]);
    StoreMrBits(block, e[QBX_ERROR_BYTE_MR]);
    StoreField(block.rxerr, e[QBX_ERROR_BYTE_RXERR]);
    StoreField(block.txerr, e[QBX_ERROR_BYTE_TXERR]);
}

// A status report changes the whole block; quota is zero-extended.
template <class Block>
void DecodeStatusReport(Block& block, const uint8_t* s) {
    StoreSrBits(block, s[QBX_STATUS_BYTE_SR]);
    StoreMrBits(block, s[QBX_STATUS_BYTE_MR]);
    StoreField(block.rxerr, s[QBX_STATUS_BYTE_RXERR]);
    StoreField(block.txerr, s[QBX_STATUS_BYTE_TXERR]);
    StoreField(block.ecc, s[QBX_STATUS_BYTE_ECC]);
    StoreField(block.quota, static_cast<uint32_t>(s[QBX_STATUS_BYTE_QUOTA]));
}

// What a driver's own OnStatus records for a status report: the block, then
// busUnavailable = srBit0. Drivers whose status carries the controller type
// store s[QBX_STATUS_BYTE_CONTROLLER_TYPE] themselves.
template <class Driver>
void RecordStatusReport(Driver& driver, const uint8_t* s) {
    DecodeStatusReport(driver, s);
    StoreField(driver.status.busUnavailable, chip::OffBus(s[QBX_STATUS_BYTE_SR]));
}

}  // namespace qbx

#endif
