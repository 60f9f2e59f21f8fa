// The input service: the co-processor's key, switch and encoder messages
// become key events on "input_events". The receive handler (intercom's
// thread) and the public calls only queue the key's transition; every event
// is produced on the "InputSrv" thread in the order the transitions came, so
// a key pressed right after another (an Ok, then a turn of the encoder) is
// never taken first, and two steps of one key are two events.
#include "input/input.h"
#include "input_internal.h"

#include "intercom/intercom.h"

#include <array>

namespace {

constexpr const char* Tag = "Input";

constexpr uint32_t PressTimerPeriodMs = 150;
constexpr uint32_t SwitchStartupTimeoutMs = 1500;
// Ticks of the press timer at which Long is sent; later ticks repeat.
constexpr uint8_t PressCounterLong = 2;

// Transitions waiting for the service thread; a human cannot fill it
// between two passes of the loop.
constexpr uint32_t TransitionQueueLength = 32;
constexpr uint8_t TransitionPress = 1u << 0;
constexpr uint8_t TransitionRelease = 1u << 1;

constexpr std::array<const char*, InputKeyMAX> key_names = {
    "InputKeyUp",    "InputKeyDown", "InputKeyRight",  "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart", "InputKeyVexa", "InputKeyCustom", "InputKeyOff",  "InputKeyApps", "InputKeySettings",
};

constexpr std::array<const char*, InputTypeMAX> type_names = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

// Any thread; never waits.
void input_queue_transition(Input* input, InputKey key, uint8_t transition) {
    rova_check(input);
    rova_check(key < InputKeyMAX);
    const InputTransition queued = {key, transition};
    if(rova_message_queue_put(input->transitions, &queued, 0) != RovaStatusOk)
        ROVA_LOG_W(Tag, "Dropped a key event of %s: queue full", input_get_key_name(key));
}

void input_publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    InputEvent event = {key, type, 0, sequence};
    rova_pubsub_publish(input->event_pubsub, &event);
}

// Only presses of the switch keys move the position; subscribers hear every
// such press, also when the position stays.
void input_update_switch_state(Input* input, InputKey key, InputType type) {
    rova_check(type == InputTypePress || type == InputTypeRelease);
    if(type != InputTypePress || key < InputKeyVexa) return;
    uint8_t position = uint8_t(key - InputKeyVexa);
    rova_state_set(input->switch_pos, &position);
}

void input_handle_press(InputPinState& pin) {
    Input* input = pin.input;
    pin.sequence = ++input->sequence;
    rova_event_loop_timer_start(pin.press_timer, PressTimerPeriodMs);
    input_update_switch_state(input, pin.key, InputTypePress);
    input_publish(input, pin.key, InputTypePress, pin.sequence);
}

void input_handle_release(InputPinState& pin) {
    Input* input = pin.input;
    rova_event_loop_timer_stop(pin.press_timer);
    if(pin.press_counter < PressCounterLong) input_publish(input, pin.key, InputTypeShort, pin.sequence);
    pin.press_counter = 0;
    input_update_switch_state(input, pin.key, InputTypeRelease);
    input_publish(input, pin.key, InputTypeRelease, pin.sequence);
}

void input_transitions_callback(RovaEventLoopObject, void* context) {
    auto* input = static_cast<Input*>(context);
    InputTransition transition;
    while(rova_message_queue_get(input->transitions, &transition, 0) == RovaStatusOk) {
        InputPinState& pin = input->pin_states[transition.key];
        if(transition.bits & TransitionPress) input_handle_press(pin);
        if(transition.bits & TransitionRelease) input_handle_release(pin);
    }
}

