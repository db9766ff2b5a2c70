#ifndef QBX_TESTS_CORE_RECORDING_FACADE_H
#define QBX_TESTS_CORE_RECORDING_FACADE_H

// A facade whose hooks count their calls and answer with scripted results
// (default -14). OnStatus runs the default body first, so the facade's copy of
// the controller-status block is kept. Install() replaces whatever driver the
// name produced with a test driver that the facade then owns.

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include <atomic>

#include "core/test_driver.h"

namespace qbx::test {

class RecordingFacade : public CCANDevice {
public:
    explicit RecordingFacade(const char* name = "tfacade_none") : CCANDevice(const_cast<char*>(name)) {}
    ~RecordingFacade() override { StopDevice(); }

    TestDriver* Install(TestDriver* testDriver) {
        StopDevice();
        driver = testDriver;
        return testDriver;
    }

    long OnMessage(CCANRequest*) override {
        ++messages;
        return messageResult;
    }
    long OnError(CErrRequest*) override {
        ++errors;
        return errorResult;
    }
    long OnStatus(CStatusRequest* request) override {
        ++statuses;
        const long decoded = CCANDevice::OnStatus(request);
        return statusResult == QBX_DECLINED ? decoded : statusResult;
    }
    long OnControl(CCtrlRequest*) override {
        ++controls;
        return controlResult;
    }
    long OnAutoBaud(CAutoBaudRequest*) override {
        ++autoBauds;
        return autoBaudResult;
    }

    long messageResult = QBX_DECLINED;
    long errorResult = QBX_DECLINED;
    long statusResult = QBX_DECLINED;
    long controlResult = QBX_DECLINED;
    long autoBaudResult = QBX_DECLINED;
    std::atomic<int> messages{0};
    std::atomic<int> errors{0};
    std::atomic<int> statuses{0};
    std::atomic<int> controls{0};
    std::atomic<int> autoBauds{0};
};

}  // namespace qbx::test

#endif
