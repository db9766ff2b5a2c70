#include "host/socketcan_interface.h"

#include <cstdio>

#include "platform/can_socket.h"

namespace qbx::host {

namespace {

using board::StartResult;

// Room in the socket shows as writability; room in the interface's queue does
// not, so each wait also pauses a moment (at 1 Mbit/s a queue of 10 frames
// drains in about a millisecond).
constexpr uint32_t kSendPauseMs = 1;

// The command that gives the interface the asked rate and mode.
std::string IpLinkCommand(const std::string& name, const RateSetting& rate, bool listenOnly, uint32_t dataBitRate) {
    char fd[48] = "";
    if (dataBitRate != 0) std::snprintf(fd, sizeof fd, " dbitrate %u fd on", dataBitRate);
    char text[360];
    std::snprintf(text, sizeof text,
                  "ip link set %s down && ip link set %s type can bitrate %u sample-point 0.%03u%s "
                  "listen-only %s && ip link set %s up",
                  name.c_str(), name.c_str(), rate.bitRate, rate.samplePoint, fd,
                  listenOnly ? "on" : "off", name.c_str());
    return text;
}

// The interface runs the asked FD data phase (or none was asked).
bool DataPhaseAsAsked(const os::CanInterfaceInfo& info, uint32_t dataBitRate) {
    return dataBitRate == 0 || (info.fdMode && RatesMatch(dataBitRate, info.dataBitRate));
}

std::string RateProblem(const std::string& name, uint32_t running, uint32_t asked) {
    char text[160];
    std::snprintf(text, sizeof text, "%s runs at %u bit/s, %u bit/s asked", name.c_str(), running, asked);
    return text;
}

JoinOutcome Outcome(StartResult result, bool listenOnly, std::string problem = "") {
    JoinOutcome outcome;
    outcome.result = result;
    outcome.listenOnly = listenOnly;
    outcome.problem = std::move(problem);
    return outcome;
}

// A start from bus-off completes the recovery: the kernel's controller is
// restarted unless it restarts itself (restart-ms). A restart the kernel
// refuses because the controller left bus-off meanwhile is no failure.
JoinOutcome RecoverFromBusOff(const std::string& name, const os::CanInterfaceInfo& info, bool listenOnly) {
    if (RecoveryFor(info.busOff, info.restartMs) != BusOffRecovery::kRestartNow) {
        return Outcome(StartResult::kStarted, listenOnly);
    }
    const os::CanConfigStatus restarted = os::RestartCanInterface(name.c_str());
    if (restarted == os::CanConfigStatus::kDone) return Outcome(StartResult::kStarted, listenOnly);
    os::CanInterfaceInfo now;
    if (restarted == os::CanConfigStatus::kFailed && os::FindCanInterface(name.c_str(), &now) && !now.busOff) {
        return Outcome(StartResult::kStarted, listenOnly);
    }
    return Outcome(StartResult::kFailed, listenOnly,
                   name + " is bus-off; run as root: ip link set " + name + " type can restart");
}

// The socket as the send rule's port.
struct SocketPort {
    QBXHandle socket;
    const CanFrame& frame;

    SendAttempt TrySend() {
        switch (os::CanSocketSend(socket, frame)) {
        case os::CanSendStatus::kSent: return SendAttempt::kSent;
        case os::CanSendStatus::kQueueFull: return SendAttempt::kQueueFull;
        case os::CanSendStatus::kFailed: break;
        }
        return SendAttempt::kFailed;
    }
    uint32_t NowMs() const { return os::TickCount(); }
    void WaitForRoom(uint32_t ms) {
        os::CanSocketWaitWritable(socket, ms);
        os::Sleep(kSendPauseMs);
    }
};

}  // namespace

JoinOutcome JoinCanInterface(const std::string& name, const JoinRequest& request) {
    os::CanInterfaceInfo info;
    if (!os::FindCanInterface(name.c_str(), &info)) {
        return Outcome(StartResult::kFailed, request.listenOnly, "no CAN interface " + name);
    }
    const bool listenOnly = request.modeAsked ? request.listenOnly : info.hasBitTiming && info.listenOnly;
    if (!info.hasBitTiming) {
        // No bit timing and no control modes: any rate; listen-only is kept
        // by the sender alone.
        if (!info.up && os::BringCanInterfaceUp(name.c_str()) != os::CanConfigStatus::kDone) {
            return Outcome(StartResult::kInterfaceDown, listenOnly,
                           name + " is down; run as root: ip link set " + name + " up");
        }
        return Outcome(StartResult::kStarted, listenOnly);
    }
    if (request.interfaceRate) {
        if (info.up) return RecoverFromBusOff(name, info, listenOnly);
        return Outcome(StartResult::kInterfaceDown, listenOnly,
                       name + " is down; run as root: ip link set " + name + " type can bitrate RATE && ip link set " +
                           name + " up");
    }
    const RateSetting& rate = request.rate;
    if (info.up && RatesMatch(rate.bitRate, info.bitRate) && info.listenOnly == listenOnly &&
        DataPhaseAsAsked(info, request.dataBitRate)) {
        return RecoverFromBusOff(name, info, listenOnly);
    }
    const os::CanConfigStatus configured =
        os::ConfigureCanInterface(name.c_str(), rate.bitRate, rate.samplePoint, listenOnly, request.dataBitRate);
    if (configured == os::CanConfigStatus::kDone) return Outcome(StartResult::kStarted, listenOnly);
    const std::string command = IpLinkCommand(name, rate, listenOnly, request.dataBitRate);
    if (!info.up) {
        return Outcome(StartResult::kInterfaceDown, listenOnly,
                       name + " is down and may not be configured here; run as root: " + command);
    }
    return Outcome(StartResult::kRateMismatch, listenOnly,
                   RateProblem(name, info.bitRate, rate.bitRate) +
                       (info.listenOnly != listenOnly ? " (listen-only differs)" : "") +
                       (!DataPhaseAsAsked(info, request.dataBitRate) ? " (the FD data bit rate differs)" : "") +
                       "; run as root: " + command);
}

board::SendResult SendOnCanSocket(QBXHandle socket, const CanFrame& frame, const SendRetryBound& bound) {
    SocketPort port{socket, frame};
    return SendWithinBound(port, bound);
}

}  // namespace qbx::host
