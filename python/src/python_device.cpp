/*
 * Converts each frame or error report on the thread that calls the hook, and keeps the newest sr
 * value in an atomic, so reading it takes nothing from the queue.
 */
#include "python_device.h"

#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>


namespace qbx::python {

PythonDevice::PythonDevice(const std::string& name, size_t queueCapacity)
    : CCANDevice(name.c_str()), queue_(queueCapacity) {}

PythonDevice::~PythonDevice() {
    // The driver's threads call the hooks above: they stop first.
    StopDevice();
    queue_.Close();
}

long PythonDevice::OnMessage(CCANRequest* request) {
    queue_.Push(conversion_.Frame(*request));
    return QBX_DECLINED;
}

long PythonDevice::OnError(CErrRequest* request) {
    // Without the state bit, the previous sr value stays.
    if (request->dataArea[QBX_ERROR_BYTE_CODE] & QBX_ERROR_STATE)
        lastSr_.store(request->dataArea[QBX_ERROR_BYTE_SR]);
    QueuedFrame frame;
    // A false result queues nothing, though lastSr_ may have changed already.
    if (conversion_.ErrorFrame(*request, &frame)) queue_.Push(frame);
    return QBX_DECLINED;
}

long PythonDevice::OnStatus(CStatusRequest* request) {
    lastSr_.store(request->dataArea[QBX_STATUS_BYTE_SR]);
    return CCANDevice::OnStatus(request);
}

}  // namespace qbx::python
