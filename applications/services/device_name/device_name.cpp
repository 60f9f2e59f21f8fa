// The device name service.
#include "device_name_internal.h"

#include "device_info/device_info.h"
#include "setting_provider/setting_provider.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Serves the device name from one event-loop thread, so the settings need no lock of their own.
// device_name_get and device_name_set put pointers to the caller's data into a message and block
// in send_request until on_message has run the matching handler. A new name is validated, saved,
// reported to the cloud link and then announced on the pubsub, in that order.
// device_name_cloud_session_linked posts without waiting and falls back on a pending flag, which
// on_message checks after each message it handles.
#define TAG "DeviceName"

namespace {

typedef uint8_t DeviceNameMessageType;
// The values are indexes into message_handlers, so both must change together.
enum {
    DeviceNameMessageTypeGetName = 0,
    DeviceNameMessageTypeSetName = 1,
    DeviceNameMessageTypeMqttPublish = 2,
};

struct DeviceNameMessage {
    // Null when the sender does not wait for an answer.
    RovaApiLock api_lock;
    DeviceNameMessageType type;
    // The pointers lead to objects of the blocked caller; they are valid only until its api_lock
    // is unlocked.
    union {
        struct {
            RovaString* name;
        } get_name;
        struct {
            const RovaString* name;
            DeviceNameError* error;
        } set_name;
    } data;
};

// A name read from storage is held to the same rules as one passed to device_name_set.
bool stored_name_is_valid(const SettingProviderSetting*, const char* value) {
    return device_name_validate(value) == DeviceNameErrorNone;
}

constexpr SettingProviderStringInterface name_interface{stored_name_is_valid, DEVICE_NAME_DEFAULT, DEVICE_NAME_SIZE};
constexpr SettingProviderSetting settings_members[] = {
    {"name", &name_interface, nullptr, offsetof(DeviceNameSettingsV1, name), SettingProviderSettingTypeString},
};
// The 1 is the number of entries in settings_members.
constexpr SettingProviderStructInterface settings_interface{nullptr, settings_members, 1};
constexpr SettingProviderSetting settings_root{nullptr, &settings_interface, nullptr, 0,
                                               SettingProviderSettingTypeStruct};

} // namespace

struct DeviceName {
    RovaEventLoop* event_loop;
    RovaMessageQueue* queue;
    RovaPubSub* pubsub;
    SettingProvider* setting_provider;
    // Touched on the service's thread only, first by the load in device_name_alloc and then by the
    // message handlers.
    DeviceNameSettingsV1 settings;
    // A report the cloud session asked for while the queue was full.
    std::atomic<bool> is_cloud_publish_pending{false};
};

std::string device_name_cloud_state(const char* name) {
    cJSON* object = cJSON_CreateObject();
    // Building the text with cJSON escapes the name: Desk "1" becomes {"name":"Desk \"1\""}. If
    // printing fails, the result is an empty string.
    cJSON_AddStringToObject(object, "name", name);
    char* text = cJSON_PrintUnformatted(object);
    std::string result = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(object);
    return result;
}

