// The brightness control service.
#include "brightness_curve.h"

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "light_sensor/light_sensor.h"
#include "setting_provider/setting_provider.h"
#include "status_lights/status_lights.h"

#include <array>
#include <cstddef>
#include <iterator>

// Turns a manual setting or the light sensor's level into output values for the front display, the
// back display and the status lights. The public setters and the sensor callback only post
// messages; one event loop takes them in turn and calls the handler for each type. After start-up
// the handlers alone change the mode, levels and overrides, which is why these fields need no
// lock. A handler changes the fields first and then applies them, and, where the change calls for
// it, saves the settings and updates the shared state.
#define TAG "BrightCtrl"

namespace {

constexpr const char* SettingsPath = "/data/config.json";
constexpr int SettingsVersion = 1;
// With four messages waiting, put() blocks its caller until the service takes one.
constexpr uint32_t QueueLength = 4;
// A light-level message waits this long for room, then is dropped: the
// sensor thread must not stall behind a busy brightness thread.
constexpr uint32_t LightLevelPutTimeoutMs = 10;

// The values index message_handlers, so a new type needs its handler at the same position.
typedef uint8_t MessageType;
enum {
    MessageTypeSetManualBrightness = 0,
    MessageTypeSetAutoBrightness = 1,
    MessageTypeLightSensor = 2,
    MessageTypeSetOverride = 3,
};

// Copied whole into the queue. The type tells which union member is set;
// MessageTypeSetAutoBrightness uses none.
struct Message {
    MessageType type;
    union {
        UserBrightness brightness;
        LightSensorLevel light_level;
        struct {
            bool enabled;
            BrightnessControlModule module;
            InternalBrightness value;
        } override_value;
    };
};

constexpr const char* mode_names[] = {"auto", "manual"};
constexpr BrightnessControlBrightnessMode default_mode = BrightnessControlBrightnessModeAuto;
constexpr IntMinMaxValidationContext brightness_range{0, 100};
constexpr SettingProviderEnumInterface mode_interface{mode_names, 2, sizeof(BrightnessControlBrightnessMode),
                                                      &default_mode};
constexpr SettingProviderIntInterface brightness_interface{setting_provider_int_min_max_is_valid, 50};
// Each entry finds its field in BrightnessSettingsV1 by offset, and the same table serves load and
// save, so it has to change together with that struct.
constexpr SettingProviderSetting settings_members[] = {
    {"mode", &mode_interface, nullptr, offsetof(BrightnessSettingsV1, mode), SettingProviderSettingTypeEnum},
    {"brightness", &brightness_interface, &brightness_range, offsetof(BrightnessSettingsV1, brightness),
     SettingProviderSettingTypeInt},
};
constexpr SettingProviderStructInterface settings_interface{nullptr, settings_members, std::size(settings_members)};
constexpr SettingProviderSetting settings_root{nullptr, &settings_interface, nullptr, 0,
                                               SettingProviderSettingTypeStruct};

} // namespace

struct BrightnessControl {
    RovaEventLoop* event_loop;
    RovaMessageQueue* message_queue;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    StatusLights* status_lights;
    RovaState* state;
    SettingProvider* setting_provider;
    bool is_auto;
    UserBrightness manual_brightness;
    // Kept up to date in manual mode too, so a switch to auto has a current level to start from.
    LightSensorLevel last_light_sensor_level;
    // Indexed by module. While an entry is false, the value at the same index in
    // brightness_override is not read.
    std::array<bool, BrightnessControlModuleCount> is_overridden;
    std::array<InternalBrightness, BrightnessControlModuleCount> brightness_override;
};

