// qbx config check FILE...: reads each .reg file as the library does and
// reports every problem, then checks the keys of the simulated devices against
// what the device reads:
//
//   HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<device>\once|cyclic
// (and, in config_key_paths.h, the keys that nearly spell that path)
//     "delay"            dword
//     msg0 .. msg31      read in order up to the first missing number
//       "delay" "id" "len" "rtr" "ext" "data0" .. "data<len-1>"   dwords
// and the declarations of emulated boards (facade/tool_view.h):
//   HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Emulated\<device>
//     "bus" string, "bitrate" dword (kbit/s)
//
// Output: one line per problem on stdout, "FILE:LINE: message" ("FILE: message"
// for the file as a whole), in line order per file. Usage errors and files that
// cannot be read go to stderr. Exit status: 0 no problem, 1 problems found
// (warnings included), 2 usage error or a file that cannot be read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "config_key_paths.h"
#include "demo_schema.h"
#include "facade/tool_view.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using qbx::config::Key;
using qbx::config::Problem;
using qbx::config::Store;
using qbx::config::Value;

// Turns each named file into a list of problems and the whole run into one exit status. CheckFile
// loads a file into a Store, then LoadRegFile, SchemaChecker and CheckKeyPaths share one vector of
// Problems, which is sorted by line and printed at the end. SchemaChecker walks the Store from
// device to list to message to value and applies the simulated device's reading rules, so that
// entries the device would pass over are reported. RunCheck goes through the files one after the
// other and merges their results, an unreadable file outweighing problems.
constexpr char kCommand[] = "config";
constexpr int kMaxMessages = 32;
// Six digits keep the number at or below 999999, so the multiplication in IndexedName cannot
// overflow an int.
constexpr int kMaxIndexDigits = 6;
constexpr uint32_t kClassicFrameBytes = 8;
constexpr uint32_t kMaxFrameLength = 256;   // a request's data area
constexpr uint32_t kLenMask = 0xFFFF;
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, since vsnprintf stops at the buffer size and still writes
// the terminating null. The attribute on the declaration lets the compiler check the arguments
// against the format.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string LastName(const std::string& path) {
    size_t separator = path.rfind('\\');
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Both sides are folded, so "MSG0" in a file counts as msg0. DwordOr relies on the same folding
// when it looks up a value by its map key.
bool SameName(std::string_view a, std::string_view b) {
    return qbx::config::FoldCase(a) == qbx::config::FoldCase(b);
}

// `name` is `prefix` followed by a decimal number without leading zeros, as
// the device formats it with "%i".
bool IndexedName(std::string_view name, std::string_view prefix, int* index) {
    // The name must be longer than the prefix, which rejects a bare "msg" and guarantees that
    // digits[0] below exists.
    if (name.size() <= prefix.size() || !SameName(name.substr(0, prefix.size()), prefix)) return false;
    std::string_view digits = name.substr(prefix.size());
    // The size test lets a single 0 through, so msg0 passes while msg00 and msg07 fail.
    if (digits.size() > static_cast<size_t>(kMaxIndexDigits) || (digits[0] == '0' && digits.size() > 1))
        return false;
    int number = 0;
    // "12" builds up as 1, then 12. The caller's index is written only after the last character
    // has proved to be a digit, so a failed call leaves it untouched.
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *index = number;
    return true;
}

// Called for values that DwordOf has turned down, which is why the dword case gives the byte
// count: the type alone would not explain the refusal.
std::string TypeName(const Value& value) {
    switch (value.type) {
        case qbx::config::kTypeString: return "string";
        case qbx::config::kTypeExpandString: return "hex(2) (expandable string)";
        case qbx::config::kTypeBinary: return "hex (binary)";
        case qbx::config::kTypeDword: return Format("hex(4) of %lu bytes", static_cast<unsigned long>(value.data.size()));
        case qbx::config::kTypeMultiString: return "hex(7) (multi-string)";
        case qbx::config::kTypeQword: return "hex(b) (qword)";
        default: return Format("hex(%x)", value.type);
    }
}

