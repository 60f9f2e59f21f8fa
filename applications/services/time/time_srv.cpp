// The time service: the settings, the synchronisation cycle and local time.
#include "time_srv_internal.h"

#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "wifi/wifi.h"

#include <cstring>
#include <iterator>

// Keeps the clock right from a single event loop and answers requests for settings and local time.
// Public calls pack a message, queue it and block until the loop has run its handler. An update is
// started by the timer, by a Wi-Fi connection or by newly saved settings, and runs on a thread of
// its own. Its result returns as an event, after which the loop arms the one-shot timer for the
// next round.
#define TAG "TimeSvc"

namespace {

// With four requests waiting, the next sender blocks in the put until the loop takes one out.
constexpr uint32_t QueueLength = 4;
constexpr uint32_t MsPerSecond = 1000;

// One bit each, since several events may be pending at once and on_custom_event tests them in one
// word.
constexpr uint32_t EventUpdateSucceeded = 1u << 0;
constexpr uint32_t EventUpdateFailed = 1u << 1;
constexpr uint32_t EventWifiConnected = 1u << 2;

typedef uint8_t TimeMessageType;
// These values index message_handlers, so both must keep the same order.
enum {
    TimeMessageTypeGetSettings = 0,
    TimeMessageTypeSetSettings = 1,
    TimeMessageTypeGetLocalTime = 2,
};

// The queue carries a copy of this structure, but its pointers lead to the sender's own variables.
// They stay valid because the sender waits for the lock. The type decides which union member is in
// use.
struct TimeMessage {
    TimeMessageType type;
    RovaEventFlag* lock;
    bool* is_success;
    union {
        TimeSettingsV1* settings_out;
        const TimeSettingsV1* settings_in;
        LocalTime* local_time;
    };
};

} // namespace

struct Time {
    RovaEventLoop* event_loop;
    RovaEventLoopTimer* timer;
    RovaMessageQueue* message_queue;
    RovaState* state;
    TimeSettingsV1 settings;
    // True from the start of an update until its result event is handled on the loop, not merely
    // until the thread has finished.
    bool is_time_update_ongoing;
    Wifi* wifi;
    // Written and read on the Wi-Fi service's thread only.
    WifiState last_state;
};

// Declared for tests in time/testing/time_zone_conversion.h.
LocalTime time_local_from_utc(const utz_zone_t* zone, const DateTime* utc) {
    LocalTime local{};
    // The offset is looked up for this very date, so daylight saving follows the moment being
    // converted. For New York in January it is -5 hours, and 12:00 UTC becomes 07:00.
    utz_get_current_offset(zone, utc, &local.offset);
    local.dt = utz_udatetime_add(utc, local.offset);
    return local;
}

namespace {

// The longest interval allowed, 172800 s, gives 172,800,000 ms, which fits in 32 bits.
void start_timer_s(Time* instance, int seconds) {
    rova_event_loop_timer_start(instance->timer, uint32_t(seconds) * MsPerSecond);
}

// Called on the update's thread, so it only posts an event; the flag and the timer are left to the
// loop.
void update_done(Time* instance, bool is_success) {
    rova_event_loop_set_custom_event(instance->event_loop, is_success ? EventUpdateSucceeded : EventUpdateFailed);
}

// A request during a running update is dropped, not queued; the running one arms the timer when it
// ends.
void time_do_update(Time* instance) {
    if(instance->is_time_update_ongoing) return;
    instance->is_time_update_ongoing = true;
    time_update_start(instance, update_done);
}

void on_timer(void* context) {
    ROVA_LOG_T(TAG, "updating: background timer fired");
    time_do_update(static_cast<Time*>(context));
}

void on_pended_update(void* context) {
    time_do_update(static_cast<Time*>(context));
}

// The result is handled before the connection bit. When both arrive together, the flag is already
// cleared and the connection can start a new update. With the defaults, the next try comes after
// 10800 s on success and 600 s on failure.
void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<Time*>(context);
    if(events & EventUpdateSucceeded) {
        ROVA_LOG_D(TAG, "SNTP time update successful");
        instance->is_time_update_ongoing = false;
        if(instance->settings.is_enabled) start_timer_s(instance, instance->settings.background_sync_interval);
    } else if(events & EventUpdateFailed) {
        ROVA_LOG_E(TAG, "SNTP time update failed");
        instance->is_time_update_ongoing = false;
        if(instance->settings.is_enabled) start_timer_s(instance, instance->settings.retry_sync_interval);
    }
    if(events & EventWifiConnected) time_do_update(instance);
}

// On the Wi-Fi service's thread: compares and posts, nothing else.
void on_wifi_state(const void* value, void* context) {
    auto* instance = static_cast<Time*>(context);
    const WifiState state = static_cast<const WifiInfo*>(value)->state;
    // A notification may repeat the same state; without this test each repeat while connected
    // would ask for another update.
    if(state == instance->last_state) return;
    instance->last_state = state;
    if(state == WifiStateConnected) {
        ROVA_LOG_T(TAG, "updating: wi-fi connected");
        rova_event_loop_set_custom_event(instance->event_loop, EventWifiConnected);
    }
}

