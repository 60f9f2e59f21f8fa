// The timer scene: the running timer's indicator and time left on the front
// display, the pause overlay, the timer card on the back; the keys add and
// take time, skip, pause and stop. And the ShowTimer scene, the timer
// service's door to it.
//
// The timer subscriber runs on the timer thread: it stores one value per
// event and posts the event, waiting a bounded time for room (the app thread
// may itself be waiting on the timer), so a full queue drops it with a
// warning. Everything else runs on the app thread.
#include "vexa_scenes_internal.h"

#include "vexa_utils.h"

#include "widgets/pause_overlay.h"
#include "widgets/timer_indicator.h"
#include "widgets/timer_label.h"
#include "updater/updater.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* TAG = "VexaTimerScene";

constexpr const char* tick_sound = "/ext/apps_assets/vexa/sounds/countdown_tick.snd";
constexpr const char* finish_sound = "/ext/apps_assets/vexa/sounds/countdown_finish.snd";

// Used for work intervals under the default theme in any mode but infinite; a custom theme
// replaces it with custom_preset.
constexpr TimerIndicatorPreset work_preset = {
    {"/ext/apps_assets/vexa/animations/particles_vexa_41x16.anim"},
    {"/ext/apps_assets/vexa/animations/progress_vexa_41x16.anim",
     "/ext/apps_assets/vexa/images/indicator_mask_41x16.image", TimerIndicatorProgressDirectionHorizontal, -38, 0},
    {"/ext/apps_assets/vexa/images/indicator_vexa_41x16.image"},
};
// Rest keeps this look under a custom theme too, since themes replace the work indicator alone.
constexpr TimerIndicatorPreset rest_preset = {
    {"/ext/apps_assets/vexa/animations/particles_rest_41x16.anim"},
    {"/ext/apps_assets/vexa/animations/progress_rest_41x22.anim",
     "/ext/apps_assets/vexa/images/indicator_mask_41x16.image", TimerIndicatorProgressDirectionVertical, -6, 16},
    {"/ext/apps_assets/vexa/images/indicator_rest_41x16.image"},
};
// Infinite mode has no end to measure against, so the progress and foreground paths stay null and
// a single animation makes up the indicator.
constexpr TimerIndicatorPreset infinite_preset = {
    {"/ext/apps_assets/vexa/animations/indicator_vexa_72x16.anim"},
    {nullptr, nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
    {nullptr},
};
// The duration in milliseconds also times the label's slide in on_state_changed, so the indicator
// and the label move together.
constexpr TimerIndicatorTransition infinite_to_simple = {
    "/ext/apps_assets/vexa/animations/indicator_vexa_transition_72x16.anim", 666};

constexpr TimerLabelPreset work_label = {
    {{.b = 119, .g = 96, .r = 255, .a = 255}, {.b = 57, .g = 41, .r = 139, .a = 255}}};
constexpr TimerLabelPreset rest_label = {
    {{.b = 135, .g = 194, .r = 62, .a = 255}, {.b = 68, .g = 99, .r = 29, .a = 255}}};

// This and label_shown_ms must differ: on_label_timer tells the two phases apart by the interval
// that has just run out.
constexpr uint32_t label_hidden_ms = 15000;
constexpr uint32_t label_shown_ms = 5000;
constexpr int32_t add_time_minutes = 5;
constexpr uint32_t label_width = 40;
constexpr uint32_t transition_clear_ms = 100;
// The timer thread gives up on a full queue after this long.
constexpr uint32_t event_post_timeout_ms = 100;

// Each atomic is stored on its own, so a handler reads the latest values, which may be newer than
// the event that woke it. custom_preset holds pointers into custom_path, so the struct must not be
// copied or moved while the indicator uses the preset.
struct TimerSceneData {
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    PauseOverlay* pause_overlay;
    RovaPubSubSubscription* timer_sub;
    RovaEventLoopTimer* show_label_timer;
    TimerIndicatorPreset custom_preset;
    char custom_path[256];
    // Written by the subscriber on the timer thread, read on the app thread.
    std::atomic<VexaTimerMode> timer_mode;
    // The mode before the latest change; on_mode_changed uses it to notice that the timer has left
    // infinite mode.
    std::atomic<VexaTimerMode> prev_timer_mode;
    std::atomic<VexaTimerState> timer_state;
    std::atomic<uint32_t> time_elapsed_s;
    std::atomic<uint32_t> time_remaining_s;
    std::atomic<bool> is_paused;
    std::atomic<bool> is_force_ended;
    bool is_custom_theme;
    // Set when the latest mode change left infinite mode. It selects the transition animation
    // under the default theme, and under a custom one keeps the label from being hidden straight
    // away.
    bool is_mode_transition;
};

TimerSceneData* data_of(VexaApp* app) {
    return vexa_scene_data<TimerSceneData>(app, VexaAppSceneIdTimer);
}

// Under a custom theme the label stays out of the way during work and appears only now and then.
// Rest and the default theme leave it alone.
bool label_tweaks(const TimerSceneData* data) {
    return data->is_custom_theme && data->timer_state == VexaTimerStateWork;
}

// With the default theme custom_preset is left as it was, because on_state_changed does not read
// it then.
void apply_theme(VexaApp* app, TimerSceneData* data) {
    data->is_custom_theme = !vexa_theme_is_default(app->theme);
    if(!data->is_custom_theme) return;
    VexaThemeInfo info;
    vexa_theme_get_info(app->theme, &info);
    // A copy: the app's theme is read anew on every config change.
    snprintf(data->custom_path, sizeof(data->custom_path), "%s", info.bg_path);
    // Cleared first, since just one of the two paths is set below: a change from an animated to a
    // still background would otherwise keep the old anim_path as well.
    data->custom_preset = {};
    switch(info.bg_type) {
    case VexaThemeFileTypeAnim:
        data->custom_preset.background_config.anim_path = data->custom_path;
        break;
    case VexaThemeFileTypeImage:
        data->custom_preset.foreground_config.image_path = data->custom_path;
        break;
    default:
        rova_crash("Invalid VexaThemeFileType value");
    }
}

void start_label_timer(TimerSceneData* data, uint32_t interval_ms) {
    rova_event_loop_timer_start(data->show_label_timer, interval_ms);
}

// Work and rest both hold the active priority, even when paused, but only running work keeps the
// display unblanked. So a running rest has priority 101 with blanking requested, and idle has 9
// with blanking requested.
void apply_priority_and_blanking(VexaApp* app, TimerSceneData* data) {
    const VexaTimerState state = data->timer_state;
    vexa_set_priority(app, state != VexaTimerStateIdle);
    vexa_set_front_display_blanking(app, state != VexaTimerStateWork || data->is_paused);
}

// ---- from the timer thread

void post(VexaApp* app, VexaCustomEvent event, uint32_t timeout_ms) {
    vexa_offer_custom_event(app, event, timeout_ms);
}

// Each value is stored before its event is posted, so the handler that the event wakes finds it in
// place. If the post is dropped the value remains, but its handler does not run for it.
void timer_event(const void* message, void* context) {
    VexaApp* app = vexa_app_of(context);
    TimerSceneData* data = data_of(app);
    const auto* event = static_cast<const VexaTimerEvent*>(message);
    switch(event->type) {
    case VexaTimerEventTypeTick:
        data->time_elapsed_s = event->tick.time_elapsed_s;
        data->time_remaining_s = event->tick.time_remaining_s;
        // The next tick carries the same and more: no wait for room.
        post(app, VexaCustomEventTimerTick, 0);
        break;
    case VexaTimerEventTypeModeChanged:
        // Saved before the next line overwrites it: going from infinite to simple leaves
        // prev_timer_mode at infinite and timer_mode at simple.
        data->prev_timer_mode = data->timer_mode.load();
        data->timer_mode = event->mode_changed.mode;
        post(app, VexaCustomEventTimerModeChanged, event_post_timeout_ms);
        break;
    case VexaTimerEventTypeStateChanged:
        data->timer_state = event->state_changed.state;
        post(app, VexaCustomEventTimerStateChanged, event_post_timeout_ms);
        break;
    case VexaTimerEventTypeIntervalEnded:
        data->is_force_ended = event->interval_ended.is_forced;
        post(app, VexaCustomEventTimerIntervalEnded, event_post_timeout_ms);
        break;
    case VexaTimerEventTypePaused:
        data->is_paused = event->paused.is_paused;
        post(app, VexaCustomEventTimerPaused, event_post_timeout_ms);
        break;
    default:
        break;
    }
}

// ---- keys ("Gui" thread)

bool timer_keys(const InputEvent* event, void* context) {
    // Back is not in the map; it reaches the scene as a scene manager event and ends in on_back.
    return vexa_post_mapped_key(vexa_app_of(context), event,
                                {VexaCustomEventTimeIncrement, VexaCustomEventTimeDecrement, VexaCustomEventTimerSkip,
                                 VexaCustomEventStartShortPressed});
}

// ---- handlers (app thread)

void format_footer(char* text, size_t size, uint32_t seconds) {
    // 3599 gives "59:59", 3600 gives "1:00:00" and 3725 gives "1:02:05". The largest uint32_t
    // gives "1193046:28:15", 13 characters, which fits the caller's 16 bytes.
    if(seconds < 3600) {
        snprintf(text, size, "%02" PRIu32 ":%02" PRIu32, seconds / 60, seconds % 60);
    } else {
        snprintf(text, size, "%" PRIu32 ":%02" PRIu32 ":%02" PRIu32, seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
}

// Runs for each tick event and once from catch_up. Modes that do not count down get only the
// progress update: no label, footer or sound.
void on_tick(VexaApp* app, TimerSceneData* data) {
    const uint32_t elapsed = data->time_elapsed_s;
    const uint32_t remaining = data->time_remaining_s;
    const VexaTimerMode mode = data->timer_mode;
    const bool counts_down = mode == VexaTimerModeSimple || mode == VexaTimerModeInterval;
    gui_lock(app->gui);
    // Doubles, because in infinite mode remaining can be 0xFFFFFFFF and a 32-bit sum could wrap.
    // 300 s elapsed with 1200 s remaining gives 0.2; a total of 0 is skipped to avoid dividing by
    // zero.
    const double total = double(elapsed) + double(remaining);
    if(total > 0) timer_indicator_set_progress(data->timer_indicator, float(double(elapsed) / total));
    if(counts_down) {
        timer_label_set_time(data->timer_label, remaining);
        char footer[16];
        format_footer(footer, sizeof(footer), remaining);
        mirror_card_set_footer_primary_text(app->timer_card, footer);
        // Brings a hidden label back for the final countdown. The 5 s it stays shown outlast the 3
        // s that are left.
        if(label_tweaks(data) && remaining == 3) {
            timer_label_show(data->timer_label, true);
            start_label_timer(data, label_shown_ms);
        }
    }
    gui_unlock(app->gui);
    // The sounds are started after the GUI lock is released, so the audio calls do not hold up
    // drawing. Seconds 3, 2 and 1 tick, and 0 plays the finish sound.
    if(!counts_down) return;
    if(remaining == 0) {
        audio_play_file(app->audio, finish_sound);
    } else if(remaining <= 3) {
        audio_play_file(app->audio, tick_sound);
    }
}

// Sets is_mode_transition for on_state_changed, which reads it later. On the first mode after
// entering, prev_timer_mode is still Max, so no transition is played.
void on_mode_changed(VexaApp* app, TimerSceneData* data) {
    const VexaTimerMode mode = data->timer_mode;
    data->is_mode_transition = data->prev_timer_mode == VexaTimerModeInfinite;
    // Max is the value that enter stores for "no mode yet", so there is nothing to show.
    if(mode == VexaTimerModeMax) return;
    const bool counts_down = mode != VexaTimerModeInfinite;
    gui_lock(app->gui);
    mirror_card_set_show_footer(app->timer_card, counts_down);
    if(counts_down) {
        timer_label_show(data->timer_label, false);
    } else {
        timer_label_hide(data->timer_label, false);
    }
    gui_unlock(app->gui);
}

// Idle picks neither preset, so the indicator and label keep their last look and only priority and
// blanking change.
void on_state_changed(VexaApp* app, TimerSceneData* data) {
    const VexaTimerState state = data->timer_state;
    const VexaTimerMode mode = data->timer_mode;
    const bool tweaks = label_tweaks(data);
    const TimerIndicatorPreset* preset = nullptr;
    const TimerLabelPreset* label_preset = nullptr;
    if(state == VexaTimerStateWork) {
        // A custom theme wins over the mode, so infinite work shows the theme's background too.
        preset = data->is_custom_theme           ? &data->custom_preset
                 : mode == VexaTimerModeInfinite ? &infinite_preset
                                                 : &work_preset;
        label_preset = &work_label;
    } else if(state == VexaTimerStateRest) {
        preset = &rest_preset;
        label_preset = &rest_label;
    }
    const TimerIndicatorTransition* transition = !tweaks && data->is_mode_transition ? &infinite_to_simple : nullptr;

    gui_lock(app->gui);
    if(preset) timer_indicator_set_preset(data->timer_indicator, preset, transition);
    if(transition) {
        // Slides the label from 40 to its resting place at 0, over the same 666 ms as the
        // indicator's transition.
        animate_pos_x(timer_label_get_base(data->timer_label), label_width, 0, transition->duration_ms);
    }
    if(label_preset) {
        timer_label_set_preset(data->timer_label, label_preset);
        if(tweaks) {
            timer_label_enable_background(data->timer_label, true);
            // Normally the label begins with its 15 s hidden phase. Just after infinite mode it is
            // left as it is, and no phase is started here.
            if(!data->is_mode_transition) {
                timer_label_hide(data->timer_label, false);
                start_label_timer(data, label_hidden_ms);
            }
        } else {
            timer_label_enable_background(data->timer_label, false);
            if(mode != VexaTimerModeInfinite) timer_label_show(data->timer_label, false);
            // A phase still pending from themed work would otherwise fire during rest and hide a
            // label that should stay visible.
            rova_event_loop_timer_stop(data->show_label_timer);
        }
    }
    gui_unlock(app->gui);
    apply_priority_and_blanking(app, data);
}

// The pause overlay takes a still of the display: a transition still on it
// (a skip just before the pause) goes first, and a frame is drawn without
// it.
void clear_transition(VexaApp* app) {
    gui_lock(app->gui);
    Widget* overlay = transition_overlay_get_base(app->transition_overlay);
    const bool visible = widget_is_visible(overlay);
    if(visible) widget_set_visible(overlay, false);
    gui_unlock(app->gui);
    // The wait comes after the unlock, because the GUI needs the lock to draw the frame without
    // the overlay. It holds up the app thread for 100 ms, and only when an overlay was visible.
    if(visible) rova_delay_ms(transition_clear_ms);
}

void on_paused(VexaApp* app, TimerSceneData* data) {
    const bool paused = data->is_paused;
    const bool tweaks = label_tweaks(data);
    // Before the lock below, as clear_transition takes the GUI lock itself and then sleeps to let
    // a frame be drawn.
    if(paused) clear_transition(app);
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, paused);
    mirror_card_set_show_header(app->timer_card, !paused);
    timer_indicator_enable_animations(data->timer_indicator, !paused);
    // Pausing, or a label that needs no hiding, ends the phases. Resuming themed work starts a
    // fresh 15 s hidden phase rather than continuing the old one, except for the first resume
    // after infinite mode, which only uses up the flag and leaves the label alone.
    if(paused || !tweaks) {
        rova_event_loop_timer_stop(data->show_label_timer);
    } else if(data->is_mode_transition) {
        data->is_mode_transition = false;
    } else {
        start_label_timer(data, label_hidden_ms);
        timer_label_hide(data->timer_label, true);
    }
    gui_unlock(app->gui);
    apply_priority_and_blanking(app, data);
}

// A forced end gets the skip transition whatever the state. For example, skipped work in interval
// mode goes to Progress with Skip, a rest that ran out goes there with RestDone, and a simple
// timer that ran out goes to Finish with WorkDone. Interval mode with the state already idle goes
// to Ending.
void on_interval_ended(VexaApp* app, TimerSceneData* data) {
    const VexaTimerState state = data->timer_state;
    const VexaTransitionType transition = data->is_force_ended          ? VexaTransitionTypeSkip
                                          : state == VexaTimerStateRest ? VexaTransitionTypeRestDone
                                                                        : VexaTransitionTypeWorkDone;
    // An interval end without autostart publishes no state change: after a
    // work interval the scene still holds Work.
    const VexaAppSceneId next = data->timer_mode != VexaTimerModeInterval ? VexaAppSceneIdFinish
                                : state != VexaTimerStateIdle             ? VexaAppSceneIdProgress
                                                                          : VexaAppSceneIdEnding;
    vexa_prepare_transition(app, transition);
    vexa_set_front_display_blanking(app, true);
    scene_manager_next_scene(app->scene_manager, next);
}

// Shows a hidden label so that the change can be seen, but does not write the new time: the
// label's text is set only in on_tick.
void on_add_time(VexaApp* app, TimerSceneData* data, int32_t minutes) {
    if(label_tweaks(data)) {
        gui_lock(app->gui);
        timer_label_show(data->timer_label, true);
        gui_unlock(app->gui);
        start_label_timer(data, label_shown_ms);
    }
    vexa_timer_add_time(app->vexa_timer, minutes);
}

void on_back(VexaApp* app, TimerSceneData* data) {
    // While paused, Back resumes the timer instead of leaving. The overlay goes away when the
    // Paused event comes round, so nothing is changed on screen here.
    if(data->is_paused) {
        vexa_timer_toggle(app->vexa_timer);
        return;
    }
    vexa_timer_stop(app->vexa_timer);
    vexa_prepare_transition(app, VexaTransitionTypeDefault);
    // The pause or rest that came before may have left blanking on, and the scene that follows
    // needs the display.
    vexa_set_front_display_blanking(app, false);
    vexa_return_to_start_or_exit(app);
}

// One-shot, alternating: 15 s hidden, then 5 s shown.
void on_label_timer(void* context) {
    VexaApp* app = vexa_app_of(context);
    TimerSceneData* data = data_of(app);
    // The timer's own interval records which phase has just ended, so no separate flag is kept.
    // Starting this timer with a third interval would end in the crash below.
    const uint32_t interval = rova_event_loop_timer_get_interval(data->show_label_timer);
    gui_lock(app->gui);
    if(interval == label_hidden_ms) {
        timer_label_show(data->timer_label, true);
        gui_unlock(app->gui);
        start_label_timer(data, label_shown_ms);
    } else if(interval == label_shown_ms) {
        timer_label_hide(data->timer_label, true);
        gui_unlock(app->gui);
        start_label_timer(data, label_hidden_ms);
    } else {
        gui_unlock(app->gui);
        rova_crash("Illegal timer label interval");
    }
}

// Entered at the timer service's request, the timer already runs and its
// first events went out before the scene listened: it reads them back.
void catch_up(VexaApp* app, TimerSceneData* data) {
    // The caller has already subscribed, so a change during these reads still arrives as an event
    // and is handled afterwards.
    VexaTimerRunInfo info;
    vexa_timer_get_run_info(app->vexa_timer, &info);
    VexaTimerSnapshot snapshot;
    vexa_timer_get_snapshot(app->vexa_timer, &snapshot);
    // Nothing is running: the scene keeps the idle state and the Max mode that enter stored.
    if(info.state == VexaTimerStateIdle) return;
    data->timer_mode = info.config.mode;
    data->timer_state = info.state;
    // The state is not idle here, so a timer that is not running must be paused.
    data->is_paused = !vexa_timer_is_running(app->vexa_timer);
    if(snapshot.type == VexaTimerSnapshotTypeSimple) {
        // Whole seconds on both sides keep the sum equal to the total: 1500000 ms with 899500 ms
        // left gives 899 remaining and 1500 - 899 = 601 elapsed.
        data->time_remaining_s = snapshot.simple.time_left_ms / 1000;
        data->time_elapsed_s = info.config.simple.total_time_ms / 1000 - snapshot.simple.time_left_ms / 1000;
    } else if(snapshot.type == VexaTimerSnapshotTypeInterval) {
        data->time_remaining_s = snapshot.interval.state.time_left_ms / 1000;
        data->time_elapsed_s = (snapshot.interval.state.time_total_ms - snapshot.interval.state.time_left_ms) / 1000;
    } else {
        // No end is known, so the largest remaining time keeps the progress at 0.
        data->time_elapsed_s = 0;
        data->time_remaining_s = 0xFFFFFFFFU;
    }
    // Mode goes first because on_state_changed reads the is_mode_transition it sets. Pause goes
    // last, so that the overlay covers a finished picture and the label timer that
    // on_state_changed may have started is stopped again.
    on_mode_changed(app, data);
    on_tick(app, data);
    on_state_changed(app, data);
    on_paused(app, data);
}

} // namespace

size_t vexa_scene_timer_data_size(void) {
    return sizeof(TimerSceneData);
}

void vexa_scene_timer_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    TimerSceneData* data = data_of(app);
    // Automatic updates stay paused for as long as the scene is shown; exit resumes them under the
    // same null check.
    if(app->updater) updater_pause_autoupdates(static_cast<Updater*>(app->updater));
    // Before any timer event is handled, as on_state_changed picks its preset by is_custom_theme.
    apply_theme(app, data);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_keys, app);
    data->timer_indicator = timer_indicator_alloc(app->front_window);
    data->timer_label = timer_label_alloc(app->front_window);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    widget_set_align(timer_label_get_base(data->timer_label), AlignTopRight);
    timer_label_hide(data->timer_label, false);
    mirror_card_set_show_header(app->timer_card, true);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);

    // Stored before subscribing, since the timer thread may write these fields from then on and a
    // later reset would wipe its values.
    data->timer_mode = VexaTimerModeMax;
    data->prev_timer_mode = VexaTimerModeMax;
    data->timer_state = VexaTimerStateIdle;
    // Must exist before catch_up, whose handlers start and stop it directly.
    data->show_label_timer =
        rova_event_loop_timer_alloc(app->event_loop, on_label_timer, RovaEventLoopTimerTypeOnce, app);
    // Before vexa_timer_start below, so that the first events of a new run are not missed.
    data->timer_sub = rova_pubsub_subscribe(vexa_timer_get_pubsub(app->vexa_timer), timer_event, app);

    if(app->show_timer_requested) {
        catch_up(app, data);
    } else {
        // A new timer starts from the profile; a paused or waiting one resumes.
        vexa_timer_start(app->vexa_timer, vexa_get_profile_id(app));
    }
    vexa_start_transition(app);
}

