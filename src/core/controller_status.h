#ifndef QBX_CORE_CONTROLLER_STATUS_H
#define QBX_CORE_CONTROLLER_STATUS_H

// The controller-status block (sr bits 4..0, mr bits 7..0, rxerr, txerr, ecc,
// quota) is kept twice: by the driver (CZelmorCANDevice) and by the facade
// (CCANDevice). Both have fields of the same names, so one set of decoders
// serves both. The stores are atomic: a driver thread writes the block while
// the application reads it.
//
// Error report data area (CErrRequest):
//   [0] error code  [1] controller type  [2] sr  [3] mr  [4] rxerr  [5] txerr
//   [6] ecc  [7] quota
// Status report data area (control reply, subtype 1):
//   [0] controller type  [1] sr  [2] mr  [3] rxerr  [4] txerr  [5] ecc
//   [6] (unused)  [7] quota

#include <cstdint>

#include "core/atomic_fields.h"

namespace qbx::chip {

// Bits of the controller status register (sr) that the block keeps.
constexpr uint8_t kSrBit0 = 0x01;   // follows busUnavailable
constexpr uint8_t kSrBit1 = 0x02;
constexpr uint8_t kSrBit2 = 0x04;
constexpr uint8_t kSrBit3 = 0x08;
constexpr uint8_t kSrBit4 = 0x10;

namespace error_report {
constexpr int kCode = 0;
constexpr int kControllerType = 1;
constexpr int kSr = 2;
constexpr int kMr = 3;
constexpr int kRxErr = 4;
constexpr int kTxErr = 5;
constexpr int kEcc = 6;
constexpr int kQuota = 7;
}  // namespace error_report

namespace status_report {
constexpr int kControllerType = 0;
constexpr int kSr = 1;
constexpr int kMr = 2;
constexpr int kRxErr = 3;
constexpr int kTxErr = 4;
constexpr int kEcc = 5;
constexpr int kQuota = 7;
}  // namespace status_report

constexpr uint8_t Bit(uint8_t value, int bit) { return static_cast<uint8_t>((value >> bit) & 1u); }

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
    using namespace chip::error_report;
    StoreSrBits(block, e[kSr]);
    StoreMrBits(block, e[kMr]);
    StoreField(block.rxerr, e[kRxErr]);
    StoreField(block.txerr, e[kTxErr]);
}

// A status report changes the whole block; quota is zero-extended.
template <class Block>
void DecodeStatusReport(Block& block, const uint8_t* s) {
    using namespace chip::status_report;
    StoreSrBits(block, s[kSr]);
    StoreMrBits(block, s[kMr]);
    StoreField(block.rxerr, s[kRxErr]);
    StoreField(block.txerr, s[kTxErr]);
    StoreField(block.ecc, s[kEcc]);
    StoreField(block.quota, static_cast<uint32_t>(s[kQuota]));
}

// What a driver's own OnStatus records for a status report: the block, then
// busUnavailable = srBit0. Drivers whose status carries the controller type
// store s[0] themselves.
template <class Driver>
void RecordStatusReport(Driver& driver, const uint8_t* s) {
    DecodeStatusReport(driver, s);
    StoreField(driver.status.busUnavailable, chip::Bit(s[chip::status_report::kSr], 0));
}

}  // namespace qbx

#endif
