// python-can's udp_multicast datagrams: byte for byte as python-can writes
// them, and every bad form counted as bad, never as a frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "installed/udp_datagram.h"

namespace qbx::emu::udp {
namespace {

// Checks the codec for CAN frames carried in msgpack datagrams against one fixed sample. FromHex
// turns the sample's hex text into bytes: Encode has to produce exactly those bytes, and Decode
// has to read the same frame back out of them. Patched derives many of the malformed datagrams
// from the same sample by swapping one piece, and the parameterized test runs them through Decode.
// Changing the sample therefore affects the encoding test, the decoding test and the patterns that
// Patched looks for. The error frame test and the round trips build their own frames and do not
// depend on it.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Two digits make one byte, so "2a" gives 0x2A. Testing i + 1 rather than size() - 1 keeps an
    // empty string from wrapping around, and an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// python-can 4.1: pack_message(Message(timestamp=1.5, arbitration_id=0x123,
// data=[0x11, 0x22, 0x33], is_extended_id=False)).
const std::string kPythonCanFrame =
    "8ba974696d657374616d70cb3ff8000000000000ae6172626974726174696f6e5f6964cd0123ae69735f657874656e6465645f6964c2"
    "af69735f72656d6f74655f6672616d65c2ae69735f6572726f725f6672616d65c2a76368616e6e656cc0a3646c6303a464617461c403"
    "112233a569735f6664c2ae626974726174655f737769746368c2b56572726f725f73746174655f696e64696361746f72c2";

TEST(UdpDatagram, EncodesAFrameAsPythonCanDoes) {
    CanFrame frame;
    frame.id = 0x123;
    frame.dlc = 3;
    frame.data[0] = 0x11, frame.data[1] = 0x22, frame.data[2] = 0x33;
    // The time is a parameter of its own, not part of the frame; 1.5 is the cb3ff8000000000000 in
    // the sample, a big-endian double.
    EXPECT_EQ(Encode(frame, 1.5), FromHex(kPythonCanFrame));
}

// Bus errors as SocketCAN's SJA1000 driver writes them: classes 0x088, the
// violation's type with 0x80 for one while transmitting in data[2], the
// location in data[3]; and back.
TEST(UdpDatagram, BusErrorsAreSocketCanErrorFramesBothWays) {
    namespace sja = board::sja1000;
    struct Case {
        uint8_t ecc;
        uint8_t type;
        uint8_t location;
    };
    // The second case has no receiving bit, so type 0x01 gains 0x80 and becomes 0x81. The third
    // has that bit, so its type stays 0x02. Location 0x19 or 0x03 passes through unchanged.
    const Case cases[] = {{sja::kEccForeignRate, 0x04, 0x02},
                          {uint8_t(sja::kEccBitError | 0x19), 0x81, 0x19},
                          {uint8_t(sja::kEccFormError | sja::kEccReceiving | 0x03), 0x02, 0x03},
                          {uint8_t(sja::kEccOtherError | sja::kEccReceiving), 0x00, 0x00}};
    for (const Case& c : cases) {
        const board::CanFrame frame = ErrorFrameOf(c.ecc);
        EXPECT_TRUE(frame.error);
        EXPECT_EQ(frame.id, 0x088u);
        EXPECT_FALSE(frame.ext);
        EXPECT_EQ(frame.dlc, 8);
        EXPECT_EQ(frame.data[2], c.type) << int(c.ecc);
        EXPECT_EQ(frame.data[3], c.location) << int(c.ecc);
        EXPECT_EQ(EccOfErrorFrame(frame), c.ecc);
    }
    board::CanFrame other;   // another class (a controller problem): a receiver's error of no kind
    other.error = true;
    other.id = 0x004;
    other.dlc = 8;
    EXPECT_EQ(EccOfErrorFrame(other), uint8_t(sja::kEccOtherError | sja::kEccReceiving));
}

TEST(UdpDatagram, DecodesPythonCansFrame) {
    const std::vector<uint8_t> bytes = FromHex(kPythonCanFrame);
    DecodedFrame out;
    ASSERT_EQ(Decode(bytes.data(), bytes.size(), &out), Decoded::kFrame);
    EXPECT_EQ(out.frame.id, 0x123u);
    EXPECT_FALSE(out.frame.ext);
    EXPECT_FALSE(out.frame.rtr);
    EXPECT_FALSE(out.frame.error);
    EXPECT_EQ(out.frame.dlc, 3);
    EXPECT_EQ(out.frame.data[2], 0x33);
    // Exact comparison holds because a double represents 1.5 without rounding.
    EXPECT_EQ(out.timestamp, 1.5);
}

// Every kind of frame survives its own encoding.
TEST(UdpDatagram, RoundTripsEveryFrameForm) {
    for (const bool ext : {false, true}) {
        for (const bool rtr : {false, true}) {
            for (uint8_t dlc = 0; dlc <= 8; ++dlc) {
                CanFrame frame;
                // The highest id of each form tests the upper limit that Decode still has to
                // accept.
                frame.id = ext ? kMaxExtendedId : kMaxStandardId;
                frame.ext = ext;
                frame.rtr = rtr;
                frame.dlc = dlc;
                // A remote frame carries no data, so its bytes stay untouched while its dlc still
                // runs from 0 to 8. For a data frame, dlc 3 gives A0 A1 A2.
                for (unsigned i = 0; i < dlc && !rtr; ++i) frame.data[i] = uint8_t(0xA0 + i);
                const std::vector<uint8_t> bytes = Encode(frame, 2.25);
                DecodedFrame out;
                ASSERT_EQ(Decode(bytes.data(), bytes.size(), &out), Decoded::kFrame) << int(dlc);
                EXPECT_EQ(out.frame, frame) << "ext " << ext << " rtr " << rtr << " dlc " << int(dlc);
            }
        }
    }
}

// The python frame with one value's bytes replaced (offsets in the sample).
std::vector<uint8_t> Patched(const std::string& from, const std::string& to) {
    // Only the first match is replaced and no count is adjusted. The leading 8b declares 11 map
    // entries, so a patch meant to break one thing has to put one whole pair in place of another.
    std::string hex = kPythonCanFrame;
    const size_t at = hex.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    hex.replace(at, from.size(), to);
    return FromHex(hex);
}

// The expected result is part of each case because a CAN FD frame is reported as kFdFrame, apart
// from the malformed kBad ones.
struct BadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    Decoded expected;
};

class BadDatagram : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDatagram, IsNoFrame) {
    const BadCase& c = GetParam();
    DecodedFrame out;
    // A marker id, so that the last check shows whether Decode wrote to its output before refusing
    // the datagram.
    out.frame.id = 0x55;
    EXPECT_EQ(Decode(c.bytes.data(), c.bytes.size(), &out), c.expected) << c.what;
    EXPECT_EQ(out.frame.id, 0x55u) << "left as it was";
}