namespace {

// Waits without limit for room, so it must not run on the service's own thread: with a full queue
// that thread would wait for itself.
void put(BrightnessControl* instance, const Message& message) {
    rova_check(instance);
    rova_check(rova_message_queue_put(instance->message_queue, &message, RovaWaitForever) == RovaStatusOk);
}

// Leaves overrides out. They belong to single modules and come in later, in output_value.
InternalBrightness effective_brightness(const BrightnessControl* instance) {
    return instance->is_auto ? brightness_level_to_internal(instance->last_light_sensor_level.val)
                             : brightness_user_to_internal(instance->manual_brightness);
}

// The override replaces the common brightness before the curve, so it is shaped by the module's
// curve too. With manual 60 and an override of 20 on the back display, that display gets its curve
// of 20 and the other two get their curves of 60.
uint8_t output_value(const BrightnessControl* instance, BrightnessControlModule module, InternalBrightness b) {
    const InternalBrightness value = instance->is_overridden[module] ? instance->brightness_override[module] : b;
    return brightness_curve_apply(brightness_curve_of(module), value);
}

// Sets all three outputs each time, even if only one override changed, from a single common value
// so that they agree.
void apply(BrightnessControl* instance) {
    const InternalBrightness b = effective_brightness(instance);
    ROVA_LOG_D(TAG, "Set brightness %.2f", double(b.val));
    front_display_set_brightness(instance->front_display,
                                 {output_value(instance, BrightnessControlModuleFrontDisplay, b)});
    back_display_set_contrast(instance->back_display, {output_value(instance, BrightnessControlModuleBackDisplay, b)});
    // Waits for the status-light service's answer.
    status_lights_set_brightness(instance->status_lights,
                                 output_value(instance, BrightnessControlModuleStatusLights, b));
}

// effective_brightness is the common value, so a module's override does not show here.
// brightness_setting keeps the manual value in auto mode as well.
void update_state(BrightnessControl* instance) {
    auto* state = static_cast<BrightnessControlState*>(rova_state_acquire(instance->state));
    state->mode = instance->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual;
    state->effective_brightness = brightness_internal_to_user(effective_brightness(instance)).val;
    state->brightness_setting = instance->manual_brightness.val;
    rova_state_release(instance->state);
}

void save(BrightnessControl* instance) {
    const BrightnessSettingsV1 settings{instance->is_auto ? BrightnessControlBrightnessModeAuto
                                                          : BrightnessControlBrightnessModeManual,
                                        instance->manual_brightness.val};
    // A failed save is only logged: the new brightness stays in effect, but the file does not have
    // it for the next start.
    if(!setting_provider_save(instance->setting_provider, &settings_root, &settings)) {
        ROVA_LOG_E(TAG, "Failed to save settings");
    }
}

void handle_set_manual(BrightnessControl* instance, const Message& message) {
    rova_check(message.type == MessageTypeSetManualBrightness);
    instance->is_auto = false;
    instance->manual_brightness = message.brightness;
    apply(instance);
    save(instance);
    update_state(instance);
}

// Leaves manual_brightness alone, so the user's last value is saved along with the mode. The
// stored sensor level takes effect at once, without waiting for the next reading.
void handle_set_auto(BrightnessControl* instance, const Message& message) {
    rova_check(message.type == MessageTypeSetAutoBrightness);
    instance->is_auto = true;
    apply(instance);
    save(instance);
    update_state(instance);
}

void handle_light_sensor(BrightnessControl* instance, const Message& message) {
    rova_check(message.type == MessageTypeLightSensor);
    // An unchanged level ends here, which spares the outputs and the wait for the status lights.
    if(message.light_level.val == instance->last_light_sensor_level.val) return;
    ROVA_LOG_I(TAG, "Light sensor brightness: %hhu", message.light_level.val);
    instance->last_light_sensor_level = message.light_level;
    // In manual mode the level is only remembered. If it moves from 3 to 7 now, a later switch to
    // auto starts at 7. Nothing is saved in either mode, since the level is not a setting.
    if(!instance->is_auto) return;
    apply(instance);
    update_state(instance);
}

// Neither saves nor updates the state: an override lives only in memory and is gone after a
// restart. The module index was checked by the public functions before posting.
void handle_set_override(BrightnessControl* instance, const Message& message) {
    rova_check(message.type == MessageTypeSetOverride);
    const auto& o = message.override_value;
    instance->is_overridden[o.module] = o.enabled;
    instance->brightness_override[o.module] = o.value;
    apply(instance);
}

using MessageHandler = void (*)(BrightnessControl*, const Message&);
// Each handler checks its own message type, so an order that differs from the enum stops at the
// first message concerned.
constexpr MessageHandler message_handlers[] = {
    handle_set_manual,   // MessageTypeSetManualBrightness
    handle_set_auto,     // MessageTypeSetAutoBrightness
    handle_light_sensor, // MessageTypeLightSensor
    handle_set_override, // MessageTypeSetOverride
};

void on_message(RovaEventLoopObject, void* context) {
    auto* instance = static_cast<BrightnessControl*>(context);
    Message message;
    // A timeout of 0 is enough, as the loop calls this when a message is there and nothing else
    // reads the queue.
    rova_check(rova_message_queue_get(instance->message_queue, &message, 0) == RovaStatusOk);
    rova_check(message.type < std::size(message_handlers));
    message_handlers[message.type](instance, message);
}

// On "LightSensorSrv": only posts.
void on_light_sensor(const void* value, void* context) {
    auto* instance = static_cast<BrightnessControl*>(context);
    Message message{};
    message.type = MessageTypeLightSensor;
    message.light_level = static_cast<const LightSensorState*>(value)->level;
    rova_message_queue_put(instance->message_queue, &message, LightLevelPutTimeoutMs);
}

BrightnessControl* brightness_control_alloc() {
    // The empty braces zero the fields, so no module starts overridden.
    auto* instance = new BrightnessControl{};
    instance->event_loop = rova_event_loop_alloc();
    instance->message_queue = rova_message_queue_alloc(QueueLength, sizeof(Message));
    rova_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, RovaEventLoopEventIn,
                                            on_message, instance);
    instance->front_display = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
    instance->back_display = static_cast<BackDisplaySrv*>(rova_record_open(RECORD_BACK_DISPLAY));
    instance->status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));

    auto* light_sensor = static_cast<LightSensor*>(rova_record_open(RECORD_LIGHT_SENSOR));
    LightSensorState sensor_state;
    // The queue has to exist by now, because the callback may post from the sensor's thread at
    // once. Such messages wait until the event loop runs, after the first level below is stored.
    rova_state_get_subscribe(light_sensor_get_state(light_sensor), &sensor_state, on_light_sensor, instance);
    instance->last_light_sensor_level = sensor_state.level;

    instance->setting_provider = setting_provider_alloc(SettingsPath, SettingsVersion, nullptr, 0);
    BrightnessSettingsV1 settings{};
    setting_provider_load(instance->setting_provider, &settings_root, &settings);
    instance->is_auto = settings.mode == BrightnessControlBrightnessModeAuto;
    // The file's number is clamped like one from a caller, so manual_brightness holds a clamped
    // value from either source.
    instance->manual_brightness = brightness_clamp_to_user(settings.brightness);

    instance->state = rova_state_alloc(sizeof(BrightnessControlState));
    // Needs the mode, the manual value and the sensor level, so it comes after all three are set.
    update_state(instance);
    apply(instance);
    return instance;
}

} // namespace

