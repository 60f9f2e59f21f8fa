// The couplings' decisions as tables and small switches.
#include "vexa_timer_decisions.h"

#include <array>

namespace {

// Indexed by VexaTimerState.
constexpr std::array<VexaTimerStatusLightsPreset, 3> status_lights_presets = {{
    {StatusLightsPresetOff, {.b = 0, .g = 0, .r = 0, .a = 0}},              // Idle
    {StatusLightsPresetStaticColor, {.b = 0, .g = 0, .r = 150, .a = 255}},  // Work: red
    {StatusLightsPresetStaticColor, {.b = 5, .g = 150, .r = 10, .a = 255}}, // Rest: green
}};

} // namespace

extern "C" {

// The pointer leads into a constant table that lives as long as the program, so callers may keep
// it and must not free it. A new timer state needs a row here, or the check below stops the
// program.
const VexaTimerStatusLightsPreset* vexa_timer_status_lights_preset(VexaTimerState state) {
    rova_check(state < status_lights_presets.size());
    return &status_lights_presets[state];
}

// False means the event does not concern the lights, and *shown is then left unwritten; the caller
// passes an uninitialised variable and may read it only after true.
bool vexa_timer_status_lights_state(const VexaTimerEvent* event, VexaTimerState current, VexaTimerState* shown) {
    rova_check(event && shown);
    switch(event->type) {
    case VexaTimerEventTypeStateChanged:
        *shown = event->state_changed.state;
        return true;
    case VexaTimerEventTypeIntervalEnded:
        // Waiting at an interval's start, or done.
        *shown = VexaTimerStateIdle;
        return true;
    // A resume has no state of its own, so the caller's current one is shown: resuming in Rest
    // lights green again, while a pause in either state goes dark.
    case VexaTimerEventTypePaused:
        *shown = event->paused.is_paused ? VexaTimerStateIdle : current;
        return true;
    // Ticks must end here: the caller runs the preset after each true, and that call can hold the
    // timer thread for seconds.
    default:
        return false;
    }
}

bool vexa_timer_smart_home_wanted(const VexaTimerEvent* event, VexaTimerState current, bool running,
                                  MatterSwitchState* wanted) {
    rova_check(event && wanted);
    switch(event->type) {
    // The new state comes from the event, not from current. Work with running false gives Off, and
    // the later resume turns the switch on through the Paused case.
    case VexaTimerEventTypeStateChanged:
        *wanted =
            event->state_changed.state == VexaTimerStateWork && running ? MatterSwitchStateOn : MatterSwitchStateOff;
        return true;
    case VexaTimerEventTypePaused:
        // A pause in rest leaves the switch (already off) alone.
        if(current != VexaTimerStateWork) return false;
        *wanted = event->paused.is_paused ? MatterSwitchStateOff : MatterSwitchStateOn;
        return true;
    case VexaTimerEventTypeIntervalEnded:
        *wanted = MatterSwitchStateOff;
        return true;
    default:
        return false;
    }
}

VexaTimerSwitchDecision vexa_timer_smart_home_decide(MatterSwitchState reported, MatterSwitchState known,
                                                     VexaTimerState state, bool running, bool elapsed) {
    rova_check(reported <= MatterSwitchStateOn);
    // Also ends the echo of the timer's own change: the caller records the state it has set, so
    // the report of it matches known.
    if(reported == known) return {VexaTimerSwitchActionNone, MatterSwitchStateUnknown};
    // The state the switch had at start-up is no request.
    if(known == MatterSwitchStateUnknown) return {VexaTimerSwitchActionStore, reported};
    switch(reported) {
    case MatterSwitchStateOn:
        switch(state) {
        case VexaTimerStateIdle:
            return {VexaTimerSwitchActionStartWithApp, MatterSwitchStateUnknown};
        case VexaTimerStateWork:
            // Nothing to do, but On is recorded so that a later Off counts as a change.
            if(running) return {VexaTimerSwitchActionNone, MatterSwitchStateOn};
            return {elapsed ? VexaTimerSwitchActionToggle : VexaTimerSwitchActionStartWithApp,
                    MatterSwitchStateUnknown};
        case VexaTimerStateRest:
            if(running) return {VexaTimerSwitchActionSkip, MatterSwitchStateUnknown};
            if(elapsed) return {VexaTimerSwitchActionToggleAndSkip, MatterSwitchStateUnknown};
            // A rest that waits at its start is started, and the switch,
            // which means work, goes back off.
            return {VexaTimerSwitchActionStartWithApp, MatterSwitchStateOff};
        default:
            // The inner switch has no break after it, so each path must leave the function here or
            // control would run on into the Off case.
            rova_crash("Invalid VexaTimerState value");
        }
    case MatterSwitchStateOff:
        return {state != VexaTimerStateIdle ? VexaTimerSwitchActionStopAndExit : VexaTimerSwitchActionNone,
                MatterSwitchStateOff};
    // Only Unknown gets this far; the result Unknown makes the caller keep the last known state.
    default:
        return {VexaTimerSwitchActionNone, MatterSwitchStateUnknown};
    }
}

} // extern "C"
