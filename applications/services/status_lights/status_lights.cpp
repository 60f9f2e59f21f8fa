// The status lights service. Callers hand one request at a time to the
// service thread (the admission semaphore), which turns it into a record on
// the StatusLights channel and completes the caller's lock. The semaphore
// stays taken until the link first comes up, so early callers time out
// rather than wait for ever; once the link failed it stays free and every
// request is refused at once.
#include "status_lights/status_lights.h"
#include "status_lights_internal.h"

#include "intercom/intercom.h"
#include "rova/rova.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* Tag = "StatusLights";
constexpr uint32_t ApiTimeoutMs = 5000;
constexpr uint32_t SendTimeoutMs = 5000;
constexpr uint8_t BrightnessMax = STATUS_LIGHTS_BRIGHTNESS_MAX;

enum : uint32_t {
    StatusLightsEventLinkUp = 1u << 0,
    StatusLightsEventLinkFailed = 1u << 1,
    StatusLightsEventRequest = 1u << 2,
};

enum StatusLightsApiMessageType : uint8_t {
    StatusLightsApiMessageTypeSetBrightness = 0,
    StatusLightsApiMessageTypeGetBrightness = 1,
    StatusLightsApiMessageTypeRunPreset = 2,
};

struct StatusLightsApiMessage {
    StatusLightsApiMessageType type;
    StatusLightsStatus* status;
    RovaApiLock lock;
    union {
        struct {
            uint8_t brightness;
        } set_brightness;
        struct {
            StatusLightsBrightness* brightness;
        } get_brightness;
        struct {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
    };
};

static_assert(sizeof(StatusLightsCommand) == STATUS_LIGHTS_COMMAND_SIZE);
static_assert(offsetof(StatusLightsCommand, run_preset.color) == 2);

} // namespace

struct StatusLights {
    RovaEventLoop* event_loop;
    RovaSemaphore* api_semaphore;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    StatusLightsApiMessage api_message;
    StatusLightsBrightness brightness;
    // Service thread only: the admission semaphore is the service's own
    // (never released yet), not a caller's.
    bool holds_admission;
};

namespace {

// ---- Caller's side ----

StatusLightsStatus status_lights_request(StatusLights* status_lights, StatusLightsApiMessage& message) {
    StatusLightsStatus result = StatusLightsStatusError;
    message.status = &result;
    message.lock = api_lock_alloc_locked();
    if(rova_semaphore_acquire(status_lights->api_semaphore, rova_ms_to_ticks(ApiTimeoutMs)) != RovaStatusOk) {
        ROVA_LOG_E(Tag, "Request timed out");
        api_lock_free(message.lock);
        return StatusLightsStatusTimeout;
    }
    RovaApiLock lock = message.lock;
    status_lights->api_message = message;
    rova_event_loop_set_custom_event(status_lights->event_loop, StatusLightsEventRequest);
    api_lock_wait_unlock_and_free(lock);
    return result;
}

// ---- Service thread ----

StatusLightsStatus status_lights_send(StatusLights* status_lights, const StatusLightsCommand& command) {
    if(!status_lights->intercom_ch) return StatusLightsStatusError;
    size_t sent = intercom_tx(status_lights->intercom_ch, &command, sizeof(command), SendTimeoutMs);
    return sent < sizeof(command) ? StatusLightsStatusTimeout : StatusLightsStatusOk;
}

StatusLightsStatus status_lights_handle_set_brightness(StatusLights* status_lights,
                                                       const StatusLightsApiMessage& message) {
    status_lights->brightness.val = std::min(message.set_brightness.brightness, BrightnessMax);
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdSetBrightness;
    command.set_brightness.brightness = status_lights->brightness.val;
    return status_lights_send(status_lights, command);
}

StatusLightsStatus status_lights_handle_get_brightness(StatusLights* status_lights,
                                                       const StatusLightsApiMessage& message) {
    *message.get_brightness.brightness = status_lights->brightness;
    return StatusLightsStatusOk;
}

StatusLightsStatus status_lights_handle_run_preset(StatusLights* status_lights, const StatusLightsApiMessage& message) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.run_preset.preset = message.run_preset.preset;
    command.run_preset.color = message.run_preset.color;
    return status_lights_send(status_lights, command);
}

using StatusLightsHandler = StatusLightsStatus (*)(StatusLights*, const StatusLightsApiMessage&);