namespace {

struct CloudLink {
    const DeviceNameCloudLink* link;
    void* context;
};
// Null until device_name_set_cloud_link has filled in the whole structure, so a reader that sees a
// pointer also sees its fields.
std::atomic<const CloudLink*> cloud_link{nullptr};
// The running service, for the session's notice that arrives from its thread.
std::atomic<DeviceName*> running_instance{nullptr};

// Called from the service's thread only, which is why it may read the name without a lock.
void publish_cloud_state(DeviceName* instance) {
    const CloudLink* link = cloud_link.load();
    if(link == nullptr) return;
    const std::string state = device_name_cloud_state(instance->settings.name);
    link->link->publish(state.c_str(), state.size(), link->context);
}

void send_request(DeviceName* instance, DeviceNameMessage* message) {
    // The lock must be in the message before it is queued, since on_message unlocks the one it
    // finds there. It is created locked, so the wait below ends only once the request is handled,
    // and the waiter then frees it.
    message->api_lock = api_lock_alloc_locked();
    rova_check(rova_message_queue_put(instance->queue, message, RovaWaitForever) == RovaStatusOk);
    api_lock_wait_unlock_and_free(message->api_lock);
}

void handle_get_name(DeviceName* instance, DeviceNameMessage* message) {
    rova_string_set_str(message->data.get_name.name, instance->settings.name);
}

void handle_set_name(DeviceName* instance, DeviceNameMessage* message) {
    const char* name = rova_string_get_cstr(message->data.set_name.name);
    DeviceNameError error = device_name_validate(name);
    if(error == DeviceNameErrorNone) {
        // Plain text, never a format: a name may well contain "%s". A name
        // that could not be saved is not taken: the old one stays in use.
        char previous[sizeof(instance->settings.name)];
        memcpy(previous, instance->settings.name, sizeof(previous));
        memset(instance->settings.name, 0, sizeof(instance->settings.name));
        // Copies at most 20 bytes, and the zeroed 21st stays as the terminator. Validation has
        // already refused longer names, so nothing is cut off.
        strncpy(instance->settings.name, name, sizeof(instance->settings.name) - 1);
        if(!setting_provider_save(instance->setting_provider, &settings_root, &instance->settings)) {
            memcpy(instance->settings.name, previous, sizeof(previous));
            error = DeviceNameErrorSaveFailed;
        } else {
            ROVA_LOG_I(TAG, "New name: %s", instance->settings.name);
            publish_cloud_state(instance);
            const DeviceNameEvent event{DeviceNameEventTypeNameChanged, {instance->settings.name}};
            rova_pubsub_publish(instance->pubsub, &event);
        }
    }
    *message->data.set_name.error = error;
}

void handle_mqtt_publish(DeviceName* instance, DeviceNameMessage*) {
    publish_cloud_state(instance);
}

using MessageHandler = void (*)(DeviceName*, DeviceNameMessage*);
constexpr MessageHandler message_handlers[] = {
    handle_get_name,     // DeviceNameMessageTypeGetName
    handle_set_name,     // DeviceNameMessageTypeSetName
    handle_mqtt_publish, // DeviceNameMessageTypeMqttPublish
};

void on_message(RovaEventLoopObject, void* context) {
    auto* instance = static_cast<DeviceName*>(context);
    DeviceNameMessage message;
    rova_check(rova_message_queue_get(instance->queue, &message, RovaWaitForever) == RovaStatusOk);
    // Keeps a type of 3 or more from indexing past the table.
    rova_check(message.type < std::size(message_handlers));
    message_handlers[message.type](instance, &message);
    // From here on the caller may return, taking its strings and the error variable with it, so
    // nothing in the message may be used after this.
    if(message.api_lock != nullptr) api_lock_unlock(message.api_lock);
    // Done after the caller is released, so it does not wait for this report. The exchange reads
    // and clears the flag in one step, and several notices that came in meanwhile lead to one
    // report.
    if(instance->is_cloud_publish_pending.exchange(false)) publish_cloud_state(instance);
}

void device_info_segment(PropertyValueCallback out, char, void* context, void* out_context) {
    auto* instance = static_cast<DeviceName*>(context);
    RovaString* name = rova_string_alloc();
    // Runs on the thread of whoever queries the registry and waits for the service, so a query
    // must not be made from the service's own thread.
    device_name_get(instance, name);
    out("name", rova_string_get_cstr(name), true, out_context);
    rova_string_free(name);
}

DeviceName* device_name_alloc() {
    auto* instance = new DeviceName{};
    instance->event_loop = rova_event_loop_alloc();
    // One slot: a second blocking caller waits in the put, while the session's notice, which may
    // not wait, finds the queue full and sets the pending flag.
    instance->queue = rova_message_queue_alloc(1, sizeof(DeviceNameMessage));
    instance->pubsub = rova_pubsub_alloc();
    instance->setting_provider = setting_provider_alloc(DeviceNameSettingsPath, DeviceNameSettingsVersion, nullptr, 0);
    // Loaded before the segment, the instance pointer and the record are made available, so no
    // request can see an unloaded name.
    setting_provider_load(instance->setting_provider, &settings_root, &instance->settings);
    ROVA_LOG_I(TAG, "Device name: %s", instance->settings.name);
    rova_event_loop_subscribe_message_queue(instance->event_loop, instance->queue, RovaEventLoopEventIn, on_message,
                                            instance);
    auto* info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    // A query may reach the segment before the loop runs; its request then sits in the queue until
    // device_name_srv starts the loop.
    device_info_register_segment(info, device_info_segment, instance);
    rova_record_close(RECORD_DEVICE_INFO);
    running_instance.store(instance);
    rova_record_create(RECORD_DEVICE_NAME, instance);
    return instance;
}

} // namespace

void device_name_get(DeviceName* instance, RovaString* name) {
    rova_check(instance);
    rova_check(name);
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeGetName;
    message.data.get_name.name = name;
    send_request(instance, &message);
}

DeviceNameError device_name_set(DeviceName* instance, const RovaString* name) {
    rova_check(instance);
    rova_check(name);
    // Lives on this stack, which is valid because send_request returns only after the handler has
    // written it.
    DeviceNameError error = DeviceNameErrorNone;
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeSetName;
    message.data.set_name.name = name;
    message.data.set_name.error = &error;
    send_request(instance, &message);
    return error;
}

void device_name_set_cloud_link(const DeviceNameCloudLink* link, void* context) {
    rova_check(link && link->publish);
    static CloudLink registered;
    // A second registration stops the system instead of overwriting a structure the service may be
    // reading.
    rova_check(cloud_link.load() == nullptr);
    registered = {link, context};
    cloud_link.store(&registered);
}

void device_name_cloud_session_linked(void) {
    DeviceName* instance = running_instance.load();
    // Before device_name_alloc has stored the instance, the notice is dropped.
    if(instance == nullptr) return;
    // Zeroed, so api_lock stays null and on_message has nobody to wake.
    DeviceNameMessage message{};
    message.type = DeviceNameMessageTypeMqttPublish;
    // The session's thread must not wait here: this service may be waiting
    // on it in a publish. A full queue is a request in hand, after which the
    // pending report goes out.
    if(rova_message_queue_put(instance->queue, &message, 0) != RovaStatusOk) {
        ROVA_LOG_W(TAG, "Busy: reporting the name after the current request");
        instance->is_cloud_publish_pending.store(true);
    }
}

RovaPubSub* device_name_get_pubsub(DeviceName* instance) {
    rova_check(instance);
    return instance->pubsub;
}

int32_t device_name_srv(void* context) {
    (void)context;
    DeviceName* instance = device_name_alloc();
    rova_event_loop_run(instance->event_loop);
    return 0;
}
