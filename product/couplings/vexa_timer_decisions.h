/*
 * The decisions of the timer's couplings, apart from the services they
 * reach so that they read (and test) as tables: the status lights of each
 * timer state, the Matter switch state a timer event asks for, and what a
 * report of the switch does to the timer. Pure functions, any thread.
 */
#pragma once

#include "vexa_timer/vexa_timer.h"

#include "status_lights/status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    StatusLightsPreset preset;
    Color color;
} VexaTimerStatusLightsPreset;

/* The lights of a state; a state above Rest stops the system. */
const VexaTimerStatusLightsPreset* vexa_timer_status_lights_preset(VexaTimerState state);
/* The state the lights show after `event`, given the timer's current state;
 * false for events that do not change them. */
bool vexa_timer_status_lights_state(const VexaTimerEvent* event, VexaTimerState current, VexaTimerState* shown);

/* The switch state a smart-home timer's event asks for; false for no change.
 * `current` and `running` are the timer's after the event. */
bool vexa_timer_smart_home_wanted(const VexaTimerEvent* event, VexaTimerState current, bool running,
                                  MatterSwitchState* wanted);

typedef enum : uint8_t {
    VexaTimerSwitchActionNone = 0,
    VexaTimerSwitchActionStore = 1,         /* the first report: only stored */
    VexaTimerSwitchActionStartWithApp = 2,  /* start (or resume) with the app shown */
    VexaTimerSwitchActionToggle = 3,        /* resume */
    VexaTimerSwitchActionSkip = 4,          /* to the next work interval */
    VexaTimerSwitchActionToggleAndSkip = 5, /* resume, then skip */
    VexaTimerSwitchActionStopAndExit = 6,   /* stop and close the app */
} VexaTimerSwitchAction;

typedef struct {
    VexaTimerSwitchAction action;
    /* Unknown: none (the timer events that follow set the switch). */
    MatterSwitchState result;
} VexaTimerSwitchDecision;

/* What a report of the switch does, given the last known switch state and
 * the timer's state, whether it counts and whether seconds of the interval
 * have passed. */
VexaTimerSwitchDecision vexa_timer_smart_home_decide(MatterSwitchState reported, MatterSwitchState known,
                                                     VexaTimerState state, bool running, bool elapsed);

#ifdef __cplusplus
}
#endif