const std::string kDlc3 = "a3646c6303";          // "dlc": 3
const std::string kData3 = "a464617461c403112233";   // "data": bin 3
const std::string kIdValue = "cd0123";           // 0x123
const std::string kFdFalse = "a569735f6664c2";   // "is_fd": false

// Each patch leaves the rest valid, so one rule decides. The dlc 9 case also supplies nine data
// bytes, otherwise the length mismatch alone would refuse it. The repeated key replaces is_fd with
// a second dlc of the same value, which keeps 11 entries. Cutting at 60 digits leaves 30 bytes and
// ends inside the key arbitration_id. The huge sizes declare 4294967295 entries or bytes with
// almost nothing behind them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDatagram,
    ::testing::Values(
        BadCase{"empty", {}, Decoded::kBad},
        BadCase{"not msgpack", FromHex("c1"), Decoded::kBad},
        BadCase{"cut short", FromHex(kPythonCanFrame.substr(0, 60)), Decoded::kBad},
        BadCase{"an array", FromHex("9101"), Decoded::kBad},
        BadCase{"a number", FromHex("2a"), Decoded::kBad},
        BadCase{"two objects", FromHex(kPythonCanFrame + "c0"), Decoded::kBad},
        BadCase{"an empty map", FromHex("80"), Decoded::kBad},
        BadCase{"dlc 9", Patched(kDlc3 + kData3, "a3646c6309a464617461c409112233445566778899"), Decoded::kBad},
        BadCase{"dlc and data differ", Patched(kDlc3, "a3646c6302"), Decoded::kBad},
        BadCase{"standard id above 0x7FF", Patched(kIdValue, "cd0800"), Decoded::kBad},
        BadCase{"negative id", Patched(kIdValue, "ff"), Decoded::kBad},
        BadCase{"id as a string", Patched(kIdValue, "a131"), Decoded::kBad},
        BadCase{"data as a string", Patched("c403112233", "a3112233"), Decoded::kBad},
        BadCase{"an unknown key", Patched(kFdFalse, "a569735f6678c2"), Decoded::kBad},
        BadCase{"a key as a number", Patched(kFdFalse, "01c2"), Decoded::kBad},
        BadCase{"a key twice", Patched(kFdFalse, "a3646c6303"), Decoded::kBad},
        BadCase{"a bool as a number", Patched(kFdFalse, "a569735f666401"), Decoded::kBad},
        BadCase{"a map with a huge declared size", FromHex("dfffffffff"), Decoded::kBad},
        BadCase{"bin with a huge declared size", Patched("c403112233", "c6ffffffff112233"), Decoded::kBad},
        BadCase{"oversized", std::vector<uint8_t>(kMaxDatagramBytes + 1, 0xc0), Decoded::kBad},
        BadCase{"a CAN FD frame", Patched(kFdFalse, "a569735f6664c3"), Decoded::kFdFrame}));

TEST(UdpDatagram, AnExtendedIdNeedsItsFlag) {
    CanFrame frame;
    // One above the standard maximum of 0x7FF, so it is valid only because ext is set; the bad
    // cases refuse the same id without the flag.
    frame.id = 0x800;
    frame.ext = true;
    std::vector<uint8_t> bytes = Encode(frame, 0);
    DecodedFrame out;
    EXPECT_EQ(Decode(bytes.data(), bytes.size(), &out), Decoded::kFrame);
    frame.id = kMaxExtendedId + 1;
    bytes = Encode(frame, 0);
    EXPECT_EQ(Decode(bytes.data(), bytes.size(), &out), Decoded::kBad);
}

}  // namespace
}  // namespace qbx::emu::udp
