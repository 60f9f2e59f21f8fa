// The couplings' decisions: the status lights of each timer state and event,
// and the Matter switch rows both ways.
#include "../vexa_timer_decisions.h"

#include <gtest/gtest.h>

namespace {

// The zeroed event leaves the fields not set here at zero. The state in it is the one the timer
// changes to; the tables give the timer's own current state separately, because the decision
// functions take it as a second argument.
VexaTimerEvent state_changed(VexaTimerState state) {
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeStateChanged;
    event.state_changed.state = state;
    return event;
}

// The event carries only the flag, not the state that was paused or resumed. That is why the rows
// using it also need a current state: paused(false) with Rest must show Rest, and with Work must
// show Work.
VexaTimerEvent paused(bool is_paused) {
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypePaused;
    event.paused.is_paused = is_paused;
    return event;
}

// For events whose type alone settles the decision. Events that carry a state or a pause flag have
// their own helpers above, since a zeroed payload would silently test one fixed value.
VexaTimerEvent of_type(VexaTimerEventType type) {
    VexaTimerEvent event{};
    event.type = type;
    return event;
}

constexpr VexaTimerState Idle = VexaTimerStateIdle;
constexpr VexaTimerState Work = VexaTimerStateWork;
constexpr VexaTimerState Rest = VexaTimerStateRest;
constexpr MatterSwitchState Unknown = MatterSwitchStateUnknown;
constexpr MatterSwitchState Off = MatterSwitchStateOff;
constexpr MatterSwitchState On = MatterSwitchStateOn;

// The colours here are written in the order r, g, b, a, while the table under test is written b,
// g, r, a. Rest is therefore 10, 150, 5 here and 5, 150, 10 there; reorder the numbers when
// copying a changed colour across.
TEST(VexaTimerStatusLights, EachStateHasItsPresetAndColour) {
    struct Row {
        VexaTimerState state;
        StatusLightsPreset preset;
        uint8_t r, g, b, a;
    };
    const Row rows[] = {
        {Idle, StatusLightsPresetOff, 0, 0, 0, 0},
        {Work, StatusLightsPresetStaticColor, 150, 0, 0, 255},
        {Rest, StatusLightsPresetStaticColor, 10, 150, 5, 255},
    };
    for(const Row& row : rows) {
        const VexaTimerStatusLightsPreset* preset = vexa_timer_status_lights_preset(row.state);
        EXPECT_EQ(preset->preset, row.preset) << int(row.state);
        EXPECT_EQ(preset->color.r, row.r) << int(row.state);
        EXPECT_EQ(preset->color.g, row.g) << int(row.state);
        EXPECT_EQ(preset->color.b, row.b) << int(row.state);
        EXPECT_EQ(preset->color.a, row.a) << int(row.state);
    }
}

// Each row holds the event, the timer's state at that moment, the expected return value and the
// state whose preset is to be lit. Where changes is false the last column is only filler and is
// not compared.
TEST(VexaTimerStatusLights, FollowCountingOnlyDarkWhenPausedOrWaiting) {
    struct Row {
        VexaTimerEvent event;
        VexaTimerState current;
        bool changes;
        VexaTimerState shown;
    };
    const Row rows[] = {
        {state_changed(Work), Work, true, Work},
        {state_changed(Rest), Rest, true, Rest},
        {state_changed(Idle), Idle, true, Idle},
        // Waiting at an interval's start, or done.
        {of_type(VexaTimerEventTypeIntervalEnded), Rest, true, Idle},
        {paused(true), Work, true, Idle},
        {paused(false), Rest, true, Rest},
        {paused(false), Work, true, Work},
        {of_type(VexaTimerEventTypeTick), Work, false, Idle},
        {of_type(VexaTimerEventTypeModeChanged), Work, false, Idle},
        {of_type(VexaTimerEventTypeSnapshotCreated), Work, false, Idle},
    };
    for(const Row& row : rows) {
        VexaTimerState shown = Idle;
        EXPECT_EQ(vexa_timer_status_lights_state(&row.event, row.current, &shown), row.changes) << int(row.event.type);
        // On false the function leaves its output unwritten, so comparing it would only test the
        // starting value set above.
        if(row.changes) {
            EXPECT_EQ(shown, row.shown) << int(row.event.type);
        }
    }
}

// Unlike the lights, the switch also depends on whether the timer is counting. The same change to
// Work gives On when running is true and Off when it is false, so both rows are needed to cover
// that condition.
TEST(VexaTimerSmartHome, TheSwitchFollowsCountingWork) {
    struct Row {
        VexaTimerEvent event;
        VexaTimerState current;
        bool running;
        bool changes;
        MatterSwitchState wanted;
    };
    const Row rows[] = {
        {state_changed(Work), Work, true, true, On},
        // Work that waits at its start is no work yet.
        {state_changed(Work), Work, false, true, Off},
        {state_changed(Rest), Rest, true, true, Off},
        {state_changed(Idle), Idle, false, true, Off},
        {paused(true), Work, false, true, Off},
        {paused(false), Work, true, true, On},
        // Pausing in rest does not touch the switch.
        {paused(true), Rest, false, false, Unknown},
        {paused(false), Rest, true, false, Unknown},
        {of_type(VexaTimerEventTypeIntervalEnded), Rest, false, true, Off},
        {of_type(VexaTimerEventTypeTick), Work, true, false, Unknown},
    };
    for(const Row& row : rows) {
        // Starts at a value none of the changing rows expects, so a function that returned true
        // without writing its output would fail the comparison below.
        MatterSwitchState wanted = Unknown;
        EXPECT_EQ(vexa_timer_smart_home_wanted(&row.event, row.current, row.running, &wanted), row.changes)
            << int(row.event.type) << " in " << int(row.current);
        if(row.changes) {
            EXPECT_EQ(wanted, row.wanted) << int(row.event.type) << " in " << int(row.current);
        }
    }
}

// Each row is one report with the timer's situation around it, and checks both halves of the
// decision: the action to carry out and the switch state to record afterwards.
TEST(VexaTimerSmartHome, ReportsOfTheSwitchDriveTheTimer) {
    struct Row {
        const char* what;
        MatterSwitchState reported, known;
        VexaTimerState state;
        // The two flags together tell three cases apart within work or rest: counting (running),
        // paused (not running, time elapsed) and waiting at its start (neither). On in work gives
        // None, Toggle and StartWithApp for these in turn.
        bool running, elapsed;
        VexaTimerSwitchAction action;
        // Unknown here means that the caller records nothing after the action. In a waiting rest
        // the result Off differs from the reported On, which makes the caller write Off back to
        // the switch.
        MatterSwitchState result;
    };
    const Row rows[] = {
        {"first report On after boot", On, Unknown, Idle, false, false, VexaTimerSwitchActionStore, On},
        {"first report Off while running", Off, Unknown, Work, true, true, VexaTimerSwitchActionStore, Off},
        {"the known state again", On, On, Idle, false, false, VexaTimerSwitchActionNone, Unknown},
        {"On while idle", On, Off, Idle, false, false, VexaTimerSwitchActionStartWithApp, Unknown},
        {"On in counting work", On, Off, Work, true, true, VexaTimerSwitchActionNone, On},
        {"On in paused work", On, Off, Work, false, true, VexaTimerSwitchActionToggle, Unknown},
        {"On in work waiting at its start", On, Off, Work, false, false, VexaTimerSwitchActionStartWithApp, Unknown},
        {"On in counting rest", On, Off, Rest, true, true, VexaTimerSwitchActionSkip, Unknown},
        {"On in paused rest", On, Off, Rest, false, true, VexaTimerSwitchActionToggleAndSkip, Unknown},
        {"On in rest waiting at its start", On, Off, Rest, false, false, VexaTimerSwitchActionStartWithApp, Off},
        {"Off while running", Off, On, Work, true, true, VexaTimerSwitchActionStopAndExit, Off},
        {"Off in waiting rest", Off, On, Rest, false, false, VexaTimerSwitchActionStopAndExit, Off},
        {"Off while idle only stores", Off, On, Idle, false, false, VexaTimerSwitchActionNone, Off},
        {"Unknown after a known state", Unknown, On, Work, true, true, VexaTimerSwitchActionNone, Unknown},
    };
    for(const Row& row : rows) {
        const VexaTimerSwitchDecision decision =
            vexa_timer_smart_home_decide(row.reported, row.known, row.state, row.running, row.elapsed);
        // Action and result are checked separately because rows can share one and differ in the
        // other: "On in counting work" and "Off while idle only stores" both expect None, but
        // record On and Off.
        EXPECT_EQ(decision.action, row.action) << row.what;
        EXPECT_EQ(decision.result, row.result) << row.what;
    }
}

// The range check comes before any other decision, so the remaining arguments do not matter. It
// needs a death test because a failed check ends the process, which would otherwise take the whole
// test run with it.
TEST(VexaTimerSmartHomeDeathTest, AReportAboveOnIsABrokenInvariant) {
    EXPECT_DEATH(vexa_timer_smart_home_decide(MatterSwitchState(3), Off, Idle, false, false), "");
}

} // namespace