bool handle_get_settings(Time* instance, TimeMessage* message) {
    *message->settings_out = instance->settings;
    return true;
}

// The file is written first: when that fails, the old settings stay in force and subscribers hear
// nothing.
bool handle_set_settings(Time* instance, TimeMessage* message) {
    if(!time_settings_save(message->settings_in)) return false;
    instance->settings = *message->settings_in;
    rova_state_set(instance->state, &instance->settings);
    if(instance->settings.is_enabled) {
        rova_event_loop_pend_callback(instance->event_loop, on_pended_update, instance);
    } else {
        // An update already under way still finishes, but on_custom_event then finds the service
        // disabled and leaves the timer stopped.
        rova_event_loop_timer_stop(instance->timer);
    }
    return true;
}

// Local time is worked out from the RTC's UTC at each request, so a new zone or a corrected clock
// shows at once.
bool handle_get_local_time(Time* instance, TimeMessage* message) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs utc = datetime_from_rtc(&reading);
    *message->local_time = time_local_from_utc(&instance->settings.timezone, &utc.dt);
    return true;
}

using MessageHandler = bool (*)(Time*, TimeMessage*);
constexpr MessageHandler message_handlers[] = {
    handle_get_settings,   // TimeMessageTypeGetSettings
    handle_set_settings,   // TimeMessageTypeSetSettings
    handle_get_local_time, // TimeMessageTypeGetLocalTime
};

void on_message(RovaEventLoopObject, void* context) {
    auto* instance = static_cast<Time*>(context);
    TimeMessage message;
    rova_check(rova_message_queue_get(instance->message_queue, &message, 0) == RovaStatusOk);
    rova_check(message.type < std::size(message_handlers));
    const bool result = message_handlers[message.type](instance, &message);
    // The result must be written before the flag is set: once woken, the sender may return and its
    // variables are gone.
    if(message.is_success != nullptr) *message.is_success = result;
    if(message.lock != nullptr) rova_event_flag_set(message.lock, ROVA_API_LOCK_EVENT);
}

// Must not be called on the service's own thread, which would wait for an answer only it can give.
// Each request has its own flag, so an answer wakes just its sender.
void send_request(Time* instance, TimeMessage* message) {
    message->lock = rova_event_flag_alloc();
    rova_check(rova_message_queue_put(instance->message_queue, message, RovaWaitForever) == RovaStatusOk);
    rova_event_flag_wait(message->lock, ROVA_API_LOCK_EVENT, RovaFlagWaitAny, RovaWaitForever);
    rova_event_flag_free(message->lock);
}

Time* time_alloc() {
    auto* instance = new Time{};
    instance->event_loop = rova_event_loop_alloc();
    instance->message_queue = rova_message_queue_alloc(QueueLength, sizeof(TimeMessage));
    instance->timer = rova_event_loop_timer_alloc(instance->event_loop, on_timer, RovaEventLoopTimerTypeOnce, instance);
    rova_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, RovaEventLoopEventIn,
                                            on_message, instance);
    rova_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);

    time_settings_load(&instance->settings);
    instance->state = rova_state_alloc(sizeof(TimeSettingsV1));
    rova_state_set(instance->state, &instance->settings);
    if(instance->settings.is_enabled) start_timer_s(instance, instance->settings.boot_delay);

    // Set before subscribing, as on_wifi_state compares against it from the first notification on.
    instance->last_state = WifiStateUnknown;
    instance->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    rova_state_subscribe(wifi_get_state(instance->wifi), on_wifi_state, instance);
    // Published last, so whoever opens the record finds the settings loaded and the queue served.
    rova_record_create(RECORD_TIME, instance);
    return instance;
}

} // namespace

void time_get_settings(Time* instance, TimeSettingsV1* out) {
    rova_check(instance);
    rova_check(out);
    TimeMessage message{};
    message.type = TimeMessageTypeGetSettings;
    message.settings_out = out;
    send_request(instance, &message);
}

bool time_set_settings(Time* instance, const TimeSettingsV1* settings) {
    rova_check(instance);
    rova_check(settings);
    bool is_success = false;
    TimeMessage message{};
    message.type = TimeMessageTypeSetSettings;
    message.is_success = &is_success;
    message.settings_in = settings;
    send_request(instance, &message);
    return is_success;
}

LocalTime time_get_local_time(Time* instance) {
    rova_check(instance);
    LocalTime local{};
    TimeMessage message{};
    message.type = TimeMessageTypeGetLocalTime;
    message.local_time = &local;
    send_request(instance, &message);
    return local;
}

// Reads the RTC directly without a request, so it needs no instance and does not wait for the
// loop.
time_t time_get_timestamp_ms(void) {
    return time_t(rova_hal_rtc_get_timestamp_ms());
}

RovaState* time_get_settings_state(Time* instance) {
    rova_check(instance);
    return instance->state;
}

int32_t time_srv(void* context) {
    (void)context;
    ROVA_LOG_I(TAG, "Service starting...");
    Time* instance = time_alloc();
    rova_event_loop_run(instance->event_loop);
    return 0;
}
