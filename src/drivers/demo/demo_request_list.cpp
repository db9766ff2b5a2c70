// Message lists of the demo device, read from the configuration store.
//
// Schema below HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<device>:
//   <list>            "once" or "cyclic"; value "delay" (once: delay before the
//                     first frame; cyclic: pause after each cycle), read only
//                     when the list has a message; 1000 ms when absent
//   <list>\msg0..31   one frame each, read in order; the first missing number
//                     ends the list; values (dwords, 0 when absent): "delay" (ms
//                     after the frame), "id", "len", "rtr", "ext", "data0".."data<len-1>"
// A "len" above 256, the size of a request's data area, is clamped to 256.
#include "drivers/demo/demo_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/registry.h"

namespace {

using namespace qbx::demo;
using qbx::os::RegKey;

uint32_t ReadDword(RegKey key, const char* name, uint32_t fallback) {
    uint32_t value = 0;
    return qbx::os::QueryRegistryDword(key, name, &value) ? value : fallback;
}

void ReadFrameData(RegKey messageKey, CCANRequest* frame) {
    std::memset(frame->dataArea, 0, kClearedDataBytes);
    for (uint32_t i = 0; i < frame->len; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, kDataValueFormat, static_cast<int>(i));
        frame->dataArea[i] = static_cast<uint8_t>(ReadDword(messageKey, name, 0));
    }
}

// A node with its template frame as the message key describes it; null when
// out of memory (the message is then skipped).
__can_request_list* ReadMessage(RegKey messageKey) {
    __can_request_list* node = new (std::nothrow) __can_request_list{0, nullptr, nullptr};
    CCANRequest* frame = node ? new (std::nothrow) CCANRequest(0) : nullptr;
    if (!frame) {
        delete node;
        return nullptr;
    }
    frame->direction = QBX_DIRECTION_RX;
    frame->number = 0;
    node->delay = ReadDword(messageKey, kValueDelay, 0);
    frame->id = ReadDword(messageKey, kValueId, 0);
    uint32_t len = ReadDword(messageKey, kValueLen, 0) & 0xFFFFu;
    frame->len = static_cast<uint16_t>(len > kMaxFrameLength ? kMaxFrameLength : len);
    frame->rtr = static_cast<uint8_t>(ReadDword(messageKey, kValueRtr, 0));
    frame->ext = static_cast<uint8_t>(ReadDword(messageKey, kValueExt, 0));
    ReadFrameData(messageKey, frame);
    node->request = frame;
    return node;
}

bool OpenMessageKey(RegKey listKey, int index, RegKey* messageKey) {
    char name[16];
    std::snprintf(name, sizeof name, kMessageKeyFormat, index);
    return qbx::os::OpenRegistryKey(listKey, name, messageKey) == 0;
}

}  // namespace

namespace qbx::demo {

void ReleaseRequestList(__can_request_list* head) {
    while (head) {
        __can_request_list* next = head->next;
        delete head->request;
        delete head;
        head = next;
    }
}

}  // namespace qbx::demo

__can_request_list* CDemoDevice::CreateRequestList(const char* keyFormat, char* listName) {
    if (!keyFormat || !listName) return nullptr;
    char path[512];
    std::snprintf(path, sizeof path, keyFormat, deviceName, listName);
    RegKey listKey = 0;
    if (qbx::os::OpenRegistryKey(qbx::os::kHKeyLocalMachine, path, &listKey) != 0) return nullptr;
    uint32_t& listDelay = std::strcmp(listName, kOnceListName) == 0 ? onceDelay : cyclePeriod;
    __can_request_list* head = nullptr;
    __can_request_list** tail = &head;
    RegKey messageKey = 0;
    for (int i = 0; i < kMaxListNodes && OpenMessageKey(listKey, i, &messageKey); ++i) {
        listDelay = ReadDword(listKey, kValueDelay, listDelay);
        if (__can_request_list* node = ReadMessage(messageKey)) {
            *tail = node;
            tail = &node->next;
        }
        qbx::os::CloseRegistryKey(messageKey);
    }
    qbx::os::CloseRegistryKey(listKey);
    return head;
}
