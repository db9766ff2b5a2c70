// Argument walking and the options shared by monitor and send.
#include "tool_options.h"

#include <cstdio>
#include <cstring>

#include "bit_rates.h"

#include "option_values.h"

namespace qbx::tool {

namespace {

constexpr uint32_t kMaxBitRateMacro = 0xFFFF;
// The largest value DisplayOptions::flags can hold, so the narrowing cast in TakeFlags loses
// nothing.
constexpr uint32_t kMaxFlags = 0xFFFF;

std::string MissingValue(const char* name) { return std::string("option ") + name + " needs a value"; }

std::string BadValue(const char* name, const char* value) {
    return std::string("bad value '") + value + "' for " + name;
}

// Writes the same `flags` field as TakeFlags. columnsGiven and flagsGiven record who wrote it, so
// that TakeDisplayOption can refuse the pair.
bool TakeColumns(const char* value, DisplayOptions* options, std::string* error) {
    if (!ParseColumns(value, &options->flags)) {
        *error = BadValue("--columns", value) + " (columns: dir, num, time, abstime, rtr, ext, or none)";
        return false;
    }
    options->columnsGiven = true;
    return true;
}

bool TakeFlags(const char* value, DisplayOptions* options, std::string* error) {
    uint32_t flags = 0;
    if (!NumberValue("--flags", value, kMaxFlags, &flags, error)) return false;
    options->flags = static_cast<unsigned short>(flags);
    options->flagsGiven = true;
    return true;
}

bool TakeFormat(const char* value, DisplayOptions* options, std::string* error) {
    options->formatGiven = true;
    if (ParseDataFormat(value, &options->format)) return true;
    *error = BadValue("--format", value) + " (formats: hex, dec, bin, char)";
    return false;
}

struct DisplayOption {
    const char* name;
    // Called only with a value present; TakeDisplayOption reports a missing one before it gets
    // here.
    bool (*take)(const char* value, DisplayOptions* options, std::string* error);
};

constexpr DisplayOption kDisplayOptions[] = {
    {"--columns", TakeColumns},
    {"--flags", TakeFlags},
    {"--format", TakeFormat},
};

// --bitrate, --macro or --btr; a macro whose rate is not a standard one is
// noted on standard error with what it gives.
bool TakeRate(const char* name, const char* value, BusOptions* options, std::string* error) {
    // All three options write the one bitRate field, so a second one is refused even if it repeats
    // the first.
    if (options->rateGiven) {
        *error = "give either --bitrate or --macro (or --btr), once";
        return false;
    }
    // --btr also ends up as a macro, so it counts as one here and in BusOptions.
    const bool isMacro = std::strcmp(name, "--bitrate") != 0;
    uint16_t rate = 0;
    std::string reason;
    bool parsed = false;
    if (!isMacro) {
        parsed = ParseBitRate(value, &rate, &reason);
    } else if (std::strcmp(name, "--btr") == 0) {
        parsed = ParseBusTimingPair(value, &rate, &reason);
    } else {
        uint32_t macro = 0;
        parsed = ParseNumber(value, kMaxBitRateMacro, &macro);
        rate = static_cast<uint16_t>(macro);
        if (!parsed) reason = "a number from 1 to 0xFFFF, BTR0 in the low byte, BTR1 in the high one";
    }
    // Runs only on a value that parsed, so the reason for a failed parse is not replaced by one
    // about a meaningless rate.
    if (parsed && isMacro) parsed = CheckMacro(rate, &reason);
    if (!parsed) {
        *error = BadValue(name, value) + " (" + reason + ")";
        return false;
    }
    options->bitRate = rate;
    options->isMacro = isMacro;
    options->rateGiven = true;
    // The note is information only: the option has already been accepted, and the result stays
    // true.
    const std::string note = isMacro ? MacroRateNote(rate) : "";
    if (!note.empty()) std::fprintf(stderr, "qbx: %s\n", note.c_str());
    return true;
}

}  // namespace

// A null argv counts as no arguments. As index_ starts at 1, Done() is then true at once and argv_
// is never read.
ArgReader::ArgReader(int argc, char** argv) : argc_(argv ? argc : 0), argv_(argv) {}

// A lone "-" is not an option here, but a negative number such as "-5" is.
bool ArgReader::AtOption() const {
    const char* current = Current();
    return current && current[0] == '-' && current[1] != '\0';
}

bool ArgReader::TakeFlag(const char* name) {
    if (Done() || std::strcmp(argv_[index_], name) != 0) return false;
    ++index_;
    return true;
}

// True means the option was there, not that it has a value, so callers must test *value for null.
// "--format=" gives an empty string, not null.
bool ArgReader::TakeValue(const char* name, const char** value) {
    if (Done()) return false;
    const char* current = argv_[index_];
    size_t length = std::strlen(name);
    if (std::strncmp(current, name, length) != 0) return false;
    if (current[length] == '=') {
        *value = current + length + 1;
        ++index_;
        return true;
    }
    // The name matched only as a prefix: "--formatter" is not "--format", and nothing is consumed.
    if (current[length] != '\0') return false;
    ++index_;
    *value = Done() ? nullptr : argv_[index_++];
    return true;
}

// Takes options as well, so a caller that wants only positional arguments checks AtOption() first.
char* ArgReader::TakePositional() { return Done() ? nullptr : argv_[index_++]; }

// kNo means nothing was consumed, so the caller can offer the same argument to TakeBusOption or
// another taker. After kBad, *error holds the message.
Taken TakeDisplayOption(ArgReader& args, DisplayOptions* options, std::string* error) {
    for (const DisplayOption& option : kDisplayOptions) {
        const char* value = nullptr;
        if (!args.TakeValue(option.name, &value)) continue;
        if (!value) {
            *error = MissingValue(option.name);
            return Taken::kBad;
        }
        if (!option.take(value, options, error)) return Taken::kBad;
        // Tested after each option taken, so the clash shows up in whichever order the two are
        // given.
        if (options->columnsGiven && options->flagsGiven) {
            *error = "give either --columns or --flags";
            return Taken::kBad;
        }
        return Taken::kYes;
    }
    return Taken::kNo;
}

Taken TakeBusOption(ArgReader& args, BusOptions* options, std::string* error) {
    // TakeFlag wants the exact word, so "--echo=1" is not taken here.
    if (args.TakeFlag("--echo")) {
        options->echo = true;
        return Taken::kYes;
    }
    for (const char* name : {"--bitrate", "--macro", "--btr"}) {
        const char* value = nullptr;
        if (!args.TakeValue(name, &value)) continue;
        if (!value) {
            *error = MissingValue(name);
            return Taken::kBad;
        }
        return TakeRate(name, value, options, error) ? Taken::kYes : Taken::kBad;
    }
    return Taken::kNo;
}

bool TakeHelp(ArgReader& args) { return args.TakeFlag("--help") || args.TakeFlag("-h"); }

std::string UnexpectedArgument(const char* argument) {
    if (argument[0] == '-') return std::string("unknown option '") + argument + "'";
    return std::string("unexpected argument '") + argument + "'";
}

bool NumberValue(const char* name, const char* value, uint32_t max, uint32_t* number,
                 std::string* error) {
    return NumberValue(name, value, 0, max, number, error);
}

// A null `value` stands for a missing one, as TakeValue reports it. *number is written only on
// success, so a caller's default survives a bad value.
bool NumberValue(const char* name, const char* value, uint32_t min, uint32_t max,
                 uint32_t* number, std::string* error) {
    if (!value) {
        *error = MissingValue(name);
        return false;
    }
    uint32_t parsed = 0;
    // ParseNumber gets the upper bound and the lower one is tested here: with min 1, "0" parses
    // but is still refused.
    if (ParseNumber(value, max, &parsed) && parsed >= min) {
        *number = parsed;
        return true;
    }
    *error = BadValue(name, value) + " (a number from " + std::to_string(min) + " to " +
             std::to_string(max) + ")";
    return false;
}

}  // namespace qbx::tool