void brightness_control_set_auto_brightness(BrightnessControl* instance) {
    Message message{};
    message.type = MessageTypeSetAutoBrightness;
    put(instance, message);
}

void brightness_control_set_manual_brightness(BrightnessControl* instance, uint8_t brightness) {
    Message message{};
    message.type = MessageTypeSetManualBrightness;
    // Clamped before posting, since the handler stores the value as it is.
    message.brightness = brightness_clamp_to_user(brightness);
    put(instance, message);
}

void brightness_control_set_brightness_override(BrightnessControl* instance, BrightnessControlModule module,
                                                uint8_t value) {
    rova_check(module < BrightnessControlModuleCount);
    Message message{};
    message.type = MessageTypeSetOverride;
    message.override_value = {true, module, brightness_user_to_internal(brightness_clamp_to_user(value))};
    put(instance, message);
}

void brightness_control_reset_brightness_override(BrightnessControl* instance, BrightnessControlModule module) {
    rova_check(module < BrightnessControlModuleCount);
    Message message{};
    message.type = MessageTypeSetOverride;
    // The 0.0 is a filler: with enabled false the module follows the common brightness again.
    message.override_value = {false, module, {0.0f}};
    put(instance, message);
}

// The state stays the service's own; callers get a pointer to it, not a copy.
RovaState* brightness_control_get_state(BrightnessControl* instance) {
    rova_check(instance);
    return instance->state;
}

int32_t brightness_control_srv(void* context) {
    (void)context;
    BrightnessControl* instance = brightness_control_alloc();
    // Published only after the allocation is complete, so whoever opens the record finds the queue
    // and a filled state. Messages posted before the loop starts wait in the queue.
    rova_record_create(RECORD_BRIGHTNESS_CONTROL, instance);
    rova_event_loop_run(instance->event_loop);
    return 0;
}
