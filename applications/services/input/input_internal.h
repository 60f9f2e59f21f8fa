/* Inside the input service: its object, the co-processor's message and the
 * steps the service body is made of (tests drive them directly). */
#pragma once

#include "input/input.h"
#include "intercom_protocol/input_frame.h"

#include <array>
#include <stddef.h>
#include <stdint.h>

/* The co-processor's message (input_frame.h), decoded field by field, so
 * every field is set whatever the device. */
struct InputCommonEvent {
    uint8_t device;          /* InputDevice */
    uint8_t button;          /* InputButton, byte 2 */
    uint8_t action;          /* InputAction, byte 3 */
    uint8_t switch_position; /* InputSwitchPosition, byte 2 */
    int16_t encoder_delta;   /* bytes 2-3 */
};

InputCommonEvent input_common_event_decode(const uint8_t* data);

struct InputPinState {
    RovaEventLoopTimer* press_timer;
    uint32_t sequence; /* of the key's current press */
    InputKey key;
    uint8_t press_counter; /* press timer ticks since the press, held at 2 once Long was sent */
    Input* input;
};

/* A key's press, release or both (a toggle), queued for the service thread. */
struct InputTransition {
    InputKey key;
    uint8_t bits;
};

struct Input {
    RovaMessageQueue* transitions;
    RovaPubSub* event_pubsub;
    RovaState* switch_pos;
    RovaEventLoop* event_loop;
    RovaEventLoopTimer* switch_startup_timer;
    std::array<InputPinState, InputKeyMAX> pin_states;
    uint32_t sequence; /* the last one given out, across all keys */
};

/* On the service thread: the object, its loop, pubsub and timers, and the
 * records "input_events" and "input". */
Input* input_alloc(void);

/* The Input channel's receive handler (intercom's receive thread). */
void input_intercom_rx_callback(const uint8_t* data, size_t size, void* context);