// ---- schema checks ----------------------------------------------------------

class SchemaChecker {
public:
    // Holds references only, so the file name, the store and the problem list must outlive the
    // checker. CheckFile uses it as a temporary within one statement.
    SchemaChecker(const std::string& file, const Store& store, std::vector<Problem>& problems)
        : file_(file), store_(store), problems_(problems) {}

    void Check() {
        for (const Key* device : store_.SubKeys(kDevicesKey)) CheckDevice(*device);
    }

private:
    void Add(int line, std::string message) { problems_.push_back({file_, line, std::move(message)}); }

    void CheckDevice(const Key& device) {
        for (const Key* list : store_.SubKeys(device.path)) {
            std::string name = LastName(list->path);
            if (SameName(name, "once") || SameName(name, "cyclic")) CheckList(*list);
            else Add(list->line, "key " + name + " is never read: the lists are named once and cyclic");
        }
    }

    // Sorts the messages by number and splits them at the first gap. With msg0, msg1 and msg3
    // present, missing is 2: msg0 and msg1 are checked in full, and msg3 is only reported as
    // unreachable.
    void CheckList(const Key& list) {
        std::vector<std::pair<int, const Key*>> messages = CollectMessages(list);
        std::sort(messages.begin(), messages.end());
        int missing = FirstMissing(messages);
        for (const auto& [index, message] : messages) {
            // Tested before the gap, so msg40 is reported for the limit of 32 even when a lower
            // number is missing too.
            if (index >= kMaxMessages)
                Add(message->line, Format("msg%d is never read: a list holds at most 32 messages", index));
            else if (index > missing)
                Add(message->line, Format("msg%d is never read: msg%d is missing", index, missing));
            else
                CheckMessage(*message);
        }
        // missing is above 0 exactly when msg0 exists, so this tells CheckListValues whether the
        // list has a readable message.
        CheckListValues(list, missing > 0);
    }

    // The msgN sub-keys; reports the others.
    std::vector<std::pair<int, const Key*>> CollectMessages(const Key& list) {
        std::vector<std::pair<int, const Key*>> messages;
        for (const Key* sub : store_.SubKeys(list.path)) {
            int index = 0;
            std::string name = LastName(sub->path);
            if (IndexedName(name, "msg", &index)) messages.emplace_back(index, sub);
            else Add(sub->line, "key " + name + " is never read: messages are named msg0 to msg31");
        }
        return messages;
    }

    // The first message number (below 32) without a key; 32 when all exist.
    static int FirstMissing(const std::vector<std::pair<int, const Key*>>& sorted) {
        // Relies on ascending order: numbers 0, 1, 3 raise expected to 2 and stop at 3. An empty
        // list gives 0.
        int expected = 0;
        for (const auto& entry : sorted) {
            if (entry.first != expected || expected >= kMaxMessages) break;
            ++expected;
        }
        return expected;
    }

    // A delay in a list without messages is reported as unread and its type is not looked at, so
    // one value does not give two problems.
    void CheckListValues(const Key& list, bool hasMessages) {
        for (const auto& [folded, value] : list.values) {
            if (!SameName(value.name, "delay")) {
                NeverRead(value, "the list key holds only delay");
            } else if (!hasMessages) {
                Add(value.line, "delay is never read: the list has no messages (msg0 is missing)");
            } else {
                IsDword(value);
            }
        }
    }

    void NeverRead(const Value& value, const char* why) {
        // The default value of a key has an empty name, which would leave the message without a
        // subject.
        std::string name = value.name.empty() ? "@ (default value)" : value.name;
        Add(value.line, name + " is never read: " + why);
    }

    // A value of another type counts as absent on the device.
    bool IsDword(const Value& value) {
        // Only the yes or no matters here, so no place for the number is passed. Callers that need
        // the number ask DwordOf again.
        if (qbx::config::DwordOf(value, nullptr)) return true;
        Add(value.line, value.name + ": value type " + TypeName(value) +
                            " is not used here (dword only): the simulated device treats it as absent");
        return false;
    }

