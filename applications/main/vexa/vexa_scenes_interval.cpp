// The scenes around the running timer: Overview (an Interval timer's work
// and rest before it starts), Progress and Next (an interval ended without
// autostart: what is done, then the prompt to go on), Ending and Finish (a
// run is complete). App thread; the key, widget and animation callbacks run
// on the "Gui" thread and only post.
#include "vexa_scenes_internal.h"

#include "vexa_utils.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/label.h"
#include "widgets/overview_label.h"
#include "widgets/progress_counter.h"
#include "widgets/progress_view.h"
#include "widgets/prompt_overlay.h"
#include "widgets/summary_label.h"
#include "widgets/summary_view.h"

namespace {

constexpr const char* TAG = "VexaApp";

constexpr const char* overview_anim_path = "/ext/apps_assets/vexa/animations/overview_72x16.anim";
constexpr const char* ending_particles_path = "/ext/apps_assets/vexa/animations/ending_particles_72x16.anim";
constexpr const char* ending_progress_path = "/ext/apps_assets/vexa/animations/ending_progress_72x16.anim";
constexpr const char* confetti_path = "/ext/apps_assets/vexa/animations/finished_confetti_72x16.anim";
constexpr const char* session_completed_sound = "/ext/apps_assets/vexa/sounds/session_completed.snd";

// The Overview closes by itself after this many milliseconds (2.25 s). Progress works the same way
// with its own delay below. In both scenes a key press can end the wait sooner.
constexpr uint32_t overview_ms = 2250;
constexpr uint32_t progress_ms = 2000;

// What differs on the Next prompt between the two kinds of interval. The layout is the same for
// both, so vexa_scene_next_enter only picks one of the two constants below and fills the row from
// it.
struct VexaSceneNextPreset {
    const char* arrow_anim_path;
    const char* label_text;
    Color label_color;
};

// Designated initializers have to follow the order in which Color declares its members, hence blue
// first. This one comes out as red 255, green 60, blue 74, to go with the red arrow.
constexpr VexaSceneNextPreset next_work = {
    "/ext/apps_assets/vexa/animations/arrow_red_5x5.anim", "VEXA", {.b = 74, .g = 60, .r = 255, .a = 255}};
constexpr VexaSceneNextPreset next_rest = {
    "/ext/apps_assets/vexa/animations/arrow_green_5x5.anim", "REST", {.b = 116, .g = 233, .r = 10, .a = 255}};

// Widgets and the pending timeout of one visit to the Overview. The block outlives the visit, so
// exit resets it after freeing; a pointer is valid only between enter and exit.
struct OverviewData {
    AnimPlayer* front_bg_anim;
    OverviewLabel* front_overview_label;
    RunLater* run_later;
};

struct ProgressData {
    ProgressCounter* front_progress_counter;
    ProgressView* front_progress_view;
    RunLater* run_later;
};

struct NextData {
    PromptOverlay* front_prompt;
    FlexLayout* front_flex;
    ProgressView* front_progress_view;
    // The state as it was when the prompt was built. The event handler chooses the transition from
    // this copy, so the transition matches the label on screen without asking the timer again.
    VexaTimerState timer_state;
};

struct EndingData {
    SummaryView* front_summary;
    AnimPlayer* front_anim;
};

// Here front_prompt animates the base widget of front_summary, so the two are tied: exit frees the
// prompt first.
struct FinishData {
    AnimPlayer* front_anim;
    SummaryLabel* front_summary;
    PromptOverlay* front_prompt;
};

// Snapshot of the run for the scenes that make sense only between or after intervals: Progress,
// Next and Ending. A Simple timer here trips the check, because info.config.interval would not
// describe its run. Finish serves both modes and reads the snapshot without this helper.
VexaTimerRunInfo interval_run_info(VexaApp* app) {
    VexaTimerRunInfo info;
    vexa_timer_get_run_info(app->vexa_timer, &info);
    rova_check(info.config.mode == VexaTimerModeInterval);
    return info;
}

// Takes the GUI lock itself, so the enter handlers call it before their own gui_lock. remove_keys
// is the other way round: it expects the lock to be held, so that exit can drop the keys and free
// the widgets in one locked stretch.
void add_keys(VexaApp* app, GuiInputCallback callback) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback, app);
    gui_unlock(app->gui);
}

