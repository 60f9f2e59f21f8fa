// The timer app's scene table and the flow between its scenes: the Start
// scene with the preset's logo and its Start/Setup menu; the timer-related
// scenes and the setup scenes keep the flow of the scene table (Back,
// ReturnToStart, ShowTimer) around the screens they will show.
#include "vexa_app_i.h"

#include "anim_menu.h"
#include "anim_player.h"
#include "menu.h"

namespace {

constexpr const char* start_menu_path = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr const char* start_icon_path = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* setup_icon_path = "/ext/apps_assets/shared/images/setup_11x11.image";

enum StartMenuItem : uint32_t {
    StartMenuItemStart = 0,
    StartMenuItemSetup = 1,
};

struct StartSceneData {
    FlexLayout* front_layout;
    AnimPlayer* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
};

VexaApp* app_of(void* context) {
    rova_check(context);
    return static_cast<VexaApp*>(context);
}

StartSceneData* start_data(VexaApp* app) {
    return static_cast<StartSceneData*>(scene_manager_get_scene_data(app->scene_manager, VexaAppSceneIdStart));
}

// Back to Start, or the app ends when it was opened without it.
void return_to_start_or_exit(VexaApp* app) {
    if(!vexa_return_to_start_scene(app)) vexa_exit(app);
}

void start_menu_chosen(uint32_t index, void* context) {
    vexa_send_custom_event(app_of(context), index);
}

void start_enter(void* context) {
    VexaApp* app = app_of(context);
    StartSceneData* data = start_data(app);
    vexa_set_front_display_blanking(app, false);
    vexa_set_priority(app, false);
    const VexaAppGlobalPreset* preset = vexa_get_global_preset(app);

    gui_lock(app->gui);
    nav_bar_reset_location(app->nav_bar);
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    nav_bar_set_visible(app->nav_bar, true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    data->front_logo = anim_player_alloc(flex_layout_get_base(data->front_layout));
    anim_player_set_source(data->front_logo, preset->start_anim_path);
    anim_player_set_section(data->front_logo, AnimFilePlayFlagNone, "default");
    data->front_menu = anim_menu_alloc(flex_layout_get_base(data->front_layout));
    anim_menu_set_source(data->front_menu, start_menu_path, 2);
    anim_menu_set_callback(data->front_menu, start_menu_chosen, app);

    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "Start", nullptr, start_icon_path, StartMenuItemStart, nullptr, nullptr);
    menu_add_item(data->back_menu, "Setup", nullptr, setup_icon_path, StartMenuItemSetup, nullptr, nullptr);
    gui_unlock(app->gui);
    vexa_start_transition(app);
}

void start_exit(void* context) {
    VexaApp* app = app_of(context);
    StartSceneData* data = start_data(app);
    gui_lock(app->gui);
    flex_layout_free(data->front_layout);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

bool start_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) return true; // the bottom of the stack
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case StartMenuItemStart: {
        VexaTimerPreset preset;
        vexa_get_timer_preset(app, &preset);
        vexa_prepare_transition(app, VexaTransitionTypeSelect);
        vexa_timer_start(app->vexa_timer, vexa_get_profile_id(app));
        scene_manager_next_scene(app->scene_manager, preset.timer_config.mode == VexaTimerModeInterval
                                                         ? VexaAppSceneIdOverview
                                                         : VexaAppSceneIdTimer);
        return true;
    }
    case StartMenuItemSetup:
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdSetup);
        return true;
    default:
        return false;
    }
}

// The scenes around a running timer: each ends the run on Back and on an
// exit request of the timer service.
void timer_scene_enter(void* context) {
    VexaApp* app = app_of(context);
    vexa_set_priority(app, true);
    vexa_start_transition(app);
}

void plain_exit(void*) {}

bool timer_scene_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = app_of(context);
    const bool back = event->type == SceneManagerEventTypeBack;
    const bool return_to_start =
        event->type == SceneManagerEventTypeCustom && event->event == VexaCustomEventReturnToStart;
    if(!back && !return_to_start) return false;
    vexa_prepare_transition(app, return_to_start ? VexaTransitionTypeAutomatic : VexaTransitionTypeDefault);
    vexa_timer_stop(app->vexa_timer);
    return_to_start_or_exit(app);
    return true;
}

// The setup scenes: Back goes to the scene below.
void setup_scene_enter(void* context) {
    VexaApp* app = app_of(context);
    vexa_set_priority(app, false);
}

bool setup_scene_event(const SceneManagerEvent*, void*) {
    return false;
}

// The timer service's door to the timer scene: back to it when it is in the
// stack, otherwise in place of this one.
void show_timer_enter(void* context) {
    VexaApp* app = app_of(context);
    vexa_prepare_transition(app, VexaTransitionTypeAutomatic);
    if(!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, VexaAppSceneIdTimer)) {
        scene_manager_replace_current_scene(app->scene_manager, VexaAppSceneIdTimer);
    }
}

bool show_timer_event(const SceneManagerEvent*, void*) {
    return false;
}

} // namespace

// Indexed by VexaAppSceneId.
extern const Scene vexa_scenes[VexaAppSceneIdCount] = {
    {start_enter, start_exit, start_event, sizeof(StartSceneData)},
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Overview
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Timer
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Next
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Progress
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Ending
    {timer_scene_enter, plain_exit, timer_scene_event, 0}, // Finish
    {setup_scene_enter, plain_exit, setup_scene_event, 0}, // Setup
    {setup_scene_enter, plain_exit, setup_scene_event, 0}, // SetupTimer
    {setup_scene_enter, plain_exit, setup_scene_event, 0}, // SetupTheme
    {setup_scene_enter, plain_exit, setup_scene_event, 0}, // SetupSmartHome
    {show_timer_enter, plain_exit, show_timer_event, 0},   // ShowTimer
};
