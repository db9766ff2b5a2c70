#ifndef QBXL2_BUS_TIMING_H
#define QBXL2_BUS_TIMING_H

// The bus timing registers of the CAN controllers (Intel 82527 and Philips
// SJA1000 share the layout) and the bit-rate macro that carries both:
//
//   macro:  15 .. 8 BTR1 | 7 .. 0 BTR0
//
//   BTR0:   7 6   | 5 4 3 2 1 0        BTR1:  7   | 6 5 4   | 3 2 1 0
//           SJW-1 | BRP                       SAM | TSEG2-1 | TSEG1-1
//
// One time quantum lasts (BRP + 1) x 125 ns; a bit lasts
// 1 + (TSEG1-1 + 1) + (TSEG2-1 + 1) quanta. The macro 0 means "no timing known".

enum {
    QBX_MACRO_BTR0_MASK = 0x00FF,
    QBX_MACRO_BTR1_SHIFT = 8,

    QBX_BTR0_SJW_MASK = 0xC0,       // synchronisation jump width - 1
    QBX_BTR0_SJW_SHIFT = 6,
    QBX_BTR0_BRP_MASK = 0x3F,       // baud-rate prescaler

    QBX_BTR1_SAM = 0x80,            // triple sampling
    QBX_BTR1_TSEG2_MASK = 0x70,     // time segment 2 - 1
    QBX_BTR1_TSEG2_SHIFT = 4,
    QBX_BTR1_TSEG1_MASK = 0x0F,     // time segment 1 - 1

    QBX_TIME_QUANTUM_UNIT_NS = 125  // a quantum is (BRP + 1) of these
};

#endif