void input_press_timer_callback(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == PressCounterLong) {
        input_publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if(pin->press_counter > PressCounterLong) {
        pin->press_counter = PressCounterLong;
        input_publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

// The co-processor normally reports the position well before this fires.
void input_switch_startup_timer_callback(void* context) {
    auto* input = static_cast<Input*>(context);
    uint8_t position = InputSwitchPositionMAX;
    rova_state_get(input->switch_pos, &position);
    if(position != InputSwitchPositionMAX) return;
    position = InputSwitchPositionVexa;
    rova_state_set(input->switch_pos, &position);
}

} // namespace

// The message comes from outside the MCU: one of the wrong size, or with a
// button or switch position we do not have, is dropped with a warning rather
// than becoming a key (or stopping the system).
void input_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    rova_check(context);
    auto* input = static_cast<Input*>(context);
    if(size != InputCommonEventSize) {
        ROVA_LOG_W(Tag, "Dropped an input message of %u bytes", unsigned(size));
        return;
    }
    InputCommonEvent message = input_common_event_decode(data);
    switch(message.device) {
    case InputDeviceButton:
        if(message.button >= InputButtonMAX) {
            ROVA_LOG_W(Tag, "Dropped a message of unknown button %u", unsigned(message.button));
            return;
        }
        if(message.action == InputActionPress) {
            input_key_press(input, InputKey(InputKeyOk + message.button));
        } else {
            input_key_release(input, InputKey(InputKeyOk + message.button));
        }
        break;
    case InputDeviceSwitch:
        if(message.switch_position >= InputSwitchPositionMAX) {
            ROVA_LOG_W(Tag, "Dropped a message of unknown switch position %u", unsigned(message.switch_position));
            return;
        }
        input_key_toggle(input, InputKey(InputKeyVexa + message.switch_position));
        break;
    case InputDeviceEncoder:
        // Only the direction counts, one step per message.
        input_key_toggle(input, message.encoder_delta > 0 ? InputKeyUp : InputKeyDown);
        break;
    default:
        break;
    }
}

InputCommonEvent input_common_event_decode(const uint8_t* data) {
    InputCommonEvent message{};
    message.device = data[0];
    message.button = data[2];
    message.action = data[3];
    message.switch_position = data[2];
    message.encoder_delta = int16_t(uint16_t(data[2] | (data[3] << 8)));
    return message;
}

Input* input_alloc(void) {
    auto* input = new Input{};
    input->event_pubsub = rova_pubsub_alloc();
    input->event_loop = rova_event_loop_alloc();
    rova_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);

    for(size_t key = 0; key < InputKeyMAX; key++) {
        InputPinState& pin = input->pin_states[key];
        pin.key = InputKey(key);
        pin.input = input;
        pin.press_counter = 0;
        pin.press_timer = rova_event_loop_timer_alloc(input->event_loop, input_press_timer_callback,
                                                      RovaEventLoopTimerTypePeriodic, &pin);
    }
    input->transitions = rova_message_queue_alloc(TransitionQueueLength, sizeof(InputTransition));
    rova_event_loop_subscribe_message_queue(input->event_loop, input->transitions, RovaEventLoopEventIn,
                                            input_transitions_callback, input);

    input->switch_pos = rova_state_alloc(sizeof(uint8_t));
    uint8_t unknown = InputSwitchPositionMAX;
    rova_state_set(input->switch_pos, &unknown);
    input->switch_startup_timer = rova_event_loop_timer_alloc(input->event_loop, input_switch_startup_timer_callback,
                                                              RovaEventLoopTimerTypeOnce, input);
    rova_event_loop_timer_start(input->switch_startup_timer, SwitchStartupTimeoutMs);

    rova_record_create(RECORD_INPUT, input);
    return input;
}

int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, IntercomChannelIdInput, input_intercom_rx_callback, input);
    rova_event_loop_run(input->event_loop);
    rova_crash("Input event loop returned");
}

void input_key_press(Input* input, InputKey key) {
    input_queue_transition(input, key, TransitionPress);
}

void input_key_release(Input* input, InputKey key) {
    input_queue_transition(input, key, TransitionRelease);
}

void input_key_toggle(Input* input, InputKey key) {
    input_queue_transition(input, key, TransitionPress | TransitionRelease);
}

RovaState* input_get_switch_pos(Input* input) {
    rova_check(input);
    return input->switch_pos;
}

const char* input_get_key_name(InputKey key) {
    rova_check(key < InputKeyMAX);
    return key_names[key];
}

const char* input_get_type_name(InputType type) {
    rova_check(type < InputTypeMAX);
    return type_names[type];
}