void vexa_scene_timer_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    TimerSceneData* data = data_of(app);
    // Cleared so that the next entry starts the timer itself, unless it is requested again.
    app->show_timer_requested = false;
    vexa_set_priority(app, false);
    // Unsubscribing waits for a running subscriber; none runs after it.
    rova_pubsub_unsubscribe(vexa_timer_get_pubsub(app->vexa_timer), data->timer_sub);
    data->timer_sub = nullptr;
    rova_event_loop_timer_free(data->show_label_timer);
    data->show_label_timer = nullptr;
    // Enter does not reset these two, so a leftover pause or forced end would carry over into the
    // next run. Reset after unsubscribing, when the timer thread can no longer set them.
    data->is_force_ended = false;
    data->is_paused = false;

    gui_lock(app->gui);
    // Removed under the same lock that guards the widgets, before they are freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_keys);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    pause_overlay_free(data->pause_overlay);
    timer_label_free(data->timer_label);
    timer_indicator_free(data->timer_indicator);
    gui_unlock(app->gui);
    data->pause_overlay = nullptr;
    data->timer_label = nullptr;
    data->timer_indicator = nullptr;
    if(app->updater) updater_resume_autoupdates(static_cast<Updater*>(app->updater));
}

// Custom events are consumed even when unknown, so late ones from another scene end here with a
// debug line.
bool vexa_scene_timer_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    TimerSceneData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        on_back(app, data);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case VexaCustomEventTimerTick:
        on_tick(app, data);
        break;
    case VexaCustomEventTimerModeChanged:
        on_mode_changed(app, data);
        break;
    case VexaCustomEventTimerStateChanged:
        on_state_changed(app, data);
        break;
    case VexaCustomEventTimerIntervalEnded:
        on_interval_ended(app, data);
        break;
    case VexaCustomEventTimerPaused:
        on_paused(app, data);
        break;
    case VexaCustomEventTimeIncrement:
        on_add_time(app, data, add_time_minutes);
        break;
    case VexaCustomEventTimeDecrement:
        on_add_time(app, data, -add_time_minutes);
        break;
    case VexaCustomEventTimerSkip:
        // Skipping makes sense only between intervals, and a paused timer has to be resumed first.
        if(data->timer_mode == VexaTimerModeInterval && !data->is_paused) {
            // The scene stays the same, so the overlay is prepared and started here instead of by
            // a new scene's enter. It goes up before the skip, to cover the change of indicator
            // that follows.
            vexa_prepare_transition(app, VexaTransitionTypeSkip);
            vexa_start_transition(app);
            vexa_timer_skip(app->vexa_timer);
        }
        break;
    case VexaCustomEventStartShortPressed:
        vexa_timer_toggle(app->vexa_timer);
        break;
    case VexaCustomEventReturnToStart:
        // Unlike on_back, this leaves without stopping the timer.
        vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
        if(!vexa_return_to_start_scene(app)) vexa_exit(app);
        break;
    case VexaCustomEventAppConfigChanged:
        // Takes effect with the next state change.
        apply_theme(app, data);
        break;
    default:
        ROVA_LOG_D(TAG, "Ignoring event %" PRIu32, event->event);
        break;
    }
    return true;
}

// A scene that only passes through: its enter moves on at once. A timer scene already in the stack
// is returned to; otherwise this scene is replaced, so Back cannot land on it. The overlay
// prepared here is released at the end of the timer scene's enter.
void vexa_scene_show_timer_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
    if(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VexaAppSceneIdTimer)) return;
    // Done here because this way in bypasses the Start scene, which otherwise brings up the card.
    vexa_show_timer_card(app);
    scene_manager_replace_current_scene(app->scene_manager, VexaAppSceneIdTimer);
}

void vexa_scene_show_timer_exit(void*) {}

// The scene keeps nothing between its enter and exit, so it asks for no data.
size_t vexa_scene_show_timer_data_size(void) {
    return 0;
}

bool vexa_scene_show_timer_event(const SceneManagerEvent*, void*) {
    return true;
}
