#ifndef QBX_PLATFORM_REG_PARSER_H
#define QBX_PLATFORM_REG_PARSER_H

// Reader of .reg files as the Windows registry editor writes them:
//
//   Windows Registry Editor Version 5.00        (or REGEDIT4)
//   ; a comment line
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Example]       creates the key (and its parents)
//   "text"="C:\\dir \"quoted\""                 string (\\ and \" escapes)
//   @="default"                                 the key's default value
//   "number"=dword:000001f4                     32-bit number, 1 to 8 hex digits
//   "bytes"=hex:01,02,\                         binary; a line ending in '\'
//     03,04                                     continues on the next one
//   "typed"=hex(b):01,00,00,00,00,00,00,00      bytes with value type N (hex)
//   "gone"=-                                    deletes the value
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Old]          deletes the key and its sub-keys
//
// Encodings: UTF-8 with or without byte-order mark, UTF-16LE or UTF-16BE with
// byte-order mark (converted to UTF-8). Line ends LF or CRLF.
//
// A malformed line is reported as a problem with its line number and skipped;
// the rest of the file still loads. A missing header is reported too, and the
// file is loaded all the same. A key line deeper than kMaxKeyDepth names below
// its root is a problem too. Values of a section that could not be read
// (unknown root, malformed key line, too deep a key) are skipped with it, without a report of
// their own. A continued line counts as the line where it begins.

#include <string>
#include <string_view>
#include <vector>

#include "platform/config_store.h"

namespace qbx::config {

// Files above this size are not read.
constexpr size_t kMaxRegFileBytes = 16u * 1024u * 1024u;
// A (continued) line above this length is reported and skipped.
constexpr size_t kMaxRegLineLength = 1024u * 1024u;
// Reporting stops after this many problems in one file.
constexpr size_t kMaxProblemsPerFile = 1000;

// The file's text as UTF-8, byte-order mark removed. *oddLength is set when a
// UTF-16 text has a stray last byte (it is dropped).
std::string DecodeRegText(std::string_view bytes, bool* oddLength);

// Applies the file's content to `store`; appends problems with `fileName`.
void ParseRegText(std::string_view bytes, const std::string& fileName, Store& store,
                  std::vector<Problem>& problems);

// Reads a whole file. False with the operating system's error text (or a size
// complaint) in *error when it cannot be read.
bool ReadRegFile(const std::string& path, std::string* bytes, std::string* error);

// ReadRegFile then ParseRegText. False (store untouched) when unreadable.
bool LoadRegFile(const std::string& path, Store& store, std::vector<Problem>& problems,
                 std::string* error);

}  // namespace qbx::config

#endif
