// Text lines of requests: the frame line, the error line and the fixed text of
// the other request kinds. Lines are built in the request's own `text` buffer
// with a bounded builder: nothing is allocated and an overlong line is cut.
#include <cstring>

#include <qbxl2/report_layout.h>
#include <qbxl2/requests.h>

#include "framework/text_line.h"

using qbx::framework::TextLine;

namespace {

constexpr size_t kDataAreaSize = sizeof(CRequest::dataArea);
constexpr int kBinDigits = 8;
constexpr size_t kTextSize = sizeof(CRequest::text);

// An FD frame's marks, after the separator and before the identifier (the
// identifier is decimal, so no mark reads as a data byte or an identifier).
const char kFdMark[] = "FD ";
const char kBrsMark[] = "BRS ";
const char kEsiMark[] = "ESI ";
constexpr size_t kMaxFdData = 64;   // an FD line shows at most the bytes an FD frame carries

// The longest FD line: every column at its widest (int32 time fields of 11
// characters, 16-bit number and length, 32-bit identifier, 8-bit flags) and
// 64 binary items. It fits the text buffer, so an FD line is never cut.
constexpr size_t kWidestInt32 = 11;
constexpr size_t kWidestFdLine = 6 /* "ExtRx " */ + 6 /* number */ +
                                 (8 * kWidestInt32 + 8) /* absolute time */ + 3 /* separator */ +
                                 (sizeof kFdMark + sizeof kBrsMark + sizeof kEsiMark - 3) +
                                 11 /* identifier */ + 2 * 4 /* rtr, ext */ + 6 /* length */ +
                                 kMaxFdData * (kBinDigits + 1);
static_assert(kWidestFdLine < kTextSize, "an FD frame line must fit the text buffer");

const char kHexDigits[] = "0123456789ABCDEF";

// ---- columns shared by the frame and the error line -------------------------

void AppendTimeStamp(TextLine& line, const CRequest& r, unsigned short flags)
{
    if (!(flags & QBX_TEXT_TIME))
        return;
    // "%02i.%02i.%04i %02i:%02i:%02i:%03i:%03i " or "%8i:%03i:%03i ".
    if (flags & QBX_TEXT_ABSOLUTE_TIME) {
        line.Number(r.day, 2, '0');
        line.Put('.');
        line.Number(r.month, 2, '0');
        line.Put('.');
        line.Number(r.year, 4, '0');
        line.Put(' ');
        line.Number(r.hour, 2, '0');
        line.Put(':');
        line.Number(r.minute, 2, '0');
        line.Put(':');
        line.Number(r.second, 2, '0');
    } else {
        line.Number(r.second, 8);
    }
    line.Put(':');
    line.Number(r.millisecond, 3, '0');
    line.Put(':');
    line.Number(r.microsecond, 3, '0');
    line.Put(' ');
}

const char kSeparator[] = "   ";

// ---- frame line --------------------------------------------------------------

// A number column: the number and its blank.
void AppendItem(TextLine& line, long long value, int width = 0, char pad = ' ')
{
    line.Number(value, width, pad);
    line.Put(' ');
}

void AppendDirection(TextLine& line, const CCANRequest& r)
{
    if (r.direction != QBX_DIRECTION_RX && r.direction != QBX_DIRECTION_TX) {
        line.Append("Intern");    // no blank: the next column follows directly
        return;
    }
    line.Append(r.ext == 1 ? "Ext" : "Std");
    line.Append(r.direction == QBX_DIRECTION_RX ? "Rx " : "Tx ");
}

// One data item; the common forms are formatted by hand (this runs for every
// byte of every logged frame).
void AppendDataItem(TextLine& line, CRequest& r, uint8_t byte, unsigned char dataFormat)
{
    switch (dataFormat) {
    case QBX_FORMAT_HEX: {
        const char item[3] = {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F], ' '};
        line.Append(item, sizeof item);
        break;
    }
    case QBX_FORMAT_BIN:
        line.Append(r.ToBin(byte), kBinDigits);
        line.Put(' ');
        break;
    case QBX_FORMAT_CHAR: {
        const char item[2] = {byte >= 0x20 && byte <= 0x7E ? char(byte) : '.', ' '};
        line.Append(item, sizeof item);
        break;
    }
    default: {
        const char item[4] = {char('0' + byte / 100), char('0' + byte / 10 % 10),
                              char('0' + byte % 10), ' '};
        line.Append(item, sizeof item);
        break;
    }
    }
}

void AppendFdMarks(TextLine& line, const CCANRequest& r)
{
    line.Append(kFdMark);
    if (r.brs)
        line.Append(kBrsMark);
    if (r.esi)
        line.Append(kEsiMark);
}

// The data bytes a line shows: an FD frame at most 64, any frame at most the
// data area's 256.
size_t ShownBytes(const CCANRequest& r)
{
    const size_t limit = r.fd ? kMaxFdData : kDataAreaSize;
    return r.len < limit ? r.len : limit;
}

void AppendFrame(TextLine& line, CCANRequest& r, unsigned short flags, unsigned char dataFormat)
{
    if (flags & QBX_TEXT_DIRECTION)
        AppendDirection(line, r);
    if (flags & QBX_TEXT_NUMBER)
        AppendItem(line, r.number, 3, '0');
    AppendTimeStamp(line, r, flags);
    line.Append(kSeparator);
    if (r.fd)
        AppendFdMarks(line, r);
    AppendItem(line, r.id);
    if (flags & QBX_TEXT_RTR)
        AppendItem(line, r.rtr);
    if (flags & QBX_TEXT_EXT)
        AppendItem(line, r.ext);
    AppendItem(line, r.len);
    // A length above the data area shows only the bytes the area holds.
    const size_t count = ShownBytes(r);
    for (size_t i = 0; i < count; ++i)
        AppendDataItem(line, r, r.dataArea[i], dataFormat);
}