// Called with the GUI lock held.
void remove_keys(VexaApp* app, GuiInputCallback callback) {
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback);
}

// Only the Start key is mapped; the three zeros leave up, down and ok untaken. The return value is
// the one from vexa_post_mapped_key, passed on unchanged.
bool start_key(const InputEvent* event, void* context) {
    return vexa_post_mapped_key(vexa_app_of(context), event, {0, 0, 0, VexaCustomEventStartShortPressed});
}

// Each scene needs its own callback to remove: the same mapping under
// several names.
bool progress_keys(const InputEvent* event, void* context) {
    return start_key(event, context);
}
bool next_keys(const InputEvent* event, void* context) {
    return start_key(event, context);
}
bool ending_keys(const InputEvent* event, void* context) {
    return start_key(event, context);
}
bool finish_keys(const InputEvent* event, void* context) {
    return start_key(event, context);
}
// Unlike the scenes after an interval, the Overview also takes Ok. Both keys skip the rest of the
// wait, but they arrive as separate events.
bool overview_keys(const InputEvent* event, void* context) {
    return vexa_post_mapped_key(vexa_app_of(context), event,
                                {0, 0, VexaCustomEventOkShortPressed, VexaCustomEventStartShortPressed});
}

// Back and ReturnToStart in the scenes after an interval: the Default
// transition, then Start, or the end of an app opened by the timer service.
bool leave(VexaApp* app) {
    vexa_prepare_transition(app, VexaTransitionTypeDefault);
    vexa_return_to_start_or_exit(app);
    return true;
}

// Back arrives as its own event type and ReturnToStart as a custom event; this folds the two
// together. The type is tested before the number, since event->event is compared with a custom
// event's value only when the event is a custom one.
bool is_leave_event(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack ||
           (event->type == SceneManagerEventTypeCustom && event->event == VexaCustomEventReturnToStart);
}

// ---- Overview

constexpr uint32_t overview_timeout_event = 127;

void overview_timeout(void* context) {
    // Started through the app's event loop, so it runs on the app thread and can hand the event
    // straight to the scene manager. The GUI callbacks in this file have to post instead.
    VexaApp* app = vexa_app_of(context);
    scene_manager_handle_custom_event(app->scene_manager, overview_timeout_event);
}

// ---- Ending

// "Gui" thread: the summary's last bar lit.
void ending_summary_completed(void* context) {
    VexaApp* app = vexa_app_of(context);
    EndingData* data = vexa_scene_data<EndingData>(app, VexaAppSceneIdEnding);
    // Second stage of the Ending: the same player drops the looping particles and plays the
    // progress animation once. The frame callback set in enter is not set again here, so the end
    // of this animation reaches ending_frame through that first registration.
    anim_player_set_source(data->front_anim, ending_progress_path);
    anim_player_set_section(data->front_anim, AnimFilePlayFlagNone, "default");
    // The player was created before the summary and so lies beneath it. The progress animation has
    // to cover the bars, so it is raised now.
    widget_move_to_foreground(anim_player_get_base(data->front_anim));
}

void ending_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    // Called for the player's frames; those without the Finished flag are passed over.
    if(!(info->flags & AnimFileFrameFlagFinished)) return;
    // The callback removes itself before it reports, so the scene gets AnimationCompleted once
    // from this player even if another finished frame were to come.
    anim_player_set_frame_callback(player, nullptr, nullptr);
    vexa_offer_custom_event(vexa_app_of(context), VexaCustomEventAnimationCompleted, 0);
}

