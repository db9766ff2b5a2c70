#ifndef QBXL2_MAVIX_DEVICE_H
#define QBXL2_MAVIX_DEVICE_H

#include "chip_devices.h"

// Intelligent CAN boards ("dpm" names): an SJA1000 run by the board's own
// firmware, which exchanges normal messages (commands, replies, reports and,
// in the normal frame format, frames) and 16-byte fast records (frames, after
// Setup with flag 0x1) with the host through queues in dual-ported memory that
// a kernel driver manages.
//
// Threads: the service thread waits on the stop event and two counting
// semaphores that the kernel driver releases, one per waiting message
// (waitHandles[1]) and one per waiting fast record (waitHandles[2]); it reads
// one message or record per signal and dispatches it, so every hook for
// received traffic runs there. Echoed frames (setup flag 0x2) are dispatched
// on the caller's thread inside Send. GetDeviceStatus waits on the caller's
// thread for the status reply that the service thread hands to OnStatus.
// Both threads issue device-control requests without a lock.
class QBX_API CMavixDevice : public CZelmorSJA1000CANDevice {
public:
    // deviceType 1; `channel` (low 8 bits) goes into every transmitted frame.
    CMavixDevice(char* name, int channel, CCANDevice* parent);
    // deviceType 4: `extraText` (at most 63 characters kept) and `extraNumber`
    // go to the kernel driver before first use. The kernel driver's buffer
    // carries at most 19 characters: Setup refuses a longer text with -10.
    CMavixDevice(char* name, char* extraText, int extraNumber, CCANDevice* parent);
    virtual ~CMavixDevice();

    virtual long OnService(int index);
    virtual long OnServiceStart();
    virtual long OnDeviceStop(int);
    // 0; -3/-4 the queues do not fit the memory; -10 extraText too long; the
    // driver base's codes; -6/-7 from the kernel driver.
    virtual long Setup(unsigned long flags);
    // 0 when the frame was transferred (the request is gone, or with the echo
    // belongs to the hooks); -5, -16 (a frame the format cannot carry), -3, -6
    // or -7 otherwise, and the request stays with the caller.
    virtual long Send(CCANRequest* request);
    virtual long Reset();      // 0 on success
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);
    virtual long BusOff();
    virtual long TermOn();     // -9999
    virtual long TermOff();    // -9999
    // Asks the board and waits up to 1000 ms for its reply. 0 with the fresh
    // status; -17 when no reply came, with the last known status copied.
    virtual long GetDeviceStatus(__deviceStatus* status);
    // -16 (nothing sent, no run started) when the candidates do not fit one
    // command: more than 39 active or 61 passive.
    virtual long RunActiveAutoDetection();
    virtual long RunPassiveAutoDetection();
    virtual long OnStatus(CStatusRequest* request);
    virtual long OnControl(CCtrlRequest* request);
    virtual long OnAutoBaud(CAutoBaudRequest* request);
    virtual long SetDeviceBErrQuota(unsigned char quota);
    virtual long UpdateFilterRules(unsigned long flags);

    int32_t queueLength1;       // 20
    int32_t queueLength2;       // 40
    int32_t queueLength3;       // 0 (means 1)
    int32_t queueLength4;       // 0 (means 1)
    int32_t fastQueueLength1;   // 32
    int32_t fastQueueLength2;   // 32
    int32_t fastQueueFactor;    // 0 (means 1)
    int32_t dpmSize;            // 0x10000
    int32_t dpmLimit;           // -1 none, 0 a limit of 0x8000, else the limit
    uint8_t channel;
    uint8_t frameFormat;        // 1 normal messages, 2 fast records
    uint8_t fastIdLayout;       // 1 standard and extended, 0 standard only
    char extraText[64];
    int32_t extraNumber;
    CSynchObject statusSignal;

protected:
    // queue 1: the normal queue (256-byte messages); 2: the fast queue
    // (16-byte records); any other value -16.
    long TransmitRequest(void* message, char queue);
    long ReceiveRequest(void* message, char queue);
    long ConvertRequest(void* request, void* message, char queue);
    CRequest* CreateRequest(void* message, char queue);

private:
    long Create();
    long CheckResources();
    long SendMessage(unsigned char type);
    long ConfigureQueues();
    long ReadVersionWords();
    long RegisterSemaphores();
    long HandOverNameFields();
    long ConfigureFastFormat();
    long SendDetection(bool active);
    void Construct(char* text, int number, uint16_t type, int channelNumber);
};

#endif
