#ifndef QBXL2_REQUESTS_H
#define QBXL2_REQUESTS_H

// Requests carry everything between the hardware and the application. A
// request lives on the heap; whoever holds it last destroys it through its
// virtual destructor. A request is used by one thread at a time; ToString and
// ToBin write into the request's own buffers.

#include <cstddef>
#include <new>

#include "objects.h"

// Request type codes.
enum {
    QBX_REQUEST_CAN = 1,
    QBX_REQUEST_FIRMWARE_TEXT = 2,
    QBX_REQUEST_ERROR = 3,
    QBX_REQUEST_STATUS = 4,
    QBX_REQUEST_CONTROL = 5,
    QBX_REQUEST_AUTOBAUD = 6
};

// Control reply subtypes (type 5).
enum {
    QBX_CONTROL_STATUS = 1,
    QBX_CONTROL_STATUS_2 = 2,
    QBX_CONTROL_FIRMWARE_VERSION = 3,
    QBX_CONTROL_LOADER_VERSION = 4
};

// Directions.
enum { QBX_DIRECTION_INTERNAL = 0, QBX_DIRECTION_RX = 1, QBX_DIRECTION_TX = 2 };

// ToString column flags and data formats.
enum {
    QBX_TEXT_DIRECTION = 0x01,
    QBX_TEXT_TIME = 0x02,
    QBX_TEXT_ABSOLUTE_TIME = 0x04,
    QBX_TEXT_NUMBER = 0x08,
    QBX_TEXT_RTR = 0x10,
    QBX_TEXT_EXT = 0x20
};
enum { QBX_FORMAT_DEC = 0, QBX_FORMAT_HEX = 2, QBX_FORMAT_BIN = 3, QBX_FORMAT_CHAR = 4 };

// Copies hold all fields by value; a copy's `data` designates its own dataArea.
class QBX_API CRequest : public CQBXObject {
public:
    explicit CRequest(long reserved);
    CRequest(const CRequest& other);
    CRequest& operator=(const CRequest& other);
    virtual ~CRequest();
    // "unknown request" for every class without a line of its own.
    virtual char* ToString(unsigned short flags, unsigned char dataFormat);
    // Eight binary digits of `value`, most significant first, into binText.
    char* ToBin(unsigned char value);

    // Storage for every request class comes from a small cache per thread, so
    // that the request made and destroyed for each received frame does not
    // take the heap's slow path for blocks of this size. Any thread may
    // destroy a request that another made; the cache of a thread holds a
    // bounded number of blocks and gives the rest back to the heap.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t size, void* place) noexcept { return place; }
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}

    uint16_t type;
    uint16_t subType;
    uint8_t* data;          // always &dataArea[0]
    uint8_t direction;      // 0 internal, 1 received, 2 transmitted
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t microsecond;
    uint8_t dataArea[256];
    char text[1000];
    char binText[1000];
};

class QBX_API CCANRequest : public CRequest {
public:
    CCANRequest(long reserved = 0);
    // Note the order: remote flag before length, extended flag last. Copies
    // `len` bytes from `data` when len > 0; a negative len stores 0.
    // A null `data` with len > 0 stores len and leaves those data bytes 0.
    CCANRequest(long reserved, unsigned long id, char rtr, char len, unsigned char* data, char ext);
    CCANRequest(const CCANRequest& other);
    CCANRequest& operator=(const CCANRequest& other);
    virtual ~CCANRequest();
    // The frame line; never writes past `text` (an overlong line is cut).
    // A classic frame (fd 0): [direction][number][time] "   " id [rtr] [ext]
    // len data. An FD frame (fd not 0) adds its marks after the three blanks:
    // "FD ", then "BRS " when brs is set and "ESI " when esi is set, and shows
    // at most 64 data bytes, so its line always fits. Example, received FD
    // frame 291 with brs and 12 bytes, flags 0x01, hex:
    // "StdRx    FD BRS 291 12 00 11 22 33 44 55 66 77 88 99 AA BB ".
    virtual char* ToString(unsigned short flags, unsigned char dataFormat);

    uint32_t id;
    uint16_t len;
    uint8_t ext;
    uint8_t rtr;
    uint16_t number;
    // CAN FD: `fd` marks an FD frame (len 0-8, 12, 16, 20, 24, 32, 48 or 64,
    // no remote form), `brs` its bit-rate switch, `esi` its error state
    // indicator. All 0 for a classic frame.
    uint8_t fd;
    uint8_t brs;
    uint8_t esi;
};

// Error report. Data bytes: 0 code, 1 controller type, 2 sr, 3 mr, 4 rxerr,
// 5 txerr, 6 ecc, 7 quota.
class QBX_API CErrRequest : public CRequest {
public:
    CErrRequest(long reserved = 0);
    virtual ~CErrRequest();
    virtual char* ToString(unsigned short flags, unsigned char dataFormat);
};

class QBX_API CStatusRequest : public CRequest {
public:
    explicit CStatusRequest(long reserved);
    virtual ~CStatusRequest();
};

class QBX_API CCtrlRequest : public CRequest {
public:
    explicit CCtrlRequest(long reserved);
    virtual ~CCtrlRequest();
};

// Bit-rate detection result: data bytes 0-1 the macro, 2-3 the status, in host
// byte order. Status 1 trying, 2 ended without result, 3 detected.
class QBX_API CAutoBaudRequest : public CRequest {
public:
    CAutoBaudRequest(unsigned short bitRateMacro, unsigned short status, long reserved);
    virtual ~CAutoBaudRequest();
    unsigned short GetBitRateMacro();
    unsigned short GetStatus();
};

// One candidate of the automatic bit-rate detection list.
// Status: 0 not tried, 1 being tried, 2 tried and not detected, 3 detected,
// 4 not tried because another was detected.
class QBX_API CAutoBaudItem : public CQBXObject {
public:
    CAutoBaudItem(unsigned short bitRate, unsigned short bitRateMacro, unsigned short tries,
                  unsigned short tryParam);
    virtual ~CAutoBaudItem();
    // Resets the item for a new detection run: status 0, triesLeft = tries.
    void StartRun();
    // The three-step update for one detection result (macro, status).
    void ApplyResult(unsigned short macro, unsigned short resultStatus);

    uint16_t bitRate;
    uint16_t bitRateMacro;
    uint16_t tries;
    uint16_t tryParam;
    uint16_t status;
    uint16_t triesLeft;
};

#endif
