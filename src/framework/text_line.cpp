// Bounded line builder.
#include "framework/text_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qbx::framework {

TextLine::TextLine(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity), used_(0)
{
    buffer_[0] = '\0';
}

void TextLine::Append(const char* text, size_t length)
{
    // used_ stays at most capacity_ - 1, so this subtraction cannot wrap and the terminator always
    // has its place.
    const size_t room = capacity_ - 1 - used_;
    if (length > room)
        length = room;
    memcpy(buffer_ + used_, text, length);
    used_ += length;
    buffer_[used_] = '\0';
}

void TextLine::Append(const char* text)
{
    Append(text, strlen(text));
}

void TextLine::Put(char c)
{
    if (used_ + 1 >= capacity_)
        return;
    buffer_[used_++] = c;
    buffer_[used_] = '\0';
}

void TextLine::Format(const char* format, ...)
{
    const size_t room = capacity_ - used_;    // includes the terminator's place
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer_ + used_, room, format, args);
    va_end(args);
    if (written < 0) {
        // A failed call may have left partial output behind, so the line is ended again at its old
        // length.
        buffer_[used_] = '\0';
        return;
    }
    // vsnprintf reports the untruncated length; keep what actually fitted.
    const size_t wanted = static_cast<size_t>(written);
    // With 3 places left and 4 characters wanted, 2 were written, so used_ grows by 2 and stops on
    // the terminator.
    used_ += wanted < room ? wanted : room - 1;
}


void TextLine::Number(long long value, int width, char pad)
{
    // Digits of the magnitude, least significant first (20 fit any 64-bit value).
    char digits[20];
    int count = 0;
    // Negating after the cast to unsigned also works for the lowest long long, whose magnitude has
    // no signed counterpart.
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The test comes last so that zero still yields one digit.
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    const int signWidth = value < 0 ? 1 : 0;
    int fill = width - count - signWidth;
    // Spaces go before the sign and zeros after it: -5 at width 4 gives "  -5" or "-005". A number
    // wider than the field makes fill negative and is written whole.
    if (pad != '0') {
        for (; fill > 0; --fill)
            Put(' ');
    }
    if (value < 0)
        Put('-');
    for (; fill > 0; --fill)
        Put('0');
    while (count > 0)
        Put(digits[--count]);
}

}  // namespace qbx::framework