constexpr StatusLightsHandler handlers[] = {
    status_lights_handle_set_brightness, // StatusLightsApiMessageTypeSetBrightness
    status_lights_handle_get_brightness, // StatusLightsApiMessageTypeGetBrightness
    status_lights_handle_run_preset,     // StatusLightsApiMessageTypeRunPreset
};

void status_lights_admit(StatusLights* status_lights) {
    if(!status_lights->holds_admission) return;
    status_lights->holds_admission = false;
    rova_check(rova_semaphore_release(status_lights->api_semaphore) == RovaStatusOk);
}

// A request in hand while the link fails is not completed here: its event
// is pending or in this same batch, and its handler finds no channel and
// answers Error. Completing it twice would signal a freed lock.
void status_lights_handle_link_failed(StatusLights* status_lights) {
    status_lights->intercom_ch = nullptr;
    status_lights_admit(status_lights);
}

void status_lights_handle_request(StatusLights* status_lights) {
    StatusLightsApiMessage& message = status_lights->api_message;
    if(!message.lock) return;
    rova_check(message.type < std::size(handlers));
    *message.status = handlers[message.type](status_lights, message);
    RovaApiLock lock = message.lock;
    message.lock = nullptr;
    api_lock_unlock(lock);
    rova_check(rova_semaphore_release(status_lights->api_semaphore) == RovaStatusOk);
}

IntercomStatus status_lights_link_state(StatusLights* status_lights) {
    uint8_t state = IntercomStatusUnknown;
    rova_state_get(intercom_get_state(status_lights->intercom), &state);
    return IntercomStatus(state);
}

void status_lights_handle_link_up(StatusLights* status_lights) {
    // Up and failed again in the same batch: the failure was the later one
    // (the link never recovers), so nothing is opened.
    if(status_lights_link_state(status_lights) != IntercomStatusOk) return;
    rova_check(status_lights->intercom_ch == nullptr);
    status_lights->intercom_ch =
        intercom_channel_open(status_lights->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    status_lights_admit(status_lights);
}

// Events that arrive together are all handled, the failure first so that a
// request in the same batch is refused rather than sent into a dead link.
void status_lights_custom_event(uint32_t events, void* context) {
    auto* status_lights = static_cast<StatusLights*>(context);
    if(events & StatusLightsEventLinkFailed) status_lights_handle_link_failed(status_lights);
    if(events & StatusLightsEventRequest) status_lights_handle_request(status_lights);
    if(events & StatusLightsEventLinkUp) status_lights_handle_link_up(status_lights);
}

// On whichever thread changes the link state.
void status_lights_intercom_state_changed(const void* value, void* context) {
    auto* status_lights = static_cast<StatusLights*>(context);
    switch(*static_cast<const uint8_t*>(value)) {
    case IntercomStatusOk:
        rova_event_loop_set_custom_event(status_lights->event_loop, StatusLightsEventLinkUp);
        break;
    case IntercomStatusUnknown:
        break;
    default:
        rova_event_loop_set_custom_event(status_lights->event_loop, StatusLightsEventLinkFailed);
        break;
    }
}

StatusLights* status_lights_alloc() {
    auto* status_lights = new StatusLights{};
    status_lights->event_loop = rova_event_loop_alloc();
    status_lights->api_semaphore = rova_semaphore_alloc(1, 0);
    status_lights->holds_admission = true;
    status_lights->brightness.val = BrightnessMax;
    return status_lights;
}

} // namespace

int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* status_lights = status_lights_alloc();
    status_lights->intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    rova_event_loop_set_custom_event_callback(status_lights->event_loop, status_lights_custom_event, status_lights);
    rova_state_subscribe(intercom_get_state(status_lights->intercom), status_lights_intercom_state_changed,
                         status_lights);
    rova_record_create(RECORD_STATUS_LIGHTS, status_lights);
    rova_event_loop_run(status_lights->event_loop);
    rova_crash("Status lights event loop returned");
}

StatusLightsStatus status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color) {
    rova_check(status_lights);
    rova_check(preset < StatusLightsPresetsCount);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    return status_lights_request(status_lights, message);
}

StatusLightsStatus status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness) {
    rova_check(status_lights);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeSetBrightness;
    message.set_brightness.brightness = brightness;
    return status_lights_request(status_lights, message);
}

StatusLightsStatus status_lights_get_brightness(StatusLights* status_lights, StatusLightsBrightness* brightness) {
    rova_check(status_lights);
    rova_check(brightness);
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeGetBrightness;
    message.get_brightness.brightness = brightness;
    return status_lights_request(status_lights, message);
}
