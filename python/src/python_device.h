#ifndef QBXL2_PYTHON_PYTHON_DEVICE_H
#define QBXL2_PYTHON_PYTHON_DEVICE_H

// A CCANDevice whose hooks copy frames and error reports into a FrameQueue.
// The hooks run on the driver's threads and never touch Python: they decline
// every request (the library destroys it) after copying what python-can
// needs.

#include <atomic>
#include <cstdint>
#include <string>

#include <qbxl2/can_device.h>

#include "frame_conversion.h"
#include "frame_queue.h"

namespace qbx::python {

class PythonDevice : public CCANDevice {
public:
    PythonDevice(const std::string& name, size_t queueCapacity);
    ~PythonDevice() override;

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;
    long OnStatus(CStatusRequest* request) override;

    FrameQueue& Queue() { return queue_; }
    // The last sr register value a status or error report gave (0 before).
    uint8_t LastStatusRegister() const { return lastSr_; }

private:
    FrameQueue queue_;
    FrameConversion conversion_;
    std::atomic<uint8_t> lastSr_{0};
};

}  // namespace qbx::python

#endif
