/* The record of intercom channel StatusLights, device to co-processor:
 * always 6 bytes, packed. The command id, then for RunPreset the preset and
 * the colour as b, g, r, a; for SetBrightness the brightness 0..100 and
 * four zero bytes. (The status lights service lays it out as its
 * StatusLightsCommand.) */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What each effect looks like is the co-processor's business. */
typedef uint8_t StatusLightsPreset;
enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetNotification = 5,
    StatusLightsPresetsCount = 6,
};

typedef uint8_t StatusLightsCommandId;
enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
};

#define STATUS_LIGHTS_COMMAND_SIZE 6
#define STATUS_LIGHTS_BRIGHTNESS_MAX 100

#ifdef __cplusplus
}
#endif