// ---- Finish

void finish_prompt_round(void* context) {
    VexaApp* app = vexa_app_of(context);
    FinishData* data = vexa_scene_data<FinishData>(app, VexaAppSceneIdFinish);
    // Runs on the prompt's callback, which enter sets for Interval runs only. Each call makes the
    // summary switch to its other display, so the result and the prompt share the small front
    // display in turn.
    summary_label_switch_display(data->front_summary);
}

} // namespace

// ---- Overview

size_t vexa_scene_overview_data_size(void) {
    return sizeof(OverviewData);
}

// Builds the work and rest preview from the stored preset, not from a run, because the timer has
// not started yet. Background first, label second, so that the label is created on top. The
// timeout starts once the widgets exist.
void vexa_scene_overview_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<OverviewData>(app, VexaAppSceneIdOverview);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    // The label needs a work and a rest time, which only an Interval preset has. Whoever opens
    // this scene must have checked the mode, or the app stops here.
    rova_check(preset.timer_config.mode == VexaTimerModeInterval);
    add_keys(app, overview_keys);
    gui_lock(app->gui);
    data->front_bg_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_bg_anim, overview_anim_path);
    anim_player_set_section(data->front_bg_anim, AnimFilePlayFlagNone, "default");
    data->front_overview_label = overview_label_alloc(app->front_window);
    // Whole minutes, by integer division: 1500000 ms gives 25 and 300000 ms gives 5. A remainder
    // is dropped, so 90000 ms would show as 1.
    overview_label_set_intervals(data->front_overview_label, preset.timer_config.interval.work_time_ms / 60000,
                                 preset.timer_config.interval.rest_time_ms / 60000);
    gui_unlock(app->gui);
    data->run_later = run_later(app->event_loop, overview_timeout, app, overview_ms);
    vexa_start_transition(app);
}

void vexa_scene_overview_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<OverviewData>(app, VexaAppSceneIdOverview);
    // Needed when a key or Back ends the scene early. A timeout still pending would otherwise
    // deliver 127 to whichever scene is current by then, where the number may have another
    // meaning, such as a theme index in SetupTheme.
    run_later_cancel(data->run_later);
    gui_lock(app->gui);
    // The callback goes before the widgets are freed, all under one lock, so the GUI thread cannot
    // see a half-removed scene.
    remove_keys(app, overview_keys);
    overview_label_free(data->front_overview_label);
    anim_player_free(data->front_bg_anim);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_overview_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    // Returning false leaves the step back to the scene manager; only the transition has to be
    // chosen here. The ReturnToStart case below has no such default and must navigate itself.
    if(event->type == SceneManagerEventTypeBack) {
        vexa_prepare_transition(app, VexaTransitionTypeDefault);
        return false; // back to Start
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // The timeout number shares this switch with the VexaCustomEvent values. Should one of the
    // cases ever get the value 127, the duplicate label would stop the build.
    switch(event->event) {
    case overview_timeout_event:
        vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdTimer);
        return true;
    case VexaCustomEventStartShortPressed:
    case VexaCustomEventOkShortPressed:
        // Same destination as the timeout. The Skip transition is the only difference, so the
        // timer scene need not know how the Overview ended.
        vexa_prepare_transition(app, VexaTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdTimer);
        return true;
    case VexaCustomEventReturnToStart:
        vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
        vexa_return_to_start_or_exit(app);
        return true;
    // Other custom events are claimed without any effect, so they go no further than this scene.
    default:
        return true;
    }
}

// ---- Progress

namespace {

// Differs from the Overview's 127. It must also differ from StartShortPressed and ReturnToStart,
// which the same handler compares against; there is no switch here to catch a clash at build time.
constexpr uint32_t progress_timeout_event = 126;

void progress_timeout(void* context) {
    VexaApp* app = vexa_app_of(context);
    scene_manager_handle_custom_event(app->scene_manager, progress_timeout_event);
}

} // namespace

