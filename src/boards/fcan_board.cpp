#include "fcan_board.h"

#include <algorithm>

namespace qbx::board {

namespace {
// The largest standard (11-bit) identifier.
constexpr uint32_t kMaxStandardId = 0x7FF;
}  // namespace

FcanBoard::FcanBoard(std::string name, std::unique_ptr<CanController> controller,
                     FcanBoardConfig config)
    : name_(std::move(name)),
      config_(config),
      controller_(std::move(controller)) {}

FcanBoard::~FcanBoard() {
    Unregister();
    controller_->Shutdown();
}

long FcanBoard::Register() {
    const long result = QBXRegisterDevice(name_.c_str(), this);
    std::lock_guard<std::mutex> lock(mutex_);
    registered_ = registered_ || result == 0;
    return result;
}

long FcanBoard::Unregister() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!registered_) return 0;
        registered_ = false;
    }
    return QBXUnregisterDevice(name_.c_str());
}

CanFrame FcanBoard::FrameOf(const CanFrame& block) {
    CanFrame frame = block;
    frame.ext = block.id > kMaxStandardId;
    return frame;
}

// ---- the device namespace side ----------------------------------------------

bool FcanBoard::OnOpen() {
    if (!AdmitOpen()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        ++opens_;
    }
    controller_->LoadBitTiming(config_.timing);
    controller_->Start();
    return true;
}

void FcanBoard::OnClose() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    controller_->Stop();
}

bool FcanBoard::OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (!bytes && length > 0) return false;
    if (!AdmitRequest(code, bytes, length)) return false;
    if (code != fcan::kIoctlSendBlock || !SendBlock(bytes, length)) return false;
    if (returned) *returned = 0;
    return true;
}

bool FcanBoard::SendBlock(const uint8_t* in, uint32_t length) {
    CanFrame block;
    if (length != fcan::kBlockSize ||
        !fcan::DecodeSendBlock(fcan::ConstBlock(in, fcan::kBlockSize), &block)) {
        return false;
    }
    const CanFrame frame = FrameOf(block);
    if (controller_->Send(frame) != SendResult::kSent) return false;
    OnFrameSent(frame);
    return true;
}

bool FcanBoard::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

uint64_t FcanBoard::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

}  // namespace qbx::board
