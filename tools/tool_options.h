#ifndef QBX_TOOLS_TOOL_OPTIONS_H
#define QBX_TOOLS_TOOL_OPTIONS_H

// Walking a command's arguments, and the options that monitor and send share.
// An option is written "--name VALUE" or "--name=VALUE"; options and positional
// arguments may come in any order.

#include <cstdint>
#include <cstring>
#include <string>

#include <qbxl2/requests.h>

namespace qbx::tool {

class ArgReader {
public:
    // Reads argv[1] to argv[argc-1]; argv[0] is the command's name.
    ArgReader(int argc, char** argv);

    bool Done() const { return index_ >= argc_; }
    const char* Current() const { return Done() ? nullptr : argv_[index_]; }
    // The current argument starts with '-' (and is more than "-").
    bool AtOption() const;
    // Consumes the current argument when it is exactly `name`.
    bool TakeFlag(const char* name);
    // Consumes the current argument when it is option `name` with a value;
    // *value is the value, or null when it is missing.
    bool TakeValue(const char* name, const char** value);
    // Consumes and returns the current argument.
    char* TakePositional();

private:
    int argc_;
    char** argv_;
    int index_ = 1;
};

enum class Taken { kNo, kYes, kBad };

// How frame and error lines are rendered: ToString flags and data format.
struct DisplayOptions {
    // The time with its date: the time alone is the second within the minute.
    unsigned short flags = QBX_TEXT_DIRECTION | QBX_TEXT_TIME | QBX_TEXT_ABSOLUTE_TIME | QBX_TEXT_RTR | QBX_TEXT_EXT;
    unsigned char format = QBX_FORMAT_HEX;
    bool columnsGiven = false;
    bool flagsGiven = false;
    bool formatGiven = false;
};

// Setup flag and bit rate.
struct BusOptions {
    bool echo = false;
    uint16_t bitRate = 500;     // kbit/s (62: 62.5), or the macro
    bool isMacro = false;       // from --macro or --btr
    bool rateGiven = false;
};

// --columns, --flags, --format.
Taken TakeDisplayOption(ArgReader& args, DisplayOptions* options, std::string* error);
// --echo, --bitrate, --macro, --btr (bit_rates.h).
Taken TakeBusOption(ArgReader& args, BusOptions* options, std::string* error);

// One name an option's value may be.
struct NamedChoice {
    const char* name;
    int value;
};

// `value` as one of `choices`; false with the names in *error.
template <size_t N>
bool ChooseNamed(const NamedChoice (&choices)[N], const char* option, const char* value, int* chosen,
                 std::string* error) {
    std::string names;
    for (const NamedChoice& choice : choices) {
        if (value && std::strcmp(value, choice.name) == 0) {
            *chosen = choice.value;
            return true;
        }
        names += names.empty() ? choice.name : std::string(", ") + choice.name;
    }
    *error = value ? std::string("bad value '") + value + "' for " + option + " (" + names + ")"
                   : std::string("option ") + option + " needs a value";
    return false;
}

// "-h" or "--help".
bool TakeHelp(ArgReader& args);

// An unknown option or a surplus positional argument, as a usage error text.
std::string UnexpectedArgument(const char* argument);

// The value of option `name` as a number up to `max`; false with *error set.
bool NumberValue(const char* name, const char* value, uint32_t max, uint32_t* number,
                 std::string* error);
// The same with a lower bound `min`.
bool NumberValue(const char* name, const char* value, uint32_t min, uint32_t max,
                 uint32_t* number, std::string* error);

}  // namespace qbx::tool

#endif
