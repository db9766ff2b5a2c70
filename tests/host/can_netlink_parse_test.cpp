// The parsing of the kernel's rtnetlink link messages into the interface's
// facts (kind, state, bit timing, control mode, restart delay, error
// counters), on every Linux machine: the messages are built here with the
// kernel's own layout macros, so no CAN interface is needed.
#include <gtest/gtest.h>

#include <linux/can/netlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/can_socket.h"

namespace qbx::os {
namespace {

// A link message built attribute by attribute; nests are closed in order.
class LinkMessage {
public:
    // NLMSG_LENGTH(16) is 32 bytes, so the buffer starts as eight zeroed words: the netlink header
    // followed by ifinfomsg. The fields not set here stay zero.
    LinkMessage(unsigned short type, unsigned short linkType, unsigned flags) {
        bytes_.resize(NLMSG_LENGTH(sizeof(ifinfomsg)) / sizeof(uint32_t));
        Header()->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        Header()->nlmsg_type = type;
        auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(Header()));
        link->ifi_index = 7;
        link->ifi_type = linkType;
        link->ifi_flags = flags;
    }
    // Appends at the current message length, which stays a multiple of four because each attribute
    // grows it by an aligned size. rta_len leaves the padding out: "can0" with its NUL gives
    // rta_len 9 while the message grows by 12.
    LinkMessage& Add(unsigned short type, const void* data, size_t size) {
        const size_t at = Header()->nlmsg_len;
        // Growing comes before the attribute pointer is taken, since resizing may move the
        // storage.
        Grow(at + RTA_ALIGN(RTA_LENGTH(size)));
        auto* a = reinterpret_cast<rtattr*>(Bytes() + at);
        a->rta_type = type;
        a->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        // Open passes a null pointer with size 0, which memcpy must not be given.
        if (size) std::memcpy(RTA_DATA(a), data, size);
        return *this;
    }
    LinkMessage& Text(unsigned short type, const std::string& text) {
        return Add(type, text.c_str(), text.size() + 1);
    }
    // The type of the value decides the payload length, so a uint16_t passed for a 32-bit
    // attribute makes a deliberately short one. T has to be trivially copyable, as its bytes are
    // sent as they are.
    template <class T>
    LinkMessage& Value(unsigned short type, const T& value) { return Add(type, &value, sizeof value); }
    // Remembers the nest's start as an offset, because a pointer would not survive the growth
    // caused by the attributes added inside. Until Close, rta_len covers just the nest's own
    // header.
    LinkMessage& Open(unsigned short type) {
        nests_.push_back(Header()->nlmsg_len);
        return Add(type, nullptr, 0);
    }
    // Ends the innermost open nest by setting its length from its start to the present end of the
    // message, so the children and their padding are counted. Each call needs an Open before it:
    // back() on an empty vector is undefined.
    LinkMessage& Close() {
        const size_t at = nests_.back();
        nests_.pop_back();
        reinterpret_cast<rtattr*>(Bytes() + at)->rta_len = static_cast<unsigned short>(Header()->nlmsg_len - at);
        return *this;
    }
    const void* Data() const { return bytes_.data(); }
    // Taken from the header, since bytes_.size() counts words, not bytes.
    size_t Size() const { return reinterpret_cast<const nlmsghdr*>(bytes_.data())->nlmsg_len; }

private:
    nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
    char* Bytes() { return reinterpret_cast<char*>(bytes_.data()); }
    // Rounds up to whole words for storage but records the exact byte length in the header.
    // Pointers into the buffer obtained earlier are invalid afterwards.
    void Grow(size_t length) {
        bytes_.resize((length + sizeof(uint32_t) - 1) / sizeof(uint32_t));
        Header()->nlmsg_len = uint32_t(length);
    }

