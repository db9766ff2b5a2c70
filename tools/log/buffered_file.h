#ifndef QBX_TOOLS_LOG_BUFFERED_FILE_H
#define QBX_TOOLS_LOG_BUFFERED_FILE_H

// Output buffering shared by the log writers: records are encoded straight into
// a 64 KiB buffer, which goes to the file when it fills up and on Flush.

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "socketcan_frame.h"

namespace qbx::log {

class BufferedFile {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    // Does not own `out`.
    explicit BufferedFile(std::FILE* out) : out_(out), buffer_(kBufferBytes) {}

    // Room for `bytes` more (at most kBufferBytes), or null once writing failed.
    char* Reserve(size_t bytes) {
        if (failed_ || bytes > buffer_.size()) return nullptr;
        if (buffer_.size() - used_ < bytes && !Drain()) return nullptr;
        return buffer_.data() + used_;
    }
    // The first `bytes` of the room from Reserve now hold data.
    void Commit(size_t bytes) { used_ += bytes; }

    bool Flush() {
        if (!Drain()) return false;
        if (std::fflush(out_) != 0) failed_ = true;
        return !failed_;
    }
    bool Failed() const { return failed_; }

private:
    bool Drain() {
        if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
        used_ = 0;
        return !failed_;
    }

    std::FILE* out_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

// What the monitor writes frames to, whatever the file format.
class FrameLogWriter {
public:
    virtual ~FrameLogWriter() = default;
    // False once writing to the file failed.
    virtual bool Write(const LogFrame& frame) = 0;
    // The record of a frame of device `interface` (an interface field, see
    // InterfaceName) in a log of several devices; a format without such a
    // field writes it as Write does.
    virtual bool WriteFrom(const LogFrame& frame, std::string_view interface) {
        (void)interface;
        return Write(frame);
    }
    // Hands everything written so far to the file; false on failure.
    virtual bool Flush() = 0;
};

}  // namespace qbx::log

#endif
