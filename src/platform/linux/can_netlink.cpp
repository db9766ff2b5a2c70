// The CAN interfaces over rtnetlink: listing them with link kind, state, bit
// timing and control mode, and setting bit rate and listen-only mode.
#include <linux/can/netlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/can_socket.h"

namespace qbx::os {

namespace {

// recv drops whatever part of a datagram does not fit, so this must hold the largest block of
// replies the kernel sends in one piece.
constexpr size_t kReceiveBuffer = 32768;
constexpr size_t kRequestBuffer = 512;

class NetlinkSocket {
public:
    // A failed socket call is not reported here: fd_ stays negative, and the first Send returns
    // false. Callers read replies only after a successful Send.
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by then perhaps another file's.
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    bool Send(nlmsghdr* message) {
        // Each request gets a fresh number, the first being 1. The kernel repeats it in its
        // replies, which is how ReadReplies tells them from those of an earlier request on the
        // same socket.
        message->nlmsg_seq = ++sequence_;
        // The port id left at zero addresses the kernel itself.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return fd_ >= 0 && ::sendto(fd_, message, message->nlmsg_len, 0,
                                    reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
                               ssize_t(message->nlmsg_len);
    }
    // One datagram of replies; <= 0 on failure.
    ssize_t Receive(std::vector<char>* buffer) {
        buffer->resize(kReceiveBuffer);
        ssize_t n;
        // A signal can interrupt recv before any data came; that is no failure, so the read starts
        // again.
        do {
            n = ::recv(fd_, buffer->data(), buffer->size(), 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    uint32_t Sequence() const { return sequence_; }

private:
    int fd_;
    uint32_t sequence_ = 0;
};

// Appends one attribute to `message` (room checked against kRequestBuffer).
rtattr* AddAttribute(nlmsghdr* message, unsigned short type, const void* data, size_t size) {
    // rta_len holds the unpadded length, while the message grows by the padded one. The three
    // letters of "can" give rta_len 4 + 3 = 7 and 8 more message bytes.
    const size_t length = RTA_LENGTH(size);
    if (NLMSG_ALIGN(message->nlmsg_len) + RTA_ALIGN(length) > kRequestBuffer) {
        return nullptr;
    }
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(message) +
                                                NLMSG_ALIGN(message->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(length);
    // Without data only the header is written. That is how a nest is opened: the attributes added
    // next become its content, and EndNest corrects its length.
    if (size > 0) std::memcpy(RTA_DATA(attribute), data, size);
    message->nlmsg_len = uint32_t(NLMSG_ALIGN(message->nlmsg_len) + RTA_ALIGN(length));
    return attribute;
}

// Closes a nest by stretching it from its own header to the present end of the message. It must
// run after the last inner attribute was added and before anything that belongs outside the nest.
void EndNest(nlmsghdr* message, rtattr* nest) {
    nest->rta_len = static_cast<unsigned short>(reinterpret_cast<char*>(message) +
                                                message->nlmsg_len - reinterpret_cast<char*>(nest));
}

// A text attribute into a fixed field: the field is cleared first (a shorter
// text leaves nothing of an earlier one), the text ends at its first NUL or
// with the payload, and is cut to leave room for the terminator.
template <size_t N>
void CopyText(const rtattr* attribute, char (&field)[N]) {
    std::memset(field, 0, N);
    const auto* text = static_cast<const char*>(RTA_DATA(attribute));
    // One byte of the field is kept back: with N = 16 and a payload of 20 bytes without NUL, 15
    // are copied and the last stays 0 from the memset.
    const size_t room = RTA_PAYLOAD(attribute) < N - 1 ? RTA_PAYLOAD(attribute) : N - 1;
    std::memcpy(field, text, strnlen(text, room));
}

// Fills `info` from the attributes nested in IFLA_INFO_DATA. Each is taken only when its payload
// is at least as long as the structure read from it, so a longer structure still works and a
// shorter one leaves the field at its default. RTA_NEXT also lowers `left`, and RTA_OK ends the
// walk at an attribute that would reach past the nest.
void ReadCanData(const rtattr* data, CanInterfaceInfo* info) {
    int left = int(RTA_PAYLOAD(data));
    for (const rtattr* a = static_cast<const rtattr*>(RTA_DATA(data)); RTA_OK(a, left);
         a = RTA_NEXT(a, left)) {
        if (a->rta_type == IFLA_CAN_BITTIMING && RTA_PAYLOAD(a) >= sizeof(can_bittiming)) {
            can_bittiming timing;
            std::memcpy(&timing, RTA_DATA(a), sizeof timing);
            info->bitRate = timing.bitrate;
            // The kernel counts the sample point in tenths of a percent: 875 means 87.5 %.
            info->samplePoint = timing.sample_point;
        } else if (a->rta_type == IFLA_CAN_DATA_BITTIMING && RTA_PAYLOAD(a) >= sizeof(can_bittiming)) {
            can_bittiming timing;
            std::memcpy(&timing, RTA_DATA(a), sizeof timing);
            info->dataBitRate = timing.bitrate;
        } else if (a->rta_type == IFLA_CAN_STATE && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
            uint32_t state;
            std::memcpy(&state, RTA_DATA(a), sizeof state);
            info->busOff = state == CAN_STATE_BUS_OFF;
        } else if (a->rta_type == IFLA_CAN_CTRLMODE && RTA_PAYLOAD(a) >= sizeof(can_ctrlmode)) {
            can_ctrlmode mode;
            std::memcpy(&mode, RTA_DATA(a), sizeof mode);
            info->listenOnly = (mode.flags & CAN_CTRLMODE_LISTENONLY) != 0;
            info->fdMode = (mode.flags & CAN_CTRLMODE_FD) != 0;
        } else if (a->rta_type == IFLA_CAN_RESTART_MS && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
            std::memcpy(&info->restartMs, RTA_DATA(a), sizeof info->restartMs);
        } else if (a->rta_type == IFLA_CAN_BERR_COUNTER && RTA_PAYLOAD(a) >= sizeof(can_berr_counter)) {
            can_berr_counter counters;
            std::memcpy(&counters, RTA_DATA(a), sizeof counters);
            // Tells counters that are really 0 from counters the driver did not report.
            info->hasCounters = true;
            info->txErrors = counters.txerr;
            info->rxErrors = counters.rxerr;
        }
    }
}

void ReadLinkInfo(const rtattr* linkInfo, CanInterfaceInfo* info) {
    int left = int(RTA_PAYLOAD(linkInfo));
    for (const rtattr* a = static_cast<const rtattr*>(RTA_DATA(linkInfo)); RTA_OK(a, left);
         a = RTA_NEXT(a, left)) {
        if (a->rta_type == IFLA_INFO_KIND) {
            CopyText(a, info->kind);
        } else if (a->rta_type == IFLA_INFO_DATA) {
            ReadCanData(a, info);
        }
    }
    // Decided after the loop, so the order of the attributes does not matter. A virtual interface
    // of kind "vcan" gets false here although its link type is CAN too.
    info->hasBitTiming = std::strcmp(info->kind, "can") == 0;
}

// A link message of a CAN interface into `info`; false for other links.
bool ReadLink(const nlmsghdr* message, CanInterfaceInfo* info) {
    // Checked before the cast below: the fixed link header must lie wholly inside the message.
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return false;
    }
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    // Links of other types return before `info` is reset, so the caller's structure stays as it
    // was.
    if (link->ifi_type != ARPHRD_CAN) {
        return false;
    }
    *info = CanInterfaceInfo{};
    info->index = link->ifi_index;
    info->up = (link->ifi_flags & IFF_UP) != 0;
    int left = int(IFLA_PAYLOAD(message));
    for (const rtattr* a = IFLA_RTA(link); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == IFLA_IFNAME) {
            CopyText(a, info->name);
        } else if (a->rta_type == IFLA_LINKINFO) {
            ReadLinkInfo(a, info);
        }
    }
    return true;
}

// Reads the replies of the last request until its end; each CAN link goes to
// `found`. Returns the request's error (0 for none), or -1 when reading failed.
template <class Found>
int ReadReplies(NetlinkSocket& socket, Found found) {
    std::vector<char> buffer;
    for (;;) {
        const ssize_t n = socket.Receive(&buffer);
        if (n <= 0) return -1;
        int left = int(n);
        for (auto* m = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(m, unsigned(left));
             m = NLMSG_NEXT(m, left)) {
            // A late reply to an earlier request must not end this one or add links to it.
            if (m->nlmsg_seq != socket.Sequence()) continue;
            // Ends a dump, which may span several datagrams; the outer loop keeps receiving until
            // it comes.
            if (m->nlmsg_type == NLMSG_DONE) return 0;
            if (m->nlmsg_type == NLMSG_ERROR) {
                if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return -1;
                // The kernel sends errors negated, and an acknowledgement is the same message with
                // error 0. A refusal for lack of rights arrives as -1 and is returned as 1
                // (EPERM), so it stays distinct from the -1 for a failed read.
                return -static_cast<const nlmsgerr*>(NLMSG_DATA(m))->error;
            }
            CanInterfaceInfo info;
            if (ReadLink(m, &info)) found(info);
        }
    }
}

// The link header follows the 16-byte message header directly, just where NLMSG_DATA looks for it.
struct LinkRequest {
    nlmsghdr header;
    ifinfomsg link;
};

// Sends one change and waits for its acknowledgement. Returns 0, the kernel's errno as a positive
// number, or -1 when sending or reading failed.
int ChangeLink(NetlinkSocket& socket, nlmsghdr* message) {
    if (!socket.Send(message)) return -1;
    return ReadReplies(socket, [](const CanInterfaceInfo&) {});
}

// One buffer per thread, so concurrent callers do not mix their requests. The next NewLinkRequest
// on the same thread overwrites it, so a request must be sent before another is begun.
alignas(nlmsghdr) thread_local char requestBuffer[kRequestBuffer];

nlmsghdr* NewLinkRequest(int index, unsigned flags, unsigned change) {
    // Also clears what an earlier request left, so the padding between attributes goes out as
    // zeros.
    std::memset(requestBuffer, 0, sizeof requestBuffer);
    auto* request = reinterpret_cast<LinkRequest*>(requestBuffer);
    request->header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request->header.nlmsg_type = RTM_NEWLINK;
    // The acknowledgement is what ends ReadReplies for a change; without it a successful request
    // would leave recv waiting.
    request->header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request->link.ifi_family = AF_UNSPEC;
    request->link.ifi_index = index;
    request->link.ifi_flags = flags;
    // `change` masks the flags the kernel may alter. SetUp passes IFF_UP in it, so taking a link
    // down touches no other flag; 0 for both leaves the link's flags alone.
    request->link.ifi_change = change;
    return &request->header;
}

int SetUp(NetlinkSocket& socket, int index, bool up) {
    return ChangeLink(socket, NewLinkRequest(index, up ? IFF_UP : 0, IFF_UP));
}

// Builds link info { kind, data { timing, mode } } in one message. Without a data rate the message
// grows from 32 to 96 bytes: the data nest starts at 44 and closes with length 52, the outer one
// starts at 32 and closes with 64.
int SetTiming(NetlinkSocket& socket, int index, uint32_t bitRate, uint32_t samplePoint,
              bool listenOnly, uint32_t dataBitRate) {
    nlmsghdr* message = NewLinkRequest(index, 0, 0);
    rtattr* linkInfo = AddAttribute(message, IFLA_LINKINFO, nullptr, 0);
    const char kind[] = "can";
    // The kind is sent without its terminating NUL, 3 bytes.
    AddAttribute(message, IFLA_INFO_KIND, kind, sizeof kind - 1);
    rtattr* data = AddAttribute(message, IFLA_INFO_DATA, nullptr, 0);
    // With the time quantum and segments left at zero, the kernel works them out from the bit rate
    // and sample point.
    can_bittiming timing{};
    timing.bitrate = bitRate;
    timing.sample_point = samplePoint;
    AddAttribute(message, IFLA_CAN_BITTIMING, &timing, sizeof timing);
    // The mask names the modes to change and the flags give their new values. Listen-only is in
    // the mask even when it is off, so that an earlier setting is cleared.
    can_ctrlmode mode{CAN_CTRLMODE_LISTENONLY, listenOnly ? CAN_CTRLMODE_LISTENONLY : 0u};
    if (dataBitRate != 0) {   // CAN FD: the data phase's rate, the kernel's sample point
        // This `data` hides the outer nest pointer inside the block only; EndNest below gets the
        // pointer again.
        can_bittiming data{};
        data.bitrate = dataBitRate;
        AddAttribute(message, IFLA_CAN_DATA_BITTIMING, &data, sizeof data);
        mode.mask |= CAN_CTRLMODE_FD;
        mode.flags |= CAN_CTRLMODE_FD;
    }
    if (!AddAttribute(message, IFLA_CAN_CTRLMODE, &mode, sizeof mode)) return -1;
    EndNest(message, data);
    EndNest(message, linkInfo);
    return ChangeLink(socket, message);
}

// Asks the controller to restart after bus-off. Timing, mode and link flags are not part of the
// request.
int Restart(NetlinkSocket& socket, int index) {
    nlmsghdr* message = NewLinkRequest(index, 0, 0);
    rtattr* linkInfo = AddAttribute(message, IFLA_LINKINFO, nullptr, 0);
    const char kind[] = "can";
    AddAttribute(message, IFLA_INFO_KIND, kind, sizeof kind - 1);
    rtattr* data = AddAttribute(message, IFLA_INFO_DATA, nullptr, 0);
    const uint32_t restart = 1;
    if (!AddAttribute(message, IFLA_CAN_RESTART, &restart, sizeof restart)) return -1;
    EndNest(message, data);
    EndNest(message, linkInfo);
    return ChangeLink(socket, message);
}

// Expects the results of ChangeLink: -1 equals neither errno and so becomes kFailed.
CanConfigStatus StatusOf(int error) {
    if (error == 0) return CanConfigStatus::kDone;
    return error == EPERM || error == EACCES ? CanConfigStatus::kNotPermitted : CanConfigStatus::kFailed;
}

}  // namespace

bool ParseCanLinkMessage(const void* message, size_t length, CanInterfaceInfo* out) {
    if (message == nullptr || out == nullptr || length < sizeof(nlmsghdr)) return false;
    const auto* header = static_cast<const nlmsghdr*>(message);
    // The attribute walks trust nlmsg_len as their limit, so it must not exceed the bytes really
    // given. Bytes after the message are ignored.
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length) return false;
    return ReadLink(header, out);
}

// Returns how many CAN interfaces exist, which may be more than `max`; only the first `max` by
// index are written. With `out` null it just counts. -1 means the request failed.
int ListCanInterfaces(CanInterfaceInfo* out, int max) {
    NetlinkSocket socket;
    struct {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.link.ifi_family = AF_UNSPEC;
    if (!socket.Send(&request.header)) return -1;
    std::vector<CanInterfaceInfo> found;
    if (ReadReplies(socket, [&found](const CanInterfaceInfo& info) { found.push_back(info); }) != 0) {
        return -1;
    }
    // The dump comes in index order; sort all the same, it is the contract.
    for (size_t i = 1; i < found.size(); ++i) {
        // Insertion sort: indexes 3, 5, 4 need one swap, and an ordered list costs one comparison
        // per element.
        for (size_t j = i; j > 0 && found[j - 1].index > found[j].index; --j) {
            std::swap(found[j - 1], found[j]);
        }
    }
    for (size_t i = 0; i < found.size() && out != nullptr && int(i) < max; ++i) out[i] = found[i];
    return int(found.size());
}

bool FindCanInterface(const char* name, CanInterfaceInfo* out) {
    if (name == nullptr || out == nullptr) return false;
    CanInterfaceInfo list[64];
    const int n = ListCanInterfaces(list, 64);
    // The count can exceed the 64 entries filled, hence the second limit; a failed listing gives
    // -1 and the loop does not run.
    for (int i = 0; i < n && i < 64; ++i) {
        if (std::strcmp(list[i].name, name) == 0) {
            *out = list[i];
            return true;
        }
    }
    return false;
}

// The interface is taken down first because the kernel refuses new bit timing while it is up. A
// failed step skips the rest, so an error from SetTiming leaves the interface down.
CanConfigStatus ConfigureCanInterface(const char* name, uint32_t bitRate, uint32_t samplePoint,
                                      bool listenOnly, uint32_t dataBitRate) {
    CanInterfaceInfo info;
    if (!FindCanInterface(name, &info)) return CanConfigStatus::kFailed;
    NetlinkSocket socket;
    int error = SetUp(socket, info.index, false);
    if (error == 0) error = SetTiming(socket, info.index, bitRate, samplePoint, listenOnly, dataBitRate);
    if (error == 0) error = SetUp(socket, info.index, true);
    if (error == 0) return CanConfigStatus::kDone;
    return error == EPERM || error == EACCES ? CanConfigStatus::kNotPermitted : CanConfigStatus::kFailed;
}

CanConfigStatus RestartCanInterface(const char* name) {
    CanInterfaceInfo info;
    if (!FindCanInterface(name, &info)) return CanConfigStatus::kFailed;
    NetlinkSocket socket;
    return StatusOf(Restart(socket, info.index));
}

// Sets only the up flag; bit rate and mode stay as configured before.
CanConfigStatus BringCanInterfaceUp(const char* name) {
    CanInterfaceInfo info;
    if (!FindCanInterface(name, &info)) return CanConfigStatus::kFailed;
    NetlinkSocket socket;
    const int error = SetUp(socket, info.index, true);
    if (error == 0) return CanConfigStatus::kDone;
    return error == EPERM || error == EACCES ? CanConfigStatus::kNotPermitted : CanConfigStatus::kFailed;
}

}  // namespace qbx::os
