/* The input service: turns the co-processor's key, switch and encoder
 * messages into key events (Press, Short, Long, Repeat, Release) published on
 * the record "input_events", and keeps the switch position as an observable
 * state. Published as the record "input". */
#pragma once

#include "intercom_protocol/input_frame.h"
#include "rova/rova.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

/* Keys 7..11 are the five switch positions in switch order. */
typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyVexa = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

/* sequence_number is the same for every event of one press, from Press to
 * Release. */
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source; /* always 0 from the service */
    uint32_t sequence_number;
} InputEvent;

typedef struct Input Input;

/* The service thread's body (row "InputSrv" of the service table). */
int32_t input_srv(void* context);

/* Any thread: the key is pressed / released / pressed and released at once.
 * They queue the transition for the service's thread without waiting; a full
 * queue drops it with a warning. Crash on NULL or a key out of range. */
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

/* The switch position: a state of one InputSwitchPosition byte. Crashes on
 * NULL. */
RovaState* input_get_switch_pos(Input* input);

/* "InputKeyUp" ... "InputKeySettings"; crashes on any other value. */
const char* input_get_key_name(InputKey key);
/* "InputTypePress" ... "InputTypeRepeat"; crashes on any other value. */
const char* input_get_type_name(InputType type);

#ifdef __cplusplus
}
#endif
