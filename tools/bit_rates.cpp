// Bit-rate texts, bus timing register pairs and the timing of a macro.
#include "bit_rates.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "facade/tool_view.h"
#include "option_values.h"

namespace qbx::tool {

namespace {

constexpr uint64_t kBitsPerKbit = 1000;
constexpr uint64_t kBitsPerMbit = 1000000;
constexpr uint64_t kPlainBitsFrom = 10000;      // a plain number from here on is bit/s
constexpr uint64_t kMinBits = 1000;
constexpr uint64_t kMaxBits = 1000000;          // CAN's top rate
constexpr uint64_t kFractionalRate = 62500;     // the one rate that is no whole kbit/s
constexpr uint16_t kFractionalCode = 62;        // how BusOn names it
constexpr size_t kMaxRateDigits = 12;           // keeps the arithmetic within 64 bits
constexpr uint32_t kMinQuanta = 8;
constexpr uint32_t kMinTseg2 = 2;
constexpr double kNsPerSecond = 1e9;

constexpr uint32_t kStandardRates[] = {10000,  20000,  50000,  62500,  100000,
                                       125000, 250000, 500000, 800000, 1000000};

const char kRateForms[] = " (e.g. 500, 500k, 500000 or 1M; plain numbers below 10000 are kbit/s)";

// Digits with an optional fraction as a whole number and its decimal places.
bool ParseDecimal(const std::string& text, uint64_t* mantissa, int* decimals) {
    size_t digits = 0;
    bool point = false;
    uint64_t value = 0;
    int places = 0;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > kMaxRateDigits) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (point) ++places;
    }
    if (digits == 0) return false;
    *mantissa = value;
    *decimals = places;
    return true;
}

uint64_t PowerOfTen(int exponent) {
    uint64_t value = 1;
    while (exponent-- > 0) value *= 10;
    return value;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string MacroName(uint16_t macro) {
    const view::MacroFields fields = view::FieldsOf(macro);
    char text[48];
    std::snprintf(text, sizeof text, "0x%04X (BTR0 %02X, BTR1 %02X)", static_cast<unsigned>(macro),
                  static_cast<unsigned>(fields.btr0), static_cast<unsigned>(fields.btr1));
    return text;
}

// Why `macro` gives no timing, or "".
std::string TimingProblem(uint16_t macro) {
    if (macro == 0) return "0 means no bit timing";
    const view::MacroFields fields = view::FieldsOf(macro);
    if (fields.quanta < kMinQuanta)
        return "BTR1 " + Hex2(fields.btr1) + " gives a bit of " + std::to_string(fields.quanta) +
               " time quanta, CAN needs 8 to 25";
    if (fields.tseg2 < kMinTseg2)
        return "BTR1 " + Hex2(fields.btr1) + " leaves 1 time quantum after the sample point, the controller needs 2";
    return "";
}

uint16_t Swapped(uint16_t macro) {
    const view::MacroFields fields = view::FieldsOf(macro);
    return view::MacroOf(fields.btr1, fields.btr0);
}

}  // namespace

bool ParseBitRate(const char* text, uint16_t* kbits, std::string* error) {
    std::string digits = text ? text : "";
    uint64_t multiplier = 0;
    const char suffix = digits.empty() ? '\0' : digits.back();
    if (suffix == 'k' || suffix == 'K') multiplier = kBitsPerKbit;
    else if (suffix == 'M') multiplier = kBitsPerMbit;
    if (multiplier != 0) digits.pop_back();
    uint64_t mantissa = 0;
    int decimals = 0;
    if (!ParseDecimal(digits, &mantissa, &decimals)) {
        *error = "not a bit rate" + std::string(kRateForms);
        return false;
    }
    if (multiplier == 0)
        multiplier = mantissa < kPlainBitsFrom * PowerOfTen(decimals) ? kBitsPerKbit : 1;
    const uint64_t scaled = mantissa * multiplier;
    const uint64_t divisor = PowerOfTen(decimals);
    if (scaled % divisor != 0) {
        *error = "not a whole number of bit/s";
        return false;
    }
    const uint64_t bits = scaled / divisor;
    if (bits < kMinBits || bits > kMaxBits) {
        *error = std::to_string(bits) + " bit/s is outside 1 to 1000 kbit/s" + kRateForms;
        return false;
    }
    if (bits == kFractionalRate) {
        *kbits = kFractionalCode;
        return true;
    }
    if (bits % kBitsPerKbit != 0) {
        *error = std::to_string(bits) + " bit/s is not a whole number of kbit/s (62.5k is the one fraction)";
        return false;
    }
    *kbits = static_cast<uint16_t>(bits / kBitsPerKbit);
    return true;
}