size_t vexa_scene_progress_data_size(void) {
    return sizeof(ProgressData);
}

void vexa_scene_progress_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<ProgressData>(app, VexaAppSceneIdProgress);
    // The timer has already moved on to the interval it is waiting to start. State and index
    // therefore describe the next interval, and the one just finished has to be worked out from
    // them.
    const VexaTimerRunInfo info = interval_run_info(app);
    const uint32_t index = info.current_interval_idx;
    const uint32_t cycles = info.config.interval.cycles_count;
    uint32_t done;
    uint32_t total;
    switch(info.state) {
    case VexaTimerStateIdle:
    case VexaTimerStateRest: // a work interval ended
        // Work intervals have even indexes and rests odd ones. With 3 cycles, after the first work
        // the timer waits at index 1: (1 + 1) / 2 = 1 of 3. After the second it waits at index 3:
        // (3 + 1) / 2 = 2 of 3.
        done = (index + 1) / 2;
        total = cycles;
        break;
    case VexaTimerStateWork: // a rest interval ended
        // Rests lie between the work intervals, so there is one fewer than there are cycles. With
        // 3 cycles, after the first rest the timer waits at index 2: 2 / 2 = 1 of 2. After the
        // second, at index 4: 4 / 2 = 2 of 2.
        done = index / 2;
        total = cycles - 1;
        break;
    default:
        rova_crash("Invalid VexaTimerState value");
    }
    add_keys(app, progress_keys);
    gui_lock(app->gui);
    data->front_progress_counter = progress_counter_alloc(app->front_window);
    Widget* counter = progress_counter_get_base(data->front_progress_counter);
    widget_set_align(counter, AlignTopMid);
    widget_set_pos_y(counter, 3);
    progress_counter_set_values(data->front_progress_counter, done, total);
    data->front_progress_view = progress_view_alloc(app->front_window);
    Widget* view = progress_view_get_base(data->front_progress_view);
    widget_set_align(view, AlignBottomMid);
    // index - 1 is the interval that has just ended. The test for 0 matters because the index is
    // unsigned: 0 - 1 would wrap to 4294967295.
    progress_view_set_progress(data->front_progress_view, index > 0 ? index - 1 : 0, cycles, false);
    animate_pos_y(view, -6, 0, 300);
    gui_unlock(app->gui);
    data->run_later = run_later(app->event_loop, progress_timeout, app, progress_ms);
    vexa_start_transition(app);
}

void vexa_scene_progress_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<ProgressData>(app, VexaAppSceneIdProgress);
    // Cancelled first, before the lock and the frees, so no timeout is left over once the scene's
    // block has been reset.
    run_later_cancel(data->run_later);
    gui_lock(app->gui);
    remove_keys(app, progress_keys);
    progress_view_free(data->front_progress_view);
    progress_counter_free(data->front_progress_counter);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_progress_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    // The timer keeps its state: it waits at the next interval's start.
    if(is_leave_event(event)) return leave(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Timeout and Start lead to the same scene and differ only in the transition. Start here does
    // not resume the timer; that takes a second press, on the Next prompt.
    if(event->event == progress_timeout_event) {
        vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdNext);
    } else if(event->event == VexaCustomEventStartShortPressed) {
        vexa_prepare_transition(app, VexaTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdNext);
    }
    return true;
}

// ---- Next

size_t vexa_scene_next_data_size(void) {
    return sizeof(NextData);
}