    std::vector<uint32_t> bytes_;   // aligned as the header
    // Offsets of the nests still open, the innermost last.
    std::vector<size_t> nests_;
};

// A CAN controller's link as the kernel's dump gives it.
LinkMessage CanLink(uint32_t state, uint32_t restartMs, bool listenOnly, bool counters,
                    can_berr_counter berr = {5, 130}) {
    LinkMessage m(RTM_NEWLINK, ARPHRD_CAN, IFF_UP);
    m.Text(IFLA_IFNAME, "can0");
    m.Open(IFLA_LINKINFO).Text(IFLA_INFO_KIND, "can").Open(IFLA_INFO_DATA);
    can_bittiming timing{};
    timing.bitrate = 500000;
    timing.sample_point = 875;
    m.Value(IFLA_CAN_BITTIMING, timing).Value(IFLA_CAN_STATE, state);
    // The first member is the mask of the modes spoken of, the second their values: with
    // listenOnly false the bit is still named in the mask, but reported as off.
    m.Value(IFLA_CAN_CTRLMODE, can_ctrlmode{CAN_CTRLMODE_LISTENONLY, listenOnly ? CAN_CTRLMODE_LISTENONLY : 0u});
    m.Value(IFLA_CAN_RESTART_MS, restartMs);
    // Without counters the attribute is left out altogether and berr goes unused.
    if (counters) m.Value(IFLA_CAN_BERR_COUNTER, berr);
    m.Close().Close();
    return m;
}

struct ParseRow {
    const char* what;
    uint32_t state, restartMs;
    bool listenOnly, counters;
    // Transmit errors first, then receive errors. A row without counters expects both to be parsed
    // as 0.
    can_berr_counter berr;
};

class ParseCanLink : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseCanLink, GivesStateRestartDelayModeAndCounters) {
    const ParseRow& row = GetParam();
    const LinkMessage m = CanLink(row.state, row.restartMs, row.listenOnly, row.counters, row.berr);
    CanInterfaceInfo info;
    ASSERT_TRUE(ParseCanLinkMessage(m.Data(), m.Size(), &info)) << row.what;
    EXPECT_STREQ(info.name, "can0");
    EXPECT_STREQ(info.kind, "can");
    EXPECT_EQ(info.index, 7);
    EXPECT_TRUE(info.up);
    EXPECT_TRUE(info.hasBitTiming);
    EXPECT_EQ(info.bitRate, 500000u);
    EXPECT_EQ(info.samplePoint, 875u);
    // Error-passive must not count as bus-off, which the second row checks.
    EXPECT_EQ(info.busOff, row.state == CAN_STATE_BUS_OFF) << row.what;
    EXPECT_EQ(info.restartMs, row.restartMs) << row.what;
    EXPECT_EQ(info.listenOnly, row.listenOnly) << row.what;
    EXPECT_EQ(info.hasCounters, row.counters) << row.what;
    EXPECT_EQ(info.txErrors, row.counters ? row.berr.txerr : 0) << row.what;
    EXPECT_EQ(info.rxErrors, row.counters ? row.berr.rxerr : 0) << row.what;
}

// The count of 256 in the bus-off row does not fit in eight bits, so it also shows that the
// counters are not cut to a byte.
INSTANTIATE_TEST_SUITE_P(
    Links, ParseCanLink,
    ::testing::Values(ParseRow{"active, counters", CAN_STATE_ERROR_ACTIVE, 0, false, true, {5, 130}},
                      ParseRow{"passive, no counters", CAN_STATE_ERROR_PASSIVE, 0, false, false, {}},
                      ParseRow{"bus-off, restarting", CAN_STATE_BUS_OFF, 100, false, true, {256, 0}},
                      ParseRow{"bus-off, manual restart", CAN_STATE_BUS_OFF, 0, true, true, {128, 3}}));

TEST(ParseCanLinkMessage, AnFdControllerGivesItsModeAndDataBitRate) {
    LinkMessage m(RTM_NEWLINK, ARPHRD_CAN, IFF_UP);
    m.Text(IFLA_IFNAME, "can0").Open(IFLA_LINKINFO).Text(IFLA_INFO_KIND, "can").Open(IFLA_INFO_DATA);
    can_bittiming timing{};
    timing.bitrate = 500000;
    can_bittiming data{};
    data.bitrate = 2000000;
    m.Value(IFLA_CAN_BITTIMING, timing).Value(IFLA_CAN_DATA_BITTIMING, data);
    m.Value(IFLA_CAN_CTRLMODE, can_ctrlmode{CAN_CTRLMODE_FD, CAN_CTRLMODE_FD});
    m.Close().Close();
    CanInterfaceInfo info;
    ASSERT_TRUE(ParseCanLinkMessage(m.Data(), m.Size(), &info));
    EXPECT_TRUE(info.fdMode);
    EXPECT_EQ(info.dataBitRate, 2000000u);
    EXPECT_FALSE(info.listenOnly);
    // The same info is parsed into again. This message has no data bit timing and does not name
    // the FD mode, so the earlier 2000000 and fdMode must be cleared by the parser, not left
    // standing.
    const LinkMessage classic = CanLink(CAN_STATE_ERROR_ACTIVE, 0, true, false);
    ASSERT_TRUE(ParseCanLinkMessage(classic.Data(), classic.Size(), &info));
    EXPECT_FALSE(info.fdMode);
    EXPECT_EQ(info.dataBitRate, 0u);
}

TEST(ParseCanLinkMessage, AVirtualBusHasNeitherBitTimingNorCounters) {
    LinkMessage m(RTM_NEWLINK, ARPHRD_CAN, 0);
    m.Text(IFLA_IFNAME, "vcan0").Open(IFLA_LINKINFO).Text(IFLA_INFO_KIND, "vcan").Close();
    CanInterfaceInfo info;
    ASSERT_TRUE(ParseCanLinkMessage(m.Data(), m.Size(), &info));
    EXPECT_STREQ(info.kind, "vcan");
    EXPECT_FALSE(info.hasBitTiming);
    EXPECT_FALSE(info.hasCounters);
    EXPECT_FALSE(info.up);
}