    // Gives the number the device would work with: an absent value and one of the wrong type both
    // yield the fallback. Nothing is reported here, because the value's own check does that.
    static uint32_t DwordOr(const Key& key, const char* name, uint32_t fallback) {
        auto it = key.values.find(qbx::config::FoldCase(name));
        uint32_t number = fallback;
        if (it != key.values.end() && qbx::config::DwordOf(it->second, &number)) return number;
        return fallback;
    }

    void CheckMessage(const Key& message) {
        // Worked out before the loop, since each dataN value is judged against it. A len of
        // 0x10003 is masked to 3, so data3 is reported and data2 is not; without a usable len it
        // is 0 and every dataN is reported.
        uint32_t len = std::min(DwordOr(message, "len", 0) & kLenMask, kMaxFrameLength);
        for (const auto& [folded, value] : message.values) CheckMessageValue(message, value, len);
    }

    void CheckMessageValue(const Key& message, const Value& value, uint32_t len) {
        int index = 0;
        if (IndexedName(value.name, "data", &index)) {
            if (static_cast<uint32_t>(index) >= len)
                Add(value.line, Format("%s is never read: len is %u", value.name.c_str(), len));
            else
                CheckLowBits(value, kByteMask);
        } else if (SameName(value.name, "len")) {
            CheckLen(value);
        } else if (SameName(value.name, "id")) {
            CheckId(message, value);
        } else if (SameName(value.name, "rtr") || SameName(value.name, "ext")) {
            CheckLowBits(value, kByteMask);
        } else if (SameName(value.name, "delay")) {
            IsDword(value);
        } else {
            NeverRead(value, "a message holds delay, id, len, rtr, ext and data0 to data<len-1>");
        }
    }

    void CheckLowBits(const Value& value, uint32_t mask) {
        uint32_t number = 0;
        // IsDword has already reported a wrong type when it returns false, so this leaves without
        // a second message.
        if (!IsDword(value) || !qbx::config::DwordOf(value, &number) || number <= mask) return;
        // The bit count is 8 for kByteMask and 16 for anything else, so another mask needs a
        // change here. A data0 of 0x1FF is shown as using 0xFF.
        Add(value.line, Format("warning: %s is 0x%X: only the low %d bits are used (0x%X)", value.name.c_str(),
                               number, mask == kByteMask ? 8 : 16, number & mask));
    }

    void CheckLen(const Value& value) {
        uint32_t raw = 0;
        // Returning here on a wrong type keeps CheckLowBits below from reporting the same value
        // again.
        if (!IsDword(value) || !qbx::config::DwordOf(value, &raw)) return;
        CheckLowBits(value, kLenMask);
        // The size limits apply to the masked number, so 0x10009 gets two warnings: one for the
        // unused high bits and one for a length of 9.
        uint32_t len = raw & kLenMask;
        if (len > kMaxFrameLength)
            Add(value.line, Format("len %u is more than a request holds (256 bytes): the simulated device "
                                   "clamps it to 256", len));
        else if (len > kClassicFrameBytes)
            Add(value.line, Format("warning: len %u is more than a classic CAN frame holds (8 bytes)", len));
    }

    void CheckId(const Key& message, const Value& value) {
        uint32_t id = 0;
        if (!IsDword(value) || !qbx::config::DwordOf(value, &id)) return;
        // Only the low byte of ext counts, so 0x100 leaves the frame standard, and an id of 0x800
        // is then reported.
        bool extended = (DwordOr(message, "ext", 0) & kByteMask) != 0;
        if (extended && id > kMaxExtendedId)
            Add(value.line, Format("warning: id 0x%X does not fit in 29 bits", id));
        else if (!extended && id > kMaxStandardId)
            Add(value.line, Format("warning: id 0x%X does not fit in 11 bits: set ext to 1 for an extended "
                                   "frame", id));
    }

    const std::string& file_;
    const Store& store_;
    std::vector<Problem>& problems_;
};

// ---- declarations of emulated boards -------------------------------------------