void vexa_scene_next_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<NextData>(app, VexaAppSceneIdNext);
    const VexaTimerRunInfo info = interval_run_info(app);
    data->timer_state = info.state;
    // Rest gets the green preset and any other state the red one. The test in the event handler
    // splits the states the same way, so label and transition agree.
    const VexaSceneNextPreset& preset = info.state == VexaTimerStateRest ? next_rest : next_work;
    const uint32_t index = info.current_interval_idx;
    add_keys(app, next_keys);
    gui_lock(app->gui);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_align(data->front_flex, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    flex_layout_set_spacing(data->front_flex, 2);
    Widget* row = flex_layout_get_base(data->front_flex);
    widget_set_size_content(row);
    widget_set_align(row, AlignTopMid);
    widget_set_pos_y(row, 3);
    // The two labels and the arrow are not kept in NextData. They belong to the row, and exit
    // frees just the flex layout that holds them.
    Label* start = label_alloc(row);
    label_set_text(start, "Start");
    AnimPlayer* arrow = anim_player_alloc(row);
    anim_player_set_source(arrow, preset.arrow_anim_path);
    anim_player_set_section(arrow, AnimFilePlayFlagLoop, "default");
    Label* what = label_alloc(row);
    label_set_text(what, preset.label_text);
    label_set_text_color(what, preset.label_color);
    // The row is content-sized: its children cannot span it.
    widget_set_size_content(label_get_base(start));
    widget_set_size_content(anim_player_get_base(arrow));
    widget_set_size_content(label_get_base(what));

    data->front_progress_view = progress_view_alloc(app->front_window);
    Widget* view = progress_view_get_base(data->front_progress_view);
    widget_set_align(view, AlignBottomMid);
    // Same arithmetic as in Progress: the position is the interval before the one being waited
    // for, with 0 staying 0. Only the last argument differs, true here and false there.
    progress_view_set_progress(data->front_progress_view, index > 0 ? index - 1 : 0, info.config.interval.cycles_count,
                               true);
    data->front_prompt = prompt_overlay_alloc(app->front_window);
    // The prompt animates the whole row, not one label, so the words and the arrow move as one.
    // The row has to exist by now and must outlive the prompt.
    prompt_overlay_set_animation_target(data->front_prompt, row);
    gui_unlock(app->gui);
    vexa_start_transition(app);
}

void vexa_scene_next_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<NextData>(app, VexaAppSceneIdNext);
    gui_lock(app->gui);
    remove_keys(app, next_keys);
    // Freed before the flex layout, because the row is the prompt's animation target and must not
    // go first.
    prompt_overlay_free(data->front_prompt);
    progress_view_free(data->front_progress_view);
    flex_layout_free(data->front_flex);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_next_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<NextData>(app, VexaAppSceneIdNext);
    if(is_leave_event(event)) {
        // Leaving from the prompt gives up the run, whereas leaving from Progress keeps it
        // waiting. The stop comes before leave, which may end the app.
        vexa_timer_stop(app->vexa_timer);
        return leave(app);
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == VexaCustomEventStartShortPressed) {
        // Chosen by the interval about to start: the Rest transition when a rest is waiting,
        // otherwise the Work one. It is prepared before the scene switch, as everywhere in this
        // file.
        vexa_prepare_transition(app, data->timer_state == VexaTimerStateRest ? VexaTransitionTypeRest
                                                                             : VexaTransitionTypeWork);
        // The timer scene's enter resumes the waiting timer.
        scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VexaAppSceneIdTimer);
    }
    return true;
}

// ---- Ending

size_t vexa_scene_ending_data_size(void) {
    return sizeof(EndingData);
}

void vexa_scene_ending_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<EndingData>(app, VexaAppSceneIdEnding);
    const VexaTimerRunInfo info = interval_run_info(app);
    add_keys(app, ending_keys);
    gui_lock(app->gui);
    // Created before the summary so that the particles stay behind the bars. The first stage loops
    // for as long as the summary needs; the summary's completed callback then starts the second.
    data->front_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_anim, ending_particles_path);
    anim_player_set_section(data->front_anim, AnimFilePlayFlagLoop, "default");
    anim_player_set_frame_callback(data->front_anim, ending_frame, app);
    data->front_summary = summary_view_alloc(app->front_window);
    Widget* summary = summary_view_get_base(data->front_summary);
    widget_set_align(summary, AlignCenter);
    // The callback is set before the cycle count, so it is in place by the time the summary has
    // anything to show.
    summary_view_set_completed_callback(data->front_summary, ending_summary_completed, app);
    summary_view_set_cycles_count(data->front_summary, info.config.interval.cycles_count);
    animate_pos_y(summary, -6, 0, 500);
    gui_unlock(app->gui);
    vexa_start_transition(app);
}

