// Prints the distinct frames a simulated device plays, one line each, sorted:
//
//   demo_frames DEVICE COUNT
//
// It receives until COUNT distinct frames have arrived (or 30 s have passed)
// and leaves out everything that depends on timing, so that the output shows
// only what the device's configuration says. The registry comparison runs it
// with the configuration read from a .reg file and from the system registry.
#include <qbxl2/qbxl2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
const unsigned short kColumns = QBX_TEXT_RTR | QBX_TEXT_EXT;

class CollectingDevice : public CCANDevice {
public:
    explicit CollectingDevice(char* name) : CCANDevice(name) {}
    ~CollectingDevice() override { StopDevice(); }

    long OnMessage(CCANRequest* request) override {
        const std::string line = request->ToString(kColumns, QBX_FORMAT_HEX);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.insert(line);
        }
        changed_.notify_all();
        return QBX_DECLINED;
    }

    // The frames seen once `count` distinct ones arrived or the time ran out.
    std::set<std::string> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kDeadline, [&] { return frames_.size() >= count; });
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> frames_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_frames DEVICE COUNT\n");
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    CollectingDevice device(argv[1]);
    const long setup = device.Setup(0);
    const long busOn = setup == QBX_OK ? device.BusOn(500, 0) : setup;
    if (busOn != QBX_OK) {
        std::fprintf(stderr, "%s: %ld %s\n", setup != QBX_OK ? "Setup" : "BusOn", busOn, QBXResultName(busOn));
        return 1;
    }
    const std::set<std::string> frames = device.WaitFor(count > 0 ? static_cast<std::size_t>(count) : 1);
    device.BusOff();
    for (const std::string& frame : frames) {
        std::printf("%s\n", frame.c_str());
    }
    return 0;
}