bool ParseBusTimingPair(const char* text, uint16_t* macro, std::string* error) {
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    uint32_t btr0 = 0, btr1 = 0;
    constexpr uint32_t kMaxByte = 0xFF;
    if (!colon || colon == text || colon[1] == '\0' ||
        !ParseHex(std::string(text, static_cast<size_t>(colon - text)), kMaxByte, &btr0) ||
        !ParseHex(colon + 1, kMaxByte, &btr1)) {
        *error = "not BTR0:BTR1 (two hex bytes in the controller's order, e.g. 00:1C for 500 kbit/s)";
        return false;
    }
    *macro = view::MacroOf(static_cast<uint8_t>(btr0), static_cast<uint8_t>(btr1));
    return true;
}

MacroTiming TimingOf(uint16_t macro) {
    MacroTiming timing;
    if (macro == 0) return timing;
    const view::MacroFields fields = view::FieldsOf(macro);
    timing.quanta = fields.quanta;
    timing.bitsPerSecond = kNsPerSecond / view::BitTimeNs(macro);
    timing.samplePoint = 100.0 * (1 + fields.tseg1) / timing.quanta;
    return timing;
}

bool CheckMacro(uint16_t macro, std::string* reason) {
    const std::string problem = TimingProblem(macro);
    if (problem.empty()) return true;
    *reason = problem;
    const uint16_t swapped = Swapped(macro);
    if (macro != 0 && TimingProblem(swapped).empty()) {
        const std::string btr0 = Hex2(view::FieldsOf(swapped).btr0), btr1 = Hex2(view::FieldsOf(swapped).btr1);
        *reason += "; the macro's low byte is BTR0: for BTR0 " + btr0 + ", BTR1 " + btr1 + " give --macro 0x" +
                   btr1 + btr0 + " or --btr " + btr0 + ":" + btr1;
    }
    return false;
}

std::string MacroRateNote(uint16_t macro) {
    const MacroTiming timing = TimingOf(macro);
    if (timing.quanta == 0) return "";
    for (uint32_t rate : kStandardRates)
        if (std::fabs(timing.bitsPerSecond - rate) < 0.5) return "";
    char text[160];
    std::snprintf(text, sizeof text, "the macro %s gives %.3f kbit/s, sample point %.1f %%, not a standard rate",
                  MacroName(macro).c_str(), timing.bitsPerSecond / kBitsPerKbit, timing.samplePoint);
    return text;
}

bool MacroForBitRate(uint32_t bitsPerSecond, uint16_t* macro) {
    constexpr uint32_t kMaxPrescaler = 64, kMaxTseg1 = 16, kMaxTseg2 = 8;
    constexpr uint32_t kRateTolerance = 200;     // 1/200 of the rate
    constexpr double kPreferredSamplePoint = 87.5;
    if (bitsPerSecond == 0) return false;
    bool found = false;
    double bestError = 0, bestSample = 0;
    for (uint32_t prescaler = 1; prescaler <= kMaxPrescaler; ++prescaler) {
        for (uint32_t tseg1 = 1; tseg1 <= kMaxTseg1; ++tseg1) {
            for (uint32_t tseg2 = kMinTseg2; tseg2 <= kMaxTseg2; ++tseg2) {
                if (1 + tseg1 + tseg2 < kMinQuanta) continue;
                const uint16_t candidate = view::MacroOf(static_cast<uint8_t>(prescaler - 1),
                                                         static_cast<uint8_t>(((tseg2 - 1) << 4) | (tseg1 - 1)));
                if (!TimingProblem(candidate).empty()) continue;
                const MacroTiming timing = TimingOf(candidate);
                const double error = std::fabs(timing.bitsPerSecond - bitsPerSecond);
                if (error * kRateTolerance > bitsPerSecond) continue;
                const double sample = std::fabs(timing.samplePoint - kPreferredSamplePoint);
                if (found && (error > bestError || (error == bestError && sample >= bestSample))) continue;
                found = true;
                bestError = error;
                bestSample = sample;
                *macro = candidate;
            }
        }
    }
    return found;
}

double RateBitsPerSecond(uint16_t rate, bool isMacro) {
    if (isMacro) return TimingOf(rate).bitsPerSecond;
    return rate == kFractionalCode ? static_cast<double>(kFractionalRate) : rate * static_cast<double>(kBitsPerKbit);
}

}  // namespace qbx::tool