void vexa_scene_ending_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<EndingData>(app, VexaAppSceneIdEnding);
    gui_lock(app->gui);
    remove_keys(app, ending_keys);
    // Freed before the player, because its completed callback works on front_anim.
    summary_view_free(data->front_summary);
    anim_player_free(data->front_anim);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_ending_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    if(is_leave_event(event)) return leave(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // The normal way out, taken when ending_frame has seen the last frame. Start goes to Finish as
    // well, without waiting for the bars or the animation.
    if(event->event == VexaCustomEventAnimationCompleted) {
        vexa_prepare_transition(app, VexaTransitionTypeEnding);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdFinish);
    } else if(event->event == VexaCustomEventStartShortPressed) {
        vexa_prepare_transition(app, VexaTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdFinish);
    }
    return true;
}

// ---- Finish

size_t vexa_scene_finish_data_size(void) {
    return sizeof(FinishData);
}

void vexa_scene_finish_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<FinishData>(app, VexaAppSceneIdFinish);
    // No mode check, as a Simple run ends here too. Only the Interval branch below reads the
    // interval part of the config.
    VexaTimerRunInfo info;
    vexa_timer_get_run_info(app->vexa_timer, &info);
    add_keys(app, finish_keys);
    gui_lock(app->gui);
    data->front_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_anim, confetti_path);
    anim_player_set_section(data->front_anim, AnimFilePlayFlagNone, "default");
    data->front_summary = summary_label_alloc(app->front_window);
    Widget* summary = summary_label_get_base(data->front_summary);
    widget_set_align(summary, AlignTopMid);
    widget_set_pos_y(summary, 4);
    data->front_prompt = prompt_overlay_alloc(app->front_window);
    prompt_overlay_set_animation_target(data->front_prompt, summary);
    // A Simple run has no cycles to report, so its summary gets no count and the prompt no
    // callback. finish_prompt_round then never runs and the summary keeps its first display.
    if(info.config.mode == VexaTimerModeInterval) {
        summary_label_set_cycles_count(data->front_summary, info.config.interval.cycles_count);
        prompt_overlay_set_callback(data->front_prompt, finish_prompt_round, app);
    }
    gui_unlock(app->gui);
    ROVA_LOG_I(TAG, "Session completed");
    // The sound starts after the GUI lock is released, so the GUI thread is not held up while the
    // file is being opened.
    audio_play_file(app->audio, session_completed_sound);
    vexa_start_transition(app);
}

void vexa_scene_finish_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<FinishData>(app, VexaAppSceneIdFinish);
    gui_lock(app->gui);
    remove_keys(app, finish_keys);
    // The prompt goes first: its callback uses front_summary, and its animation target is the
    // summary's base widget.
    prompt_overlay_free(data->front_prompt);
    summary_label_free(data->front_summary);
    anim_player_free(data->front_anim);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_finish_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    const bool start = event->type == SceneManagerEventTypeCustom && event->event == VexaCustomEventStartShortPressed;
    // Start and both ways of leaving fall through to the end of the run. Anything else stops here:
    // other custom events are claimed, and remaining event types are reported as not handled.
    if(!start && !is_leave_event(event)) return event->type == SceneManagerEventTypeCustom;
    // The run is over: the timer service publishes a fresh NotStarted
    // snapshot.
    vexa_timer_finalize(app->vexa_timer);
    return leave(app);
}
