/*
 * Wires a board, a virtual bus and a signal counter together so that a test can play the driver's
 * part through direct calls. The request helpers all end in Control, which passes a buffer to the
 * board's OnControl; Send and Command wrap one 32-byte record, while PendingBytes and Read decode
 * what the board wrote back. A test that needs traffic calls BusOn first, and one that needs
 * signals calls Register first, or its count stays at zero.
 */
#ifndef QBX_TESTS_EMULATION_PCAN_BOARD_FIXTURE_H
#define QBX_TESTS_EMULATION_PCAN_BOARD_FIXTURE_H

// A board on its own bus, opened, with its event signals counted instead of
// sent, and small helpers that build the driver's buffers byte by byte.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "pcan_board.h"
#include "support/deadline.h"
#include "support/frames.h"
#include "test_node.h"

namespace qbx::emu::testing {

using namespace std::chrono_literals;
using qbx::test::kDeadline;
// Bit timing value that BusOn sends high byte first. Nodes exchange frames only when their values
// agree.
constexpr uint16_t k500k = 0x1C00;
constexpr QBXHandle kEvent = 0x1234;

using Buffer = std::vector<uint8_t>;

// Stands in for the event. The hook can run on a board or bus thread while the test reads the
// count, so both fields are guarded by the mutex.
class SignalCounter {
public:
    static bool Hook(void* context, QBXHandle handle) {
        auto* self = static_cast<SignalCounter*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->count_;
            self->last_ = handle;
        }
        // Notifies after the lock is released, so a woken waiter does not block on it at once.
        self->changed_.notify_all();
        return true;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    QBXHandle Last() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    // Returns false if the deadline passes first. The count is compared with >=, so signals that
    // came before the call also satisfy it.
    bool WaitFor(size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t count_ = 0;
    QBXHandle last_ = 0;
};

using qbx::test::MakeRecord;

inline Buffer Header(size_t size, uint32_t count) {
    Buffer b(size, 0);
    // Buffers shorter than the header stay all zero, which lets tests build undersized requests
    // without writing past the end.
    if (size >= pcan::kIoctlHeaderSize) {
        qbx::StoreLE32(b.data() + pcan::kOffIoctlCount, count);
    }
    return b;
}

// A frame of `dlc` bytes with all eight data bytes set: byte i = fill x (i + 1).
inline CanFrame PatternFrame(uint32_t id, uint8_t dlc, bool ext = false, uint8_t fill = 0x11) {
    std::vector<uint8_t> data(8);
    for (unsigned i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(fill * (i + 1));
    }
    return qbx::test::MakeFrame(id, data, ext, false, dlc);
}

class PcanBoardTest : public ::testing::Test {
protected:
    explicit PcanBoardTest(PcanBoardConfig config = {})
        : board("mpcan_test", bus, config) {
        // The hook is in place before the board opens, so that no signal can bypass the counter.
        board.SetSignalHook(&SignalCounter::Hook, &signals);
        board.OnOpen();
    }

    bool Control(uint32_t code, Buffer& buffer, uint32_t* returned = nullptr) {
        uint32_t dummy = 0;
        return board.OnControl(code, buffer.data(), uint32_t(buffer.size()),
                               returned ? returned : &dummy);
    }
    // Sends one record in a 648-byte buffer; the reply comes back into it.
    bool Send(PcanRecord& record, uint32_t* returned = nullptr) {
        Buffer b = Header(pcan::kSendBufferSize, 1);
        std::copy(record.begin(), record.end(), b.begin() + pcan::kOffIoctlPayload);
        bool ok = Control(pcan::kIoctlSendRecord, b, returned);
        // Copies the reply over the caller's record even when the request failed; a caller that
        // needs the original must keep a copy.
        std::copy(b.begin() + pcan::kOffIoctlPayload,
                  b.begin() + pcan::kOffIoctlPayload + pcan::kRecordSize, record.begin());
        return ok;
    }
    bool Command(std::initializer_list<uint8_t> head) {
        PcanRecord r = MakeRecord(head);
        return Send(r);
    }
    uint32_t PendingBytes() {
        Buffer b = Header(pcan::kPendingBufferSize, 0);
        // EXPECT is used because ASSERT returns no value and works only in void functions such as
        // BusOn.
        EXPECT_TRUE(Control(pcan::kIoctlPending, b));
        return qbx::LoadLE32(b.data() + pcan::kOffIoctlCount);
    }
    std::vector<PcanRecord> Read(uint32_t count, size_t size = pcan::kReadBufferSize) {
        Buffer b = Header(size, count);
        uint32_t returned = 0;
        EXPECT_TRUE(Control(pcan::kIoctlReadRecords, b, &returned));
        std::vector<PcanRecord> out((returned - pcan::kIoctlHeaderSize) / pcan::kRecordSize);
        for (size_t i = 0; i < out.size(); ++i) {
            auto from = b.begin() + pcan::kOffIoctlPayload + i * pcan::kRecordSize;
            std::copy(from, from + pcan::kRecordSize, out[i].begin());
        }
        return out;
    }
    std::vector<PcanRecord> ReadAll() { return Read(pcan::kMaxRecordsPerRead); }
    void BusOn(uint16_t macro = k500k) {
        ASSERT_TRUE(Command({pcan::kKindCommand, pcan::kCmdBitTiming, 0, uint8_t(macro >> 8),
                             uint8_t(macro)}));
        ASSERT_TRUE(Command({pcan::kKindCommand, pcan::kCmdStart, 0}));
    }
    bool Register(QBXHandle handle = kEvent) {
        Buffer b = Header(pcan::kRegisterBufferSize, 1);
        qbx::StoreLE32(b.data() + pcan::kOffIoctlPayload, handle);
        return Control(pcan::kIoctlRegisterEvent, b);
    }

    // Order matters: the board is built from the bus, and it is destroyed before the counter its
    // hook points to.
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>("board-bus");
    SignalCounter signals;
    PcanBoard board;
};

}  // namespace qbx::emu::testing

#endif
