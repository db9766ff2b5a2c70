// Request classes: construction, copies, autobaud result access and the
// autobaud candidate state machine.
#include <algorithm>
#include <cstring>

#include <qbxl2/requests.h>

// ---- CRequest ----------------------------------------------------------------

// The data area is cleared (256 bytes, cheap); the two 1000-character text
// buffers only get an empty string, since every rendering writes them before
// reading them and construction is on the path of every received frame.
CRequest::CRequest(long /*reserved*/)
    : type(0), subType(0), data(dataArea), direction(0), year(0), month(0), day(0), hour(0),
      minute(0), second(0), millisecond(0), microsecond(0)
{
    memset(dataArea, 0, sizeof dataArea);
    text[0] = '\0';
    binText[0] = '\0';
}

// The data pointer is set before the assignment operator fills in the remaining fields, and it
// refers to this object's own area from the start.
CRequest::CRequest(const CRequest& other) : CQBXObject(other), data(dataArea)
{
    *this = other;
}

CRequest& CRequest::operator=(const CRequest& other)
{
    // Besides saving work, this keeps memcpy from being called with the same source and
    // destination, which it does not permit.
    if (this == &other)
        return *this;
    type = other.type;
    subType = other.subType;
    data = dataArea;    // never the source's area
    direction = other.direction;
    year = other.year;
    month = other.month;
    day = other.day;
    hour = other.hour;
    minute = other.minute;
    second = other.second;
    millisecond = other.millisecond;
    microsecond = other.microsecond;
    // The whole area is copied because the valid length is a field of a derived class and unknown
    // here.
    memcpy(dataArea, other.dataArea, sizeof dataArea);
    memcpy(text, other.text, sizeof text);
    memcpy(binText, other.binText, sizeof binText);
    return *this;
}

CRequest::~CRequest() {}

// ---- CCANRequest -------------------------------------------------------------

CCANRequest::CCANRequest(long reserved)
    : CRequest(reserved), id(0), len(0), ext(0), rtr(0), number(0), fd(0), brs(0), esi(0)
{
    type = QBX_REQUEST_CAN;
}

CCANRequest::CCANRequest(long reserved, unsigned long id, char rtr, char len, unsigned char* data,
                         char ext)
    : CRequest(reserved),
      id(static_cast<uint32_t>(id)),
      len(0),
      ext(static_cast<uint8_t>(ext)),
      rtr(static_cast<uint8_t>(rtr)),
      number(0),
      fd(0),
      brs(0),
      esi(0)
{
    type = QBX_REQUEST_CAN;
    const int length = len;    // char: negative lengths exist where char is signed
    if (length <= 0)
        return;
    this->len = static_cast<uint16_t>(std::min<int>(length, sizeof dataArea));
    if (data != nullptr)
        memcpy(dataArea, data, this->len);
}

CCANRequest::CCANRequest(const CCANRequest& other)
    : CRequest(other), id(other.id), len(other.len), ext(other.ext), rtr(other.rtr),
      number(other.number), fd(other.fd), brs(other.brs), esi(other.esi)
{
}

CCANRequest& CCANRequest::operator=(const CCANRequest& other)
{
    if (this == &other)
        return *this;
    CRequest::operator=(other);
    id = other.id;
    len = other.len;
    ext = other.ext;
    rtr = other.rtr;
    number = other.number;
    fd = other.fd;
    brs = other.brs;
    esi = other.esi;
    return *this;
}

CCANRequest::~CCANRequest() {}

// ---- the other request classes ---------------------------------------------

CErrRequest::CErrRequest(long reserved) : CRequest(reserved)
{
    type = QBX_REQUEST_ERROR;
}

CErrRequest::~CErrRequest() {}

CStatusRequest::CStatusRequest(long reserved) : CRequest(reserved)
{
    type = QBX_REQUEST_STATUS;
}

CStatusRequest::~CStatusRequest() {}

CCtrlRequest::CCtrlRequest(long reserved) : CRequest(reserved)
{
    type = QBX_REQUEST_CONTROL;
}

CCtrlRequest::~CCtrlRequest() {}

namespace {

// The two 16-bit values of an autobaud result, in host byte order.
constexpr size_t kAutoBaudMacroOffset = 0;
constexpr size_t kAutoBaudStatusOffset = 2;

void PutHostU16(uint8_t* area, size_t offset, unsigned short value)
{
    // The copy into a uint16_t fixes the width at two bytes, and memcpy works at an offset of any
    // alignment.
    const uint16_t v = value;
    memcpy(area + offset, &v, sizeof v);
}

unsigned short GetHostU16(const uint8_t* area, size_t offset)
{
    uint16_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
}

}  // namespace

// The macro fills bytes 0 and 1 of the data area and the status bytes 2 and 3; the getters read
// the same offsets. The base constructor runs first, since it clears the area.
CAutoBaudRequest::CAutoBaudRequest(unsigned short bitRateMacro, unsigned short status,
                                   long reserved)
    : CRequest(reserved)
{
    type = QBX_REQUEST_AUTOBAUD;
    PutHostU16(dataArea, kAutoBaudMacroOffset, bitRateMacro);
    PutHostU16(dataArea, kAutoBaudStatusOffset, status);
}

CAutoBaudRequest::~CAutoBaudRequest() {}

unsigned short CAutoBaudRequest::GetBitRateMacro()
{
    return GetHostU16(dataArea, kAutoBaudMacroOffset);
}

unsigned short CAutoBaudRequest::GetStatus()
{
    return GetHostU16(dataArea, kAutoBaudStatusOffset);
}

// ---- CAutoBaudItem -----------------------------------------------------------

namespace {

// ApplyResult stores a received status directly in an item, so these numbers must agree with the
// status values that results carry.
enum : uint16_t {
    kItemNotTried = 0,
    kItemTrying = 1,
    kItemNotDetected = 2,
    kItemDetected = 3,
    kItemSkipped = 4
};

}  // namespace

CAutoBaudItem::CAutoBaudItem(unsigned short bitRate, unsigned short bitRateMacro,
                             unsigned short tries, unsigned short tryParam)
    : bitRate(bitRate), bitRateMacro(bitRateMacro), tries(tries), tryParam(tryParam),
      status(kItemNotTried), triesLeft(tries)
{
}

CAutoBaudItem::~CAutoBaudItem() {}

// Restores the full number of tries, so the same item can go through another run.
void CAutoBaudItem::StartRun()
{
    status = kItemNotTried;
    triesLeft = tries;
}

// Every candidate is meant to see every result, including those for other macros. With items A, B,
// C and A being tried, a trying result for B makes A not detected and B trying, while C stays not
// tried. A detected result for B then marks B detected and C skipped, and leaves A as it is.
void CAutoBaudItem::ApplyResult(unsigned short macro, unsigned short resultStatus)
{
    // This must come before the macro comparison: a repeated try of the same item passes through
    // not detected and is set back to trying below. In the other order it would end as not
    // detected.
    if (status == kItemTrying)
        status = kItemNotDetected;
    if (bitRateMacro == macro) {
        status = resultStatus;
        // The check stops the unsigned counter at 0 instead of letting it wrap: with tries at 2, a
        // third trying result leaves 0.
        if (resultStatus == kItemTrying && triesLeft > 0)
            --triesLeft;
    }
    // The detected item itself is not caught here, because its status was already replaced above.
    if (status == kItemNotTried && resultStatus == kItemDetected)
        status = kItemSkipped;
}
