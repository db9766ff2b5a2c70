// Records from a device are outside input: random records never crash the
// conversion, never produce a frame longer than its record can carry, and
// give only the request types the record kinds define. Seeded, so a failure
// repeats; ASan checks the bounds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>

#include <qbxl2/pcan_device.h>

#include "formats/pcan_record_layout.h"

namespace {

namespace layout = qbx::pcan;

class ConvertingDevice : public CPCANDevice {
public:
    ConvertingDevice() : CPCANDevice(const_cast<char*>("mpcan_robustness_test"), nullptr) {}
    using CPCANDevice::CreateRequest;
};

TEST(PcanRecordRobustness, RandomRecordsGiveOnlyDefinedRequests) {
    ConvertingDevice device;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint8_t kinds[] = {0, layout::kKindMessage, layout::kKindError, layout::kKindCommand, 0x7F};
    for (int round = 0; round < 20000; ++round) {
        std::array<uint8_t, layout::kRecordSize> record;
        for (uint8_t& b : record) b = static_cast<uint8_t>(byte(random));
        record[layout::kOffKind] = kinds[round % 5];
        if (round % 7 == 0) record[layout::kOffCommand] = layout::kCmdQuery;   // replies more often
        std::unique_ptr<CRequest> request(device.CreateRequest(record.data()));
        switch (record[layout::kOffKind]) {
        case layout::kKindMessage: {
            ASSERT_NE(request, nullptr);
            ASSERT_EQ(request->type, QBX_REQUEST_CAN);
            auto* frame = static_cast<CCANRequest*>(request.get());
            EXPECT_LE(frame->len, layout::kFrameInfoLengthMask);
            EXPECT_LE(frame->ext, 1);
            EXPECT_LE(frame->rtr, 1);
            break;
        }
        case layout::kKindError:
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->type, QBX_REQUEST_ERROR);
            break;
        case layout::kKindCommand:
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->type, QBX_REQUEST_CONTROL);
            if (request->subType == QBX_CONTROL_LOADER_VERSION) {
                // The text stays inside the data area.
                EXPECT_LT(strnlen(reinterpret_cast<const char*>(request->dataArea),
                                  sizeof request->dataArea),
                          sizeof request->dataArea);
            }
            break;
        default:
            EXPECT_EQ(request, nullptr);
            break;
        }
    }
}

}  // namespace
