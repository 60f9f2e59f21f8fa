/*
 * Brightness control ("BrightnessControl", record "brightness_control"):
 * one brightness for the front display, the back display's contrast and the
 * status lights, either automatic (from the light sensor's level) or a
 * manual value 0..100 kept in the service's settings file, each output
 * mapped through a curve of its own. A settings screen may pin one output
 * to a fixed value for a while (an override, never stored).
 *
 * The calls below may be made from any thread (not from an interrupt); the
 * setters are asynchronous and wait only for room in the service's queue.
 * A NULL service stops the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BRIGHTNESS_CONTROL "brightness_control"

typedef struct BrightnessControl BrightnessControl;

typedef uint8_t BrightnessControlModule;
enum {
    BrightnessControlModuleFrontDisplay = 0,
    BrightnessControlModuleBackDisplay = 1,
    BrightnessControlModuleStatusLights = 2,
    BrightnessControlModuleCount = 3,
};

typedef uint8_t BrightnessControlBrightnessMode;
enum {
    BrightnessControlBrightnessModeAuto = 0,
    BrightnessControlBrightnessModeManual = 1,
};

typedef struct {
    BrightnessControlBrightnessMode mode;
    uint8_t effective_brightness; /* 0..100, in force before overrides */
    uint8_t brightness_setting;   /* 0..100, the manual value */
} BrightnessControlState;

typedef struct {
    BrightnessControlBrightnessMode mode;
    int brightness; /* 0..100 */
} BrightnessSettingsV1;
typedef BrightnessSettingsV1 BrightnessSettings;

/* Automatic mode: the outputs follow the light sensor. */
void brightness_control_set_auto_brightness(BrightnessControl* instance);

/* Manual mode with `brightness`, clamped to 0..100. */
void brightness_control_set_manual_brightness(BrightnessControl* instance, uint8_t brightness);

/* Pins one output to `value` (clamped to 0..100) until reset. */
void brightness_control_set_brightness_override(BrightnessControl* instance, BrightnessControlModule module,
                                                uint8_t value);

/* The output follows the computed brightness again. */
void brightness_control_reset_brightness_override(BrightnessControl* instance, BrightnessControlModule module);

/* The RovaState of BrightnessControlState. No wait. */
RovaState* brightness_control_get_state(BrightnessControl* instance);

/* Service body (service table row "BrightnessControl"); never returns. */
int32_t brightness_control_srv(void* context);

#ifdef __cplusplus
}
#endif
