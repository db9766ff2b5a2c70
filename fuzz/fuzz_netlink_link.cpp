// rtnetlink link messages with any attributes (repeated, nested, truncated,
// of lying lengths) against a model: a plain walk over the same bytes, with
// the rules of the format written out (an attribute is a 16-bit length and
// type, its length counts the 4 header bytes and must fit what is left, the
// next one starts at the length rounded up to 4), gives exactly what
// ParseCanLinkMessage reports: whether it is a CAN link, and each field, the
// last attribute of a kind winning. The message lies in a buffer of exactly
// the given length, so any read beyond it is caught (ASan).
//
// Input: byte 0 chooses the header (bit 0: a link removal instead of a link
// report, bit 1: an Ethernet link, bits 2-3: the message's own length as
// given, shortened by byte 1, longer than the buffer by byte 1 + 1, or a
// buffer shorter than the header), byte 2 the link's flags, bytes 3-6 its
// index; the rest is the attribute area as it stands.
#include <linux/can/netlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/can_socket.h"

namespace {

using qbx::os::CanInterfaceInfo;

constexpr size_t kHeaderBytes = 16;             // the netlink message header
constexpr size_t kLinkBytes = 16;               // the link header after it
constexpr size_t kAttributesAt = kHeaderBytes + kLinkBytes;
constexpr size_t kAttributeHeaderBytes = 4;     // 16-bit length, 16-bit type
constexpr size_t kAlignment = 4;
constexpr size_t kTextField = 16;               // name and kind fields, terminator included
constexpr size_t kBitTimingBytes = 32;          // eight 32-bit numbers; the bit rate first
constexpr size_t kControlModeBytes = 8;         // mask, then flags
constexpr size_t kCounterBytes = 4;             // two 16-bit counters: transmit, receive
constexpr size_t kInputHeader = 7;

uint16_t Read16(const std::vector<char>& bytes, size_t at) {
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

uint32_t Read32(const std::vector<char>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void Write16(std::vector<char>& bytes, size_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, sizeof value); }
void Write32(std::vector<char>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, sizeof value); }

// Calls visit(type, payloadBegin, payloadEnd) for each attribute in [begin, end).
template <class Visit>
void Walk(const std::vector<char>& bytes, size_t begin, size_t end, Visit visit) {
    size_t at = begin;
    while (at + kAttributeHeaderBytes <= end) {
        const size_t length = Read16(bytes, at);
        const uint16_t type = Read16(bytes, at + 2);
        if (length < kAttributeHeaderBytes || length > end - at) return;
        visit(type, at + kAttributeHeaderBytes, at + length);
        at += (length + kAlignment - 1) / kAlignment * kAlignment;
    }
}

// The text up to its first NUL, at most 15 characters.
std::string Text(const std::vector<char>& bytes, size_t begin, size_t end) {
    std::string text;
    for (size_t at = begin; at < end && text.size() < kTextField - 1 && bytes[at] != '\0'; ++at) text += bytes[at];
    return text;
}

struct Model {
    bool isCanLink = false;
    std::string name, kind;
    int index = 0;
    bool up = false, hasBitTiming = false, listenOnly = false, busOff = false, hasCounters = false;
    uint32_t bitRate = 0, samplePoint = 0, restartMs = 0;
    uint16_t txErrors = 0, rxErrors = 0;
};

void ModelCanData(const std::vector<char>& bytes, size_t begin, size_t end, Model* model) {
    Walk(bytes, begin, end, [&](uint16_t type, size_t from, size_t to) {
        const size_t size = to - from;
        if (type == IFLA_CAN_BITTIMING && size >= kBitTimingBytes) {
            model->bitRate = Read32(bytes, from);
            model->samplePoint = Read32(bytes, from + 4);
        } else if (type == IFLA_CAN_STATE && size >= 4) {
            model->busOff = Read32(bytes, from) == CAN_STATE_BUS_OFF;
        } else if (type == IFLA_CAN_CTRLMODE && size >= kControlModeBytes) {
            model->listenOnly = (Read32(bytes, from + 4) & CAN_CTRLMODE_LISTENONLY) != 0;
        } else if (type == IFLA_CAN_RESTART_MS && size >= 4) {
            model->restartMs = Read32(bytes, from);
        } else if (type == IFLA_CAN_BERR_COUNTER && size >= kCounterBytes) {
            model->hasCounters = true;
            model->txErrors = Read16(bytes, from);
            model->rxErrors = Read16(bytes, from + 2);
        }
    });
}

Model ModelOf(const std::vector<char>& bytes) {
    Model model;
    if (bytes.size() < kHeaderBytes) return model;
    const size_t messageLength = Read32(bytes, 0);
    if (messageLength < kAttributesAt || messageLength > bytes.size()) return model;
    if (Read16(bytes, 4) != RTM_NEWLINK || Read16(bytes, kHeaderBytes + 2) != ARPHRD_CAN) return model;
    model.isCanLink = true;
    model.index = static_cast<int>(Read32(bytes, kHeaderBytes + 4));
    model.up = (Read32(bytes, kHeaderBytes + 8) & IFF_UP) != 0;
    Walk(bytes, kAttributesAt, messageLength, [&](uint16_t type, size_t from, size_t to) {
        if (type == IFLA_IFNAME) model.name = Text(bytes, from, to);
        if (type != IFLA_LINKINFO) return;
        Walk(bytes, from, to, [&](uint16_t inner, size_t innerFrom, size_t innerTo) {
            if (inner == IFLA_INFO_KIND) model.kind = Text(bytes, innerFrom, innerTo);
            if (inner == IFLA_INFO_DATA) ModelCanData(bytes, innerFrom, innerTo, &model);
        });
        model.hasBitTiming = model.kind == "can";
    });
    return model;
}

// The message the input stands for, in a buffer of exactly its length.
std::vector<char> MessageOf(const uint8_t* data, size_t size) {
    const uint8_t choice = data[0], amount = data[1];
    std::vector<char> bytes(kAttributesAt + size - kInputHeader, '\0');
    std::memcpy(bytes.data() + kAttributesAt, data + kInputHeader, size - kInputHeader);
    uint32_t length = static_cast<uint32_t>(bytes.size());
    switch ((choice >> 2) & 3) {
        case 1: length = amount > length ? 0 : length - amount; break;
        case 2: length += amount + 1u; break;
        default: break;
    }
    Write32(bytes, 0, length);
    Write16(bytes, 4, (choice & 1) ? RTM_DELLINK : RTM_NEWLINK);
    Write16(bytes, kHeaderBytes + 2, (choice & 2) ? ARPHRD_ETHER : ARPHRD_CAN);
    uint32_t index;
    std::memcpy(&index, data + 3, sizeof index);
    Write32(bytes, kHeaderBytes + 4, index);
    Write32(bytes, kHeaderBytes + 8, data[2]);
    if (((choice >> 2) & 3) == 3) bytes.resize(amount % kHeaderBytes);
    return bytes;
}

bool Terminated(const char* field) { return std::memchr(field, '\0', kTextField) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kInputHeader || size > 65536) return 0;
    const std::vector<char> message = MessageOf(data, size);
    const Model model = ModelOf(message);

    CanInterfaceInfo info;
    std::memset(info.name, 'x', sizeof info.name);   // whatever an earlier use left
    std::memset(info.kind, 'y', sizeof info.kind);
    const bool parsed = qbx::os::ParseCanLinkMessage(message.empty() ? nullptr : message.data(), message.size(), &info);
    FUZZ_CHECK(parsed == model.isCanLink);
    if (!parsed) return 0;
    FUZZ_CHECK(Terminated(info.name) && Terminated(info.kind));
    FUZZ_CHECK(model.name == info.name);
    FUZZ_CHECK(model.kind == info.kind);
    FUZZ_CHECK(info.index == model.index && info.up == model.up);
    FUZZ_CHECK(info.hasBitTiming == model.hasBitTiming);
    FUZZ_CHECK(info.bitRate == model.bitRate && info.samplePoint == model.samplePoint);
    FUZZ_CHECK(info.listenOnly == model.listenOnly && info.busOff == model.busOff);
    FUZZ_CHECK(info.restartMs == model.restartMs);
    FUZZ_CHECK(info.hasCounters == model.hasCounters);
    FUZZ_CHECK(info.txErrors == model.txErrors && info.rxErrors == model.rxErrors);
    return 0;
}
