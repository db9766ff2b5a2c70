// A small application of qbxl2: it derives from CCANDevice to receive frames
// and error reports, sets a filter rule, sends a few frames and prints the
// frame counters.
//
//   example_app [DEVICE]        DEVICE defaults to demo0 (the simulated device)
//
// With the simulated device, QBX_REGISTRY=examples/demo.reg supplies frames to
// receive; the frames sent here come back as "StdTx"/"ExtTx" lines (echo).
#include <qbxl2/qbxl2.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

const unsigned short kColumns = QBX_TEXT_DIRECTION | QBX_TEXT_TIME | QBX_TEXT_RTR | QBX_TEXT_EXT;

class PrintingDevice : public CCANDevice {
public:
    explicit PrintingDevice(const char* name) : CCANDevice(name) {}

    // The driver's threads call the hooks below: stop them while this part of
    // the object still exists.
    ~PrintingDevice() override { StopDevice(); }

    // Runs on a driver thread (or inside Send for the echo of a sent frame);
    // hooks may run on two threads at once, so printing is serialised.
    long OnMessage(CCANRequest* request) override {
        Print(request->ToString(kColumns, QBX_FORMAT_HEX));
        return QBX_DECLINED;   // not kept: the library destroys the request
    }

    long OnError(CErrRequest* request) override {
        Print(request->ToString(kColumns, QBX_FORMAT_CHAR));
        return QBX_DECLINED;
    }

private:
    void Print(const char* line) {
        std::lock_guard<std::mutex> lock(printMutex);
        std::printf("%s\n", line);
        std::fflush(stdout);
    }

    std::mutex printMutex;
};

bool Check(const char* operation, long result) {
    if (result == QBX_OK || result == QBX_DECLINED) return true;
    std::fprintf(stderr, "%s failed: %ld %s (%s)\n", operation, result, QBXResultName(result),
                 QBXResultMeaning(result));
    return false;
}

void PrintStatus(CCANDevice& device) {
    __deviceStatus status = {};
    if (!Check("GetDeviceStatus", device.GetDeviceStatus(&status))) return;
    std::printf("received: %lu standard frames (%lu bytes), %lu extended frames (%lu bytes)\n",
                static_cast<unsigned long>(status.reportedStdMessages),
                static_cast<unsigned long>(status.reportedStdBytes),
                static_cast<unsigned long>(status.reportedExtMessages),
                static_cast<unsigned long>(status.reportedExtBytes));
    std::printf("sent:     %lu standard frames (%lu bytes), %lu extended frames (%lu bytes)\n",
                static_cast<unsigned long>(status.sentStdMessages),
                static_cast<unsigned long>(status.sentStdBytes),
                static_cast<unsigned long>(status.sentExtMessages),
                static_cast<unsigned long>(status.sentExtBytes));
}

// After BusOn the building Send forms answer -23 until the device has reported
// a status. On boards that answer status queries GetDeviceStatus brings
// busUnavailable up to date at once; otherwise the device reports soon after.
bool WaitForBus(CCANDevice& device) {
    const int kTries = 50;
    const std::chrono::milliseconds kPause(100);
    for (int i = 0; i < kTries; ++i) {
        __deviceStatus status = {};
        if (!Check("GetDeviceStatus", device.GetDeviceStatus(&status))) return false;
        if (status.busUnavailable == 0) return true;
        std::this_thread::sleep_for(kPause);
    }
    std::fprintf(stderr, "the bus did not become available\n");
    return false;
}

// Three frames: 4 data bytes, an extended frame, and the variadic form whose
// byte list ends at the first value that is 0 or negative. End it with -1: a
// literal 0 in fifth place would choose the five-argument Send instead.
bool SendFrames(CCANDevice& device) {
    unsigned char data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    unsigned char extended[2] = {0x11, 0x22};
    return Check("Send", device.Send(0x123, 4, data)) &&
           Check("Send", device.Send(0x1234ABCD, 1, 0, 2, extended)) &&
           Check("Send", device.Send(0x321, 0x01, 0x02, 0x03, -1));
}

}  // namespace

int main(int argc, char** argv) {
    PrintingDevice device(argc > 1 ? argv[1] : "demo0");
    std::printf("%s, device %s\n", device.versionInfo->ToString(), device.GetDeviceName());

    if (!Check("Setup", device.Setup(QBX_SETUP_ECHO))) return 1;
    // With the default mask 1 a rule names identifiers to drop: here 0x700 to
    // 0x7FF (the simulated device treats the upper bound as outside the range).
    char ruleName[] = "drop 0x700-0x7FF";
    if (!Check("SetFilterRule", device.SetFilterRule(0x700, 0x800, ruleName, 0, 0))) return 1;
    if (!Check("BusOn", device.BusOn(500, 0))) return 1;
    if (!WaitForBus(device)) return 1;

    bool sent = SendFrames(device);
    std::this_thread::sleep_for(std::chrono::seconds(2));   // let received frames arrive

    Check("BusOff", device.BusOff());
    PrintStatus(device);
    return sent ? 0 : 1;
}
