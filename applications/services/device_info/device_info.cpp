// The device-information registry.
#include "device_info_internal.h"

#include "rova/core/lock.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_info.h"

#include <algorithm>
#include <vector>

// Keeps an ordered list of callbacks and runs them on the thread that asks for the facts. One
// mutex guards the list, and device_info_query holds it for the whole run, so segments can't come
// or go halfway through. Pairs don't go straight to the caller's printer: they pass through
// filter, which lets one last flag through per query. The start-up hook puts the hardware segment
// in before the record makes the list reachable.
#define TAG "DeviceInfo"

struct DeviceInfoSegment {
    DeviceInfoCallback callback;
    void* context;
};

struct DeviceInfo {
    RovaMutex* mutex;
    std::vector<DeviceInfoSegment> segments ROVA_GUARDED_BY(mutex);
};

namespace {

// One segment's pairs on their way to the printer: only the last segment of
// the list may pass on its last flag.
struct DeviceInfoFilterContext {
    PropertyValueCallback print_callback;
    void* print_context;
    bool is_last_segment;
};

// With two segments, the first one's final pair arrives with last = true but is_last_segment =
// false, so it is printed with false; the second one's final pair keeps its true.
void filter(const char* key, const char* value, bool last, void* context) {
    auto* filter_context = static_cast<DeviceInfoFilterContext*>(context);
    filter_context->print_callback(key, value, last && filter_context->is_last_segment, filter_context->print_context);
}

void hardware_segment(PropertyValueCallback out, char separator, void*, void* out_context) {
    rova_hal_info_get(out, separator, out_context);
}

} // namespace

DeviceInfo* device_info_alloc(void) {
    auto* info = new DeviceInfo;
    info->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    return info;
}

void device_info_free(DeviceInfo* info) {
    rova_check(info);
    // Takes no lock, so no other thread may still be using the registry. Segment contexts are not
    // freed here.
    rova_mutex_free(info->mutex);
    delete info;
}

void device_info_register_segment(DeviceInfo* info, DeviceInfoCallback callback, void* context) {
    rova_check(info);
    rova_check(callback);
    RovaMutexLock lock(info->mutex);
    info->segments.push_back({callback, context});
}

void device_info_unregister_segment(DeviceInfo* info, DeviceInfoCallback callback) {
    rova_check(info);
    RovaMutexLock lock(info->mutex);
    // The other segments keep their order, and an unknown callback changes nothing. As a query
    // holds the same mutex, no query is still inside the callback once this returns.
    std::erase_if(info->segments, [callback](const DeviceInfoSegment& s) { return s.callback == callback; });
}

void device_info_query(DeviceInfo* info, PropertyValueCallback print, char separator, void* print_context) {
    rova_check(info);
    rova_check(print);
    RovaMutexLock lock(info->mutex);
    const size_t count = info->segments.size();
    for(size_t i = 0; i < count; i++) {
        // Lives on the stack for this one call, so a segment must deliver its pairs before it
        // returns. With an empty list the loop never runs and the printer is never called.
        DeviceInfoFilterContext filter_context{print, print_context, i + 1 == count};
        info->segments[i].callback(filter, separator, info->segments[i].context, &filter_context);
    }
}

void device_info_on_system_start(void) {
    // Lives for the whole uptime, as the record that publishes it.
    DeviceInfo* info = device_info_alloc();
    // Registered before the record exists, so a service that opens the record can only append
    // after the hardware facts.
    device_info_register_segment(info, hardware_segment, nullptr);
    rova_record_create(RECORD_DEVICE_INFO, info);
    ROVA_LOG_D(TAG, "Registry ready");
}