// ---- error line --------------------------------------------------------------

const char* ErrorName(uint8_t code)
{
    switch (code) {
    case QBX_ERROR_STATE: return "ErrInt ";
    case QBX_ERROR_OVERRUN: return "ErrOvr ";
    case QBX_ERROR_RX_QUEUE_FULL: return "ErrRxQ ";
    case QBX_ERROR_TX_QUEUE_FULL: return "ErrTxQ ";
    case QBX_ERROR_BUS: return "ErrBus ";
    default: return "Error ";
    }
}

// One register value of a detail: which data byte, its name in the named form
// and what separates it from the previous value there.
struct RegisterItem {
    size_t byte;
    const char* name;
    const char* namedSeparator;
};

const RegisterItem kStateRegisters[] = {
    {QBX_ERROR_BYTE_SR, "sr", ""}, {QBX_ERROR_BYTE_MR, "mr", ", "}, {QBX_ERROR_BYTE_RXERR, "rxerr", ", "}, {QBX_ERROR_BYTE_TXERR, "txerr", ", "}};
const RegisterItem kBusRegisters[] = {{QBX_ERROR_BYTE_ECC, "ecc", ""},
                                      {QBX_ERROR_BYTE_MR, "mr", ", "},
                                      {QBX_ERROR_BYTE_RXERR, "rxerr", ", "},
                                      {QBX_ERROR_BYTE_TXERR, "txerr", ", "},
                                      {QBX_ERROR_BYTE_QUOTA, "quota", " "}};

void AppendRegister(TextLine& line, CErrRequest& r, const RegisterItem& item,
                    unsigned char dataFormat)
{
    const uint8_t value = r.dataArea[item.byte];
    switch (dataFormat) {
    case QBX_FORMAT_HEX:
        line.Format("0x%02X", unsigned(value));
        break;
    case QBX_FORMAT_BIN:
        // Appending copies the digits out before the next ToBin reuses binText.
        line.Append(r.ToBin(value), kBinDigits);
        break;
    case QBX_FORMAT_CHAR:
        line.Format("%s=0x%02X", item.name, unsigned(value));
        break;
    default:
        line.Format("%i", int(value));
        break;
    }
}

template <size_t N>
void AppendRegisters(TextLine& line, CErrRequest& r, const RegisterItem (&items)[N],
                     unsigned char dataFormat)
{
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            line.Append(dataFormat == QBX_FORMAT_CHAR ? items[i].namedSeparator : " ");
        AppendRegister(line, r, items[i], dataFormat);
    }
}

void AppendErrorDetail(TextLine& line, CErrRequest& r, unsigned char dataFormat)
{
    switch (r.dataArea[QBX_ERROR_BYTE_CODE]) {
    case QBX_ERROR_STATE:
        AppendRegisters(line, r, kStateRegisters, dataFormat);
        break;
    case QBX_ERROR_BUS:
        AppendRegisters(line, r, kBusRegisters, dataFormat);
        break;
    case QBX_ERROR_OVERRUN:
        line.Append(dataFormat == QBX_FORMAT_CHAR
                        ? "Queue overrun occurred, host didn't work fast enough"
                        : "Queue overrun");
        break;
    case QBX_ERROR_RX_QUEUE_FULL:
        line.Append("Receive queue full");
        break;
    case QBX_ERROR_TX_QUEUE_FULL:
        line.Append("Send queue full");
        break;
    default:
        line.Append("unknown error");
        break;
    }
}

}  // namespace

char* CRequest::ToString(unsigned short /*flags*/, unsigned char /*dataFormat*/)
{
    TextLine line(text, sizeof text);
    line.Append("unknown request");
    return text;
}

char* CRequest::ToBin(unsigned char value)
{
    for (int bit = 0; bit < kBinDigits; ++bit)
        binText[bit] = (value & (0x80 >> bit)) ? '1' : '0';
    binText[kBinDigits] = '\0';
    return binText;
}

char* CCANRequest::ToString(unsigned short flags, unsigned char dataFormat)
{
    TextLine line(text, sizeof text);
    if (type == QBX_REQUEST_FIRMWARE_TEXT) {
        // The area may hold no terminator: read at most its 256 bytes.
        const char* area = reinterpret_cast<const char*>(dataArea);
        line.Append("Firmware version:\n");
        line.Append(area, strnlen(area, kDataAreaSize));
    } else if (type != QBX_REQUEST_CAN) {
        line.Format("Unknown request 0x%02X", unsigned(type));
    } else {
        AppendFrame(line, *this, flags, dataFormat);
    }
    return text;
}

char* CErrRequest::ToString(unsigned short flags, unsigned char dataFormat)
{
    TextLine line(text, sizeof text);
    line.Append(ErrorName(dataArea[QBX_ERROR_BYTE_CODE]));
    if (flags & QBX_TEXT_NUMBER)
        line.Append("{} ");
    AppendTimeStamp(line, *this, flags);
    line.Append(kSeparator);
    line.Append("{} ");
    if (flags & QBX_TEXT_RTR)
        line.Append("{} ");
    if (flags & QBX_TEXT_EXT)
        line.Append("{} ");
    line.Append("4 ");
    AppendErrorDetail(line, *this, dataFormat);
    return text;
}
