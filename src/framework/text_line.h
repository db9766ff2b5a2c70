#ifndef QBX_FRAMEWORK_TEXT_LINE_H
#define QBX_FRAMEWORK_TEXT_LINE_H

// A bounded line builder over a fixed character buffer. Every append writes at
// most what is left; once the buffer is full further appends are dropped, so
// an overlong line ends cut at capacity - 1 characters plus the terminator.
// No allocation.

#include <cstddef>

namespace qbx::framework {

class TextLine {
public:
    TextLine(char* buffer, size_t capacity);    // capacity >= 1; empties the buffer

    void Append(const char* text);               // a plain text
    void Append(const char* text, size_t length);
    void Put(char c);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A decimal number as printf's "%<width>i" (pad ' ') or "%0<width>i" (pad '0')
    // writes it, without the cost of a format parse; for the per-frame columns.
    void Number(long long value, int width = 0, char pad = ' ');

    size_t Length() const { return used_; }

private:
    char* buffer_;
    size_t capacity_;
    size_t used_;
};

}  // namespace qbx::framework

#endif
