#ifndef QBX_FORMATS_BUS_TIMING_H
#define QBX_FORMATS_BUS_TIMING_H

// The fields of the two bus timing registers and the bit time they give
// (register layout in qbxl2/bus_timing.h). The one place where a bit time is
// computed: the chip layers and the emulated controllers both ask here.

#include <cstdint>

#include <qbxl2/bus_timing.h>

namespace qbx::chip {

constexpr uint8_t Btr0(uint16_t macro) { return static_cast<uint8_t>(macro & QBX_MACRO_BTR0_MASK); }
constexpr uint8_t Btr1(uint16_t macro) { return static_cast<uint8_t>(macro >> QBX_MACRO_BTR1_SHIFT); }
constexpr uint16_t MacroOf(uint8_t btr0, uint8_t btr1) {
    return static_cast<uint16_t>(btr1 << QBX_MACRO_BTR1_SHIFT | btr0);
}

// Register fields with their +1 applied: quanta (or, for BRP, quantum units).
constexpr uint32_t Prescaler(uint8_t btr0) { return (btr0 & QBX_BTR0_BRP_MASK) + 1u; }
constexpr uint32_t Tseg1(uint8_t btr1) { return (btr1 & QBX_BTR1_TSEG1_MASK) + 1u; }
constexpr uint32_t Tseg2(uint8_t btr1) {
    return ((btr1 & QBX_BTR1_TSEG2_MASK) >> QBX_BTR1_TSEG2_SHIFT) + 1u;
}
// The synchronisation segment, TSEG1 and TSEG2.
constexpr uint32_t QuantaPerBit(uint8_t btr1) { return 1u + Tseg1(btr1) + Tseg2(btr1); }

// Bit time in quantum units of 125 ns: (BRP + 1) x quanta per bit; never 0.
constexpr uint32_t BitTimeUnits(uint8_t btr0, uint8_t btr1) {
    return Prescaler(btr0) * QuantaPerBit(btr1);
}

// Length of one bit in nanoseconds for a macro (0 for the macro 0).
constexpr uint32_t BitTimeNs(uint16_t macro) {
    if (macro == 0) return 0;
    return BitTimeUnits(Btr0(macro), Btr1(macro)) * QBX_TIME_QUANTUM_UNIT_NS;
}

static_assert(BitTimeNs(0x1C00) == 2000, "500 kbit/s");
static_assert(BitTimeUnits(0x00, 0x1C) == 16, "one prescaler unit, 16 quanta");

}  // namespace qbx::chip

#endif
