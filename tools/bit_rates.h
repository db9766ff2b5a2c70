#ifndef QBX_TOOLS_BIT_RATES_H
#define QBX_TOOLS_BIT_RATES_H

// The bit-rate options of qbx: the rate as a number, the two bus timing
// registers, and what a bit-rate macro gives.
//
//   --bitrate:  digits [ '.' digits ] [ 'k' | 'M' ]
//               a plain number below 10000 is kbit/s, from 10000 on bit/s:
//               "500" = "500k" = "500000" = "0.5M"; "1M" = "1000"; "62.5k"
//               1 to 1000 kbit/s, whole kbit/s (62.5 kbit/s is the one
//               fraction, BusOn's 62)
//   --btr:      BTR0 ':' BTR1, two hex bytes in the controller's order:
//               "00:1C" = --macro 0x1C00 (500 kbit/s)
//   --macro:    the 16-bit macro, BTR0 in the low byte, BTR1 in the high one
//
// A macro gives a timing when it is not 0, its bit has 8 to 25 time quanta
// (CAN's nominal bit time) and at least 2 of them follow the sample point
// (the controller's processing time).

#include <cstdint>
#include <string>

namespace qbx::tool {

// "500", "500k", "1M", ...: the rate in kbit/s as BusOn takes it (62 for
// 62.5). False with the reason in *error.
bool ParseBitRate(const char* text, uint16_t* kbits, std::string* error);

// "BTR0:BTR1" in hex into a macro. False with the reason in *error.
bool ParseBusTimingPair(const char* text, uint16_t* macro, std::string* error);

// What a macro's timing gives.
struct MacroTiming {
    uint32_t quanta = 0;          // time quanta per bit
    double bitsPerSecond = 0;
    double samplePoint = 0;       // percent of the bit before the sample point
};

MacroTiming TimingOf(uint16_t macro);

// True when `macro` gives a valid timing; otherwise false with the reason
// (and, when the two bytes the other way round would do, how to give them).
bool CheckMacro(uint16_t macro, std::string* reason);

// "" for a macro that gives a standard rate (10, 20, 50, 62.5, 100, 125, 250,
// 500, 800, 1000 kbit/s); else the note "the macro 0xNNNN (BTR0 .., BTR1 ..)
// gives R kbit/s, sample point S %, not a standard rate".
std::string MacroRateNote(uint16_t macro);

// A macro whose timing gives `bitsPerSecond` within 1/200 (as a CAN interface
// that runs at a rate the controller's clock divides to): the closest rate,
// then the sample point nearest 87.5 %. False when no timing gives it.
bool MacroForBitRate(uint32_t bitsPerSecond, uint16_t* macro);

// The rate in bit/s of a BusOn rate (62 being 62.5 kbit/s) or of a macro.
double RateBitsPerSecond(uint16_t rate, bool isMacro);

}  // namespace qbx::tool

#endif
