/*
 * The status lights service ("StatusLightsSrv", record "status_lights"). The
 * co-processor drives the status LEDs; this service tells it which effect to
 * run, in which colour and how bright, as 6-byte records on the intercom
 * StatusLights channel (send only).
 *
 * The calls below may be made from any thread (not from an interrupt). Each
 * waits until its record was sent: at most 5 s for the service to take it,
 * then up to 5 s for the link to send it.
 */
#pragma once

#include "pixels/color.h"
#include "intercom_protocol/status_lights_frame.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_LIGHTS "status_lights"

typedef struct StatusLights StatusLights;

typedef enum {
    StatusLightsStatusOk = 0,
    StatusLightsStatusTimeout = 1, /* the service or the link did not take it in time */
    StatusLightsStatusError = 2,   /* the link is down */
} StatusLightsStatus;

/* 0..100 percent. */
typedef struct {
    uint8_t val;
} StatusLightsBrightness;

typedef struct __attribute__((packed)) {
    StatusLightsCommandId id;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
        struct __attribute__((packed)) {
            uint8_t brightness; /* 0..100 */
            uint8_t reserved[4];
        } set_brightness;
    };
} StatusLightsCommand;

/* The service thread's body (row "StatusLightsSrv" of the service table). */
int32_t status_lights_srv(void* context);

/* Runs `preset` in `color`. A NULL object or a preset above 5 stops the
 * system. */
StatusLightsStatus status_lights_run_preset(StatusLights* status_lights, StatusLightsPreset preset, Color color);

/* Sets the brightness, above 100 taken as 100. A NULL object stops the
 * system. */
StatusLightsStatus status_lights_set_brightness(StatusLights* status_lights, uint8_t brightness);

#ifdef __cplusplus
}
#endif
