#ifndef QBX_EMULATION_INSTALLED_UDP_DATAGRAM_H
#define QBX_EMULATION_INSTALLED_UDP_DATAGRAM_H

// The datagrams of python-can's udp_multicast interface: one CAN frame per
// UDP datagram, a msgpack map of these keys (python-can writes all of them;
// the decoder needs the frame's own and takes the others when present):
//
//   timestamp               float (seconds of the calendar clock)   optional
//   arbitration_id          unsigned int (11 or 29 bits)            needed
//   is_extended_id          bool                                    needed
//   is_remote_frame         bool                                    needed
//   is_error_frame          bool                                    needed
//   channel                 nil, string or int                      optional
//   dlc                     unsigned int, 0..8                      needed
//   data                    bin of dlc bytes (none for remote)      needed
//   is_fd                   bool                                    optional
//   bitrate_switch          bool                                    optional
//   error_state_indicator   bool                                    optional
//
// A datagram that breaks a rule (not msgpack, not one map, a key twice, a
// key not listed, a type other than listed, dlc above 8, an id beyond its
// format, data not matching dlc, anything after the map, more than
// kMaxDatagramBytes) is bad. A CAN FD frame (is_fd true) is well-formed but
// not a frame the library carries: it is reported apart. Frames carry no bit
// rate: the format has none.
//
// Error frames are python-can's form of SocketCAN's (is_error_frame, the
// error classes in arbitration_id, dlc 8, the details in data;
// host/socketcan_layout.h): a bus error as SocketCAN's SJA1000 driver reports
// one, the protocol-violation and bus-error classes with the violation's type,
// direction and location in data[2] and data[3] (ErrorFrameOf). An error frame
// read is one bus error: the one its protocol bytes name, else a receiver's
// error of no particular kind (EccOfErrorFrame).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "boards/can_controller.h"

namespace qbx::emu::udp {

constexpr uint16_t kPort = 43113;
constexpr char kGroupIpv6[] = "ff15:7079:7468:6f6e:6465:6d6f:6d63:6173";
constexpr char kGroupIpv4[] = "239.74.163.2";
constexpr int kHopLimit = 1;
constexpr size_t kMaxDatagramBytes = 1024;

constexpr char kKeyTimestamp[] = "timestamp";
constexpr char kKeyArbitrationId[] = "arbitration_id";
constexpr char kKeyExtended[] = "is_extended_id";
constexpr char kKeyRemote[] = "is_remote_frame";
constexpr char kKeyError[] = "is_error_frame";
constexpr char kKeyChannel[] = "channel";
constexpr char kKeyDlc[] = "dlc";
constexpr char kKeyData[] = "data";
constexpr char kKeyFd[] = "is_fd";
constexpr char kKeyBitrateSwitch[] = "bitrate_switch";
constexpr char kKeyErrorStateIndicator[] = "error_state_indicator";

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;

enum class Decoded { kFrame, kFdFrame, kBad };

struct DecodedFrame {
    board::CanFrame frame;   // frame.error set for an error frame
    double timestamp = 0;    // 0 when the datagram has none
};

// The datagram of one frame, as python-can writes it (channel nil).
std::vector<uint8_t> Encode(const board::CanFrame& frame, double timestamp);
// The same into `out` without allocating: its length (never above
// kMaxEncodedBytes), 0 when `capacity` is too small.
constexpr size_t kMaxEncodedBytes = 192;
size_t EncodeTo(const board::CanFrame& frame, double timestamp, uint8_t* out, size_t capacity);
// Reads one datagram; `out` is written only for kFrame.
Decoded Decode(const uint8_t* bytes, size_t size, DecodedFrame* out);

// Decode for a stream of datagrams on one thread: the memory the reader
// needs is kept from one datagram to the next.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    Decoded Decode(const uint8_t* bytes, size_t size, DecodedFrame* out);

private:
    struct Zone;
    const std::unique_ptr<Zone> zone_;
};

// The error frame of one bus error (an SJA1000 ecc value), and the ecc value
// of a received error frame.
board::CanFrame ErrorFrameOf(uint8_t ecc);
uint8_t EccOfErrorFrame(const board::CanFrame& frame);

}  // namespace qbx::emu::udp

#endif
