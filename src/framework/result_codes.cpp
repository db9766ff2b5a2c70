// Names and short descriptions of the result codes.
#include <qbxl2/result_codes.h>

namespace {

// Both strings are literals that live as long as the program, so the lookup functions can return
// them directly and callers must not free them.
struct ResultText {
    long code;
    const char* name;
    const char* meaning;
};

// The single source for both lookups: a code needs one row here to get its name and its meaning
// together. Order matters only if two rows share a code, where the first one wins.
const ResultText kResultTexts[] = {
    {QBX_OK, "QBX_OK", "success"},
    {QBX_E_OPEN_FAILED, "QBX_E_OPEN_FAILED", "opening the device or the USB adapter failed"},
    {QBX_E_ALREADY_OPEN, "QBX_E_ALREADY_OPEN", "the device is already open"},
    {QBX_E_NO_OBJECT, "QBX_E_NO_OBJECT",
     "no object for the service thread, or a queue layout or frame format the device cannot use"},
    {QBX_E_QUEUE_LENGTH, "QBX_E_QUEUE_LENGTH", "a queue length the device needs is 0"},
    {QBX_E_NULL_POINTER, "QBX_E_NULL_POINTER",
     "null record or request, semaphore without handle, or a thread failed to start"},
    {QBX_E_NOT_OPEN, "QBX_E_NOT_OPEN", "no driver, or the device is not open; or the USB write failed"},
    {QBX_E_IOCTL_FAILED, "QBX_E_IOCTL_FAILED",
     "a device-control request failed, or setting the USB latency failed"},
    {QBX_E_WAIT_OBJECT, "QBX_E_WAIT_OBJECT",
     "making a wait object or starting the service thread failed"},
    {QBX_E_EMPTY_NAME, "QBX_E_EMPTY_NAME", "empty device name"},
    {QBX_E_NOT_SUPPORTED, "QBX_E_NOT_SUPPORTED", "function not supported by the device"},
    {QBX_E_TRANSFER_FAILED, "QBX_E_TRANSFER_FAILED", "the kernel driver reported a failed transfer"},
    {QBX_E_EMPTY, "QBX_E_EMPTY", "list or FIFO empty, object not listed, or no record waiting"},
    {QBX_DECLINED, "QBX_DECLINED", "declined: the request was not kept (not an error)"},
    {QBX_E_INVALID_VALUE, "QBX_E_INVALID_VALUE",
     "invalid value: wait-object kind, bit rate without macro, frame format or USB device name"},
    {QBX_E_TIMEOUT, "QBX_E_TIMEOUT", "a wait timed out"},
    {QBX_E_USB_LIBRARY, "QBX_E_USB_LIBRARY", "loading the USB driver library failed"},
    {QBX_E_USB_ENTRY_POINT, "QBX_E_USB_ENTRY_POINT",
     "an entry point of the USB driver library is missing"},
    {QBX_E_SEMAPHORE, "QBX_E_SEMAPHORE", "the operating system refused a semaphore wait or release"},
    {QBX_E_BUS_UNAVAILABLE, "QBX_E_BUS_UNAVAILABLE", "the bus is unavailable for sending"},
    {QBX_E_NO_MEMORY, "QBX_E_NO_MEMORY", "no memory for a list link or a FIFO copy"},
    {QBX_E_DETECTION_RUNNING, "QBX_E_DETECTION_RUNNING",
     "automatic bit-rate detection is already running"},
    {QBX_E_NOT_IMPLEMENTED, "QBX_E_NOT_IMPLEMENTED",
     "the operation is not implemented by this driver"},
};

// A linear search that returns a pointer into the static table, or null for a code without a row.
// Both callers must test for null before reading a field.
const ResultText* Find(long code)
{
    for (const ResultText& entry : kResultTexts) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

}  // namespace

// Does not return null: a code without a row gives a fixed name, so the result can go straight
// into a message. Two different unlisted codes therefore give the same text, and a caller that
// must tell them apart has to print the number as well.
const char* QBXResultName(long code)
{
    const ResultText* entry = Find(code);
    return entry != nullptr ? entry->name : "QBX_UNKNOWN";
}

// Uses the same lookup as QBXResultName, so a code known to one is known to the other:
// QBX_E_TIMEOUT gives "a wait timed out" here and its own identifier there.
const char* QBXResultMeaning(long code)
{
    const ResultText* entry = Find(code);
    return entry != nullptr ? entry->meaning : "unknown result code";
}
