// Messages and fast records from a board are outside input: random ones never
// crash the conversion, never give a frame longer than eight bytes, and give
// only the request types the message types define. The board stand-in's
// parsers take random commands the same way. Seeded, so a failure repeats;
// ASan checks the bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

void Randomise(std::mt19937& random, uint8_t* bytes, size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(byte(random));
}

TEST(MavixRobustness, RandomMessagesGiveOnlyDefinedRequests) {
    TestMavixDevice device("dpm_robustness");
    std::mt19937 random(11);
    const uint8_t types[] = {kTypeVersionText, kTypeStatusReply, kTypeFrameIn, kTypeErrorReport,
                             kTypeDetectionReport, 0x00, 0x30, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        Message m;
        Randomise(random, m.data(), m.size());
        m[kOffType] = types[round % 8];
        if (round % 3 == 0) StoreLE16(m.data() + kOffData, kStatusReplyTag);   // valid replies more often
        std::unique_ptr<CRequest> request(device.CreateRequest(m.data(), 1));
        switch (m[kOffType]) {
        case kTypeVersionText:
            ASSERT_NE(request, nullptr);
            ASSERT_EQ(request->subType, QBX_CONTROL_FIRMWARE_VERSION);
            ASSERT_NE(std::memchr(request->dataArea, 0, sizeof request->dataArea), nullptr) << "ended by a 0";
            break;
        case kTypeStatusReply:
            ASSERT_EQ(request != nullptr, LoadLE16(m.data() + kOffData) == kStatusReplyTag);
            if (request) {
                ASSERT_EQ(request->type, QBX_REQUEST_CONTROL);
            }
            break;
        case kTypeFrameIn:
            ASSERT_NE(request, nullptr);
            ASSERT_LE(static_cast<CCANRequest*>(request.get())->len, 8);
            ASSERT_EQ(static_cast<CCANRequest*>(request.get())->ext, 0);
            break;
        case kTypeErrorReport:
            ASSERT_NE(request, nullptr);
            ASSERT_EQ(request->type, QBX_REQUEST_ERROR);
            break;
        case kTypeDetectionReport:
            if (request) {
                ASSERT_EQ(request->type, QBX_REQUEST_AUTOBAUD);
            }
            break;
        default:
            ASSERT_EQ(request, nullptr);
        }
    }
}

TEST(MavixRobustness, RandomFastRecordsGiveFramesOfAtMostEightBytes) {
    TestMavixDevice device("dpm_robustness");
    std::mt19937 random(12);
    for (int round = 0; round < 20000; ++round) {
        Record r;
        Randomise(random, r.data(), r.size());
        std::unique_ptr<CRequest> request(device.CreateRequest(r.data(), 2));
        ASSERT_NE(request, nullptr);
        auto* frame = static_cast<CCANRequest*>(request.get());
        ASSERT_LE(frame->len, 8);
        ASSERT_LE(frame->id, frame->ext ? 0x1FFFFFFFu : 0x7FFu);
        for (size_t i = frame->len; i < sizeof frame->dataArea; ++i) ASSERT_EQ(frame->dataArea[i], 0);
    }
}

// Random messages written to the board: nothing crashes, and the board keeps
// answering afterwards.
TEST(MavixRobustness, TheBoardTakesRandomMessagesAndRecords) {
    DpmBoardOnBus rig("robust_board");
    std::mt19937 random(13);
    const uint8_t types[] = {kTypeReset, kTypeVersionQuery, kTypeStatusQuery, kTypeConfigure, kTypeFrameOut,
                             kTypeBitTiming, kTypeBusOff, kTypeBusOn, kTypeBusErrorQuota, kTypeDetection};
    uint32_t returned = 0;
    for (int round = 0; round < 3000; ++round) {
        BlockBytes block;
        Randomise(random, block.data(), block.size());
        block[kOffBlockMessage + kOffType] = types[round % 10];
        if (round % 4 == 0) {   // detection commands with the guard, so they reach the parser
            block[kOffBlockMessage + kOffData] = kDetectionGuard0;
            block[kOffBlockMessage + kOffData + 1] = kDetectionGuard1;
        }
        const uint32_t code = round % 5 == 0 ? kIoctlWriteRecord : kIoctlWriteMessage;
        rig.board->OnControl(code, block.data(), uint32_t(block.size()), &returned);
        BlockBytes read{};
        rig.board->OnControl(kIoctlReadMessage, read.data(), uint32_t(read.size()), &returned);
    }
    Message reset;
    BuildCommand(reset, kTypeReset);
    BlockBytes block;
    PutMessage(block, reset);
    EXPECT_TRUE(rig.board->OnControl(kIoctlWriteMessage, block.data(), uint32_t(block.size()), &returned));
    EXPECT_FALSE(rig.board->Detecting()) << "a reset stops any run the random commands started";
}

}  // namespace
}  // namespace qbx::test