TEST(ParseCanLinkMessage, RefusesWhatIsNoCanLinkOrDoesNotFit) {
    const LinkMessage can = CanLink(CAN_STATE_ERROR_ACTIVE, 0, false, true);
    CanInterfaceInfo info;
    // The header's length is now one byte more than the size given.
    EXPECT_FALSE(ParseCanLinkMessage(can.Data(), can.Size() - 1, &info)) << "longer than the buffer";
    EXPECT_FALSE(ParseCanLinkMessage(can.Data(), sizeof(nlmsghdr) - 1, &info)) << "no whole header";
    EXPECT_FALSE(ParseCanLinkMessage(nullptr, can.Size(), &info));
    LinkMessage ether(RTM_NEWLINK, ARPHRD_ETHER, IFF_UP);
    ether.Text(IFLA_IFNAME, "eth0");
    EXPECT_FALSE(ParseCanLinkMessage(ether.Data(), ether.Size(), &info)) << "not a CAN interface";
    // The link type is right here; the message type alone makes it refused.
    LinkMessage gone(RTM_DELLINK, ARPHRD_CAN, 0);
    EXPECT_FALSE(ParseCanLinkMessage(gone.Data(), gone.Size(), &info)) << "not a link report";
}

TEST(ParseCanLinkMessage, ShortAttributesAndLongNamesStayWithinTheirFields) {
    LinkMessage m(RTM_NEWLINK, ARPHRD_CAN, IFF_UP);
    m.Text(IFLA_IFNAME, "a_name_longer_than_sixteen");
    m.Open(IFLA_LINKINFO).Text(IFLA_INFO_KIND, "can").Open(IFLA_INFO_DATA);
    // Two bytes where both attributes need four. The padding behind them is zero, so on a
    // little-endian machine a parser that ignored rta_len would read a restart delay of 9 instead
    // of leaving 0.
    const uint16_t half = 9;
    m.Value(IFLA_CAN_BERR_COUNTER, half).Value(IFLA_CAN_RESTART_MS, half);
    m.Close().Close();
    CanInterfaceInfo info;
    ASSERT_TRUE(ParseCanLinkMessage(m.Data(), m.Size(), &info));
    // The 26-character name is cut so that the last byte of the field remains for the NUL.
    EXPECT_EQ(std::strlen(info.name), sizeof info.name - 1);
    EXPECT_FALSE(info.hasCounters) << "a counter attribute shorter than its two counters";
    EXPECT_EQ(info.restartMs, 0u);
}

// Text attributes that come more than once, with or without their NUL: the
// last one wins whole, nothing of an earlier, longer one stays behind.
struct RepeatedTextRow {
    const char* what;
    std::vector<std::string> names;   // IFLA_IFNAME payloads, in order, as sent
    std::vector<std::string> kinds;   // IFLA_INFO_KIND payloads, one link-info nest each
    const char* name;
    const char* kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description in place of
// its raw bytes.
void PrintTo(const RepeatedTextRow& row, std::ostream* out) { *out << row.what; }

class ParseRepeatedText : public ::testing::TestWithParam<RepeatedTextRow> {};

TEST_P(ParseRepeatedText, TheLastAttributeWins) {
    const RepeatedTextRow& row = GetParam();
    LinkMessage m(RTM_NEWLINK, ARPHRD_CAN, IFF_UP);
    // Add is used instead of Text, so a NUL is sent just where the row's payload contains one.
    for (const std::string& name : row.names) m.Add(IFLA_IFNAME, name.data(), name.size());
    for (const std::string& kind : row.kinds) m.Open(IFLA_LINKINFO).Add(IFLA_INFO_KIND, kind.data(), kind.size()).Close();
    CanInterfaceInfo info;
    ASSERT_TRUE(ParseCanLinkMessage(m.Data(), m.Size(), &info)) << row.what;
    EXPECT_STREQ(info.name, row.name) << row.what;
    EXPECT_STREQ(info.kind, row.kind) << row.what;
    // No bit timing attribute is in these messages, so the flag has to follow from the kind that
    // won.
    EXPECT_EQ(info.hasBitTiming, std::string(row.kind) == "can") << row.what;
}

// Overwriting without ending the text would show: "can" over "vxcan" would leave "canan", and
// "can0" over "vcan10" would leave "can010". Payloads holding a NUL are built with an explicit
// length, as std::string would otherwise stop at the first one.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseRepeatedText,
    ::testing::Values(
        RepeatedTextRow{"kinds without NUL", {"can0"}, {"vcan", "can"}, "can0", "can"},
        RepeatedTextRow{"names without NUL", {"vcan10", "can0"}, {"can"}, "can0", "can"},
        RepeatedTextRow{"a shorter kind after a longer", {"x"}, {std::string("vxcan\0", 6), "can"}, "x", "can"},
        RepeatedTextRow{"an empty last kind", {"x"}, {"vcan", ""}, "x", ""},
        RepeatedTextRow{"terminated texts", {std::string("longname0\0", 10), std::string("ab\0", 3)},
                        {std::string("vcan\0", 5), std::string("can\0", 4)}, "ab", "can"},
        RepeatedTextRow{"a NUL inside", {std::string("ab\0cdefgh", 8)}, {std::string("can\0xyz", 7)}, "ab", "can"},
        RepeatedTextRow{"an over-long name, then a short one", {std::string(40, 'n'), "c"}, {"can"}, "c", "can"}));

}  // namespace
}  // namespace qbx::os
