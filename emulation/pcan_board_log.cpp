// The PeliCAN view of the board's request log and fault injection: log entries
// read as PeliCAN buffers, and faults matched by record kind and command.

#include <algorithm>

#include "pcan_board.h"

namespace qbx::emu {

uint32_t PcanLogEntry::Count() const {
    return length >= pcan::kIoctlHeaderSize ? qbx::LoadLE32(bytes.data() + pcan::kOffIoctlCount)
                                            : 0;
}

// Tests the length of the request as it came, which the log keeps even when it stores fewer bytes.
bool PcanLogEntry::HasRecord() const {
    return length >= kStoredBytes;
}

// Copies the first record only. Bytes a short request did not bring read as zero, so ask
// HasRecord() first to tell them from real zeros.
PcanRecord PcanLogEntry::Record() const {
    PcanRecord r{};
    std::copy(bytes.begin() + pcan::kOffIoctlPayload, bytes.begin() + kStoredBytes, r.begin());
    return r;
}

bool PcanLogEntry::IsCommand(uint8_t command) const {
    return code == pcan::kIoctlSendRecord && HasRecord() &&
           bytes[pcan::kOffIoctlPayload + pcan::kOffKind] == pcan::kKindCommand &&
           bytes[pcan::kOffIoctlPayload + pcan::kOffCommand] == command;
}

// Code 0 and a negative kind or command leave that part open. A command given alone compares just
// its byte, whatever the record's kind; set both to hold the match to command records.
RequestMatch PcanRequestMatch::AsRequestMatch() const {
    RequestMatch match;
    if (code != 0) {
        match.code = code;
    }
    // Without a predicate the code alone decides, so requests too short for a record match as
    // well.
    if (kind < 0 && command < 0) {
        return match;
    }
    // Copied so that the predicate does not point into this object: RefuseRequest takes its match
    // by value, and that copy is gone once it returns.
    const int wantKind = kind;
    const int wantCommand = command;
    match.predicate = [wantKind, wantCommand](uint32_t, const uint8_t* in, uint32_t length) {
        if (!in || length < PcanLogEntry::kStoredBytes) {
            return false;   // no whole record to match
        }
        const uint8_t* record = in + pcan::kOffIoctlPayload;
        return (wantKind < 0 || record[pcan::kOffKind] == wantKind) &&
               (wantCommand < 0 || record[pcan::kOffCommand] == wantCommand);
    };
    return match;
}

std::vector<PcanLogEntry> PcanBoard::Log() const {
    std::vector<PcanLogEntry> out;
    for (const RequestLogEntry& e : faults_.Log()) {
        out.emplace_back(e);
    }
    return out;
}

// Leaves out refused requests, and records whose log entry has already given way to newer ones.
std::vector<PcanRecord> PcanBoard::RecordsSent() const {
    std::vector<PcanRecord> out;
    for (const PcanLogEntry& e : Log()) {
        if (e.code == pcan::kIoctlSendRecord && e.HasRecord() && !e.refused) {
            out.push_back(e.Record());
        }
    }
    return out;
}

void PcanBoard::ClearLog() { faults_.ClearLog(); }

void PcanBoard::RefuseRequest(unsigned nth, PcanRequestMatch match) {
    faults_.RefuseRequest(nth, match.AsRequestMatch());
}

void PcanBoard::StopAnswering() { faults_.StopAnswering(); }
// A driver whose requests failed waits for a signal: records that wait give it.
void PcanBoard::ResumeAnswering() {
    // Answering comes back before the signal; a driver woken first could have its next request
    // fail again.
    faults_.ResumeAnswering();
    SignalIfRecordsWait();
}
void PcanBoard::SetRefuseOpen(bool refuse) { faults_.SetRefuseOpen(refuse); }
void PcanBoard::SetAnswerDelay(std::chrono::milliseconds delay) { faults_.SetAnswerDelay(delay); }

}  // namespace qbx::emu
