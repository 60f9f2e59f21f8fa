// The co-processor information store.
#include "sl_info_internal.h"

#include "intercom_protocol/sl_info_frame.h"

#include "device_info/device_info.h"
#include "intercom/intercom.h"
#include "rova/rova.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#define TAG "SlInfo"

namespace {

// A text field of a fact: its bytes up to the NUL, which must lie within it.
bool read_text(const char (&field)[SL_INFO_TEXT_SIZE], std::string* text) {
    size_t length = strnlen(field, SL_INFO_TEXT_SIZE);
    if(length == SL_INFO_TEXT_SIZE) return false;
    text->assign(field, length);
    return true;
}

} // namespace

// The co-processor's messages are outside input: a malformed one or one
// after the list is complete is dropped, keeping what was stored.
void sl_info_receive(const uint8_t* data, size_t size, void* context) {
    auto* info = static_cast<SlInfo*>(context);
    rova_check(info);
    if(info->is_ready.load(std::memory_order_acquire)) {
        ROVA_LOG_W(TAG, "Dropped a fact after the list was complete");
        return;
    }
    SlInfoIntercomFrame frame;
    if(size != sizeof(frame)) {
        ROVA_LOG_W(TAG, "Dropped a fact of %u bytes", unsigned(size));
        return;
    }
    // A bool holding anything but 0 or 1 is no bool: checked as its byte.
    uint8_t last = data[offsetof(SlInfoIntercomFrame, is_last)];
    if(last > 1) {
        ROVA_LOG_W(TAG, "Dropped a fact with a last flag of %u", unsigned(last));
        return;
    }
    memcpy(&frame, data, sizeof(frame));
    SlInfoItem item;
    if(!read_text(frame.key, &item.key) || !read_text(frame.value, &item.value)) {
        ROVA_LOG_W(TAG, "Dropped a fact with an unterminated text");
        return;
    }
    if(info->items.size() < SlInfoMaxItems) {
        info->items.push_back(std::move(item));
    } else {
        ROVA_LOG_W(TAG, "Dropped a fact past the %u kept", unsigned(SlInfoMaxItems));
    }
    if(frame.is_last) {
        ROVA_LOG_I(TAG, "Data ready");
        info->is_ready.store(true, std::memory_order_release);
    }
}

SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value) {
    rova_check(info);
    rova_check(key);
    rova_check(value);
    if(!info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for(const SlInfoItem& item : info->items) {
        if(item.key == key) {
            *value = item.value.c_str();
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

void sl_info_device_info_segment(PropertyValueCallback out, char, void* context, void* out_context) {
    auto* info = static_cast<SlInfo*>(context);
    bool ready = info && info->is_ready.load(std::memory_order_acquire);
    if(ready) {
        for(const SlInfoItem& item : info->items)
            out(item.key.c_str(), item.value.c_str(), false, out_context);
    }
    out("sl_intercom_status", ready ? "ok" : "error", true, out_context);
}

void sl_info_on_system_start(void) {
    // Lives for the whole uptime, as the record that publishes it.
    static SlInfo store;
    rova_record_create(RECORD_SL_INFO, &store);
    // The facts join the device information: "error" until the list is in.
    auto* device_info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    device_info_register_segment(device_info, sl_info_device_info_segment, &store);
    rova_record_close(RECORD_DEVICE_INFO);
    ROVA_LOG_D(TAG, "Waiting for data...");
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    // The channel, and with it the record "intercom", is kept for the uptime.
    intercom_channel_open(intercom, IntercomChannelIdSlInfo, sl_info_receive, &store);
}