// Each key's problems at its line; those of the keys together (one bus at two
// rates) at none.
void CheckEmulatedDevices(const std::string& file, const Store& store, std::vector<Problem>& problems) {
    std::vector<Key> keys;
    for (const Key* key : store.SubKeys(qbx::kEmulatedKey)) keys.push_back(*key);
    qbx::EmulationPlan whole;
    for (const Key& key : keys) {
        qbx::EmulationPlan one;
        qbx::ReadStoredDeclarations({key}, &one);
        for (const std::string& message : one.problems) problems.push_back(Problem{file, key.line, message});
        whole.devices.insert(whole.devices.end(), one.devices.begin(), one.devices.end());
    }
    qbx::CheckPlan(&whole);
    for (const std::string& message : whole.problems) problems.push_back(Problem{file, 0, message});
}

// ---- the command ------------------------------------------------------------

void PrintProblems(std::vector<Problem>& problems) {
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (const Problem& problem : problems) {
        const std::string file = Printable(problem.file), message = Printable(problem.message);
        if (problem.line > 0)
            std::printf("%s:%d: %s\n", file.c_str(), problem.line, message.c_str());
        else
            std::printf("%s: %s\n", file.c_str(), message.c_str());
    }
}

enum class FileResult { kClean, kProblems, kUnreadable };

FileResult CheckFile(const std::string& file) {
    Store store;
    std::vector<Problem> problems;
    std::string error;
    if (!qbx::config::LoadRegFile(file, store, problems, &error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "qbx: %s: %s\n", Printable(file).c_str(), error.c_str());
        return FileResult::kUnreadable;
    }
    SchemaChecker(file, store, problems).Check();
    CheckKeyPaths(file, store, problems);
    CheckEmulatedDevices(file, store, problems);
    PrintProblems(problems);
    return problems.empty() ? FileResult::kClean : FileResult::kProblems;
}

// The FILE arguments of "check"; false after a usage error (*status set).
bool CheckArguments(int argc, char** argv, std::vector<std::string>* files, int* status) {
    ArgReader args(argc, argv);
    bool optionsEnd = false;
    while (!args.Done()) {
        if (!optionsEnd && TakeHelp(args)) {
            PrintUsage(stdout, kCommand);
            *status = kExitOk;
            return false;
        }
        // After "--" the three option tests are skipped, so a file whose name starts with a dash
        // can be given.
        if (!optionsEnd && args.TakeFlag("--")) {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && args.AtOption()) {
            *status = UsageError(kCommand, UnexpectedArgument(args.Current()));
            return false;
        }
        files->emplace_back(args.TakePositional());
    }
    // On success the status stays as the caller set it; RunCheck reads it only after a false
    // return.
    if (!files->empty()) return true;
    *status = UsageError(kCommand, "missing FILE");
    return false;
}

int RunCheck(int argc, char** argv) {
    std::vector<std::string> files;
    int status = kExitOk;
    if (!CheckArguments(argc, argv, &files, &status)) return status;
    bool problems = false, unreadable = false;
    // A failing file does not end the loop, so one run reports on all of them.
    for (const std::string& file : files) {
        FileResult result = CheckFile(file);
        problems = problems || result == FileResult::kProblems;
        unreadable = unreadable || result == FileResult::kUnreadable;
    }
    std::fflush(stdout);
    if (unreadable) return kExitUsage;
    return problems ? kExitFailure : kExitOk;
}

bool IsHelp(const char* argument) {
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 ||
           std::strcmp(argument, "help") == 0;
}

}  // namespace

int RunConfigCommand(int argc, char** argv) {
    if (argc < 2) return UsageError(kCommand, "missing sub-command: check");
    if (IsHelp(argv[1])) {
        PrintUsage(stdout, kCommand);
        return kExitOk;
    }
    if (std::strcmp(argv[1], "check") != 0)
        return UsageError(kCommand, std::string("unknown config command '") + argv[1] + "'");
    // Shifts the arguments by one, so "check" stands where the command name stood and the files
    // follow it.
    return RunCheck(argc - 1, argv + 1);
}
