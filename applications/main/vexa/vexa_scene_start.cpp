// The Start scene: the preset's logo with the Start/Setup menu on the front
// display, the same menu on the back. And the helpers the scenes share.
#include "vexa_scenes_internal.h"

#include "gui_modules/anim_menu.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/menu.h"

namespace {

constexpr const char* start_menu_path = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr const char* start_icon_path = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* setup_icon_path = "/ext/apps_assets/shared/images/setup_11x11.image";

// The values double as custom events: start_menu_chosen posts the menu index unchanged and the
// scene's event handler switches on it, which works because values below 128 belong to the scenes.
enum StartMenuItem : uint32_t {
    StartMenuItemStart = 0,
    StartMenuItemSetup = 1,
};

// Filled in by enter and cleared by exit. The logo and the front menu are built on front_layout's
// base, so exit frees just that layout and the back menu, which has its own parent.
struct StartSceneData {
    FlexLayout* front_layout;
    AnimPlayer* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
};

StartSceneData* start_data(VexaApp* app) {
    return vexa_scene_data<StartSceneData>(app, VexaAppSceneIdStart);
}

// "Gui" thread.
void start_menu_chosen(uint32_t index, void* context) {
    // With a timeout of 0 a full queue drops the choice at once. The app thread may be waiting for
    // the GUI lock, so this thread must not wait for it in turn.
    vexa_offer_custom_event(vexa_app_of(context), index, 0);
}

// The overlay goes up before the scene changes beneath it, and the config is applied before the
// switch because the timer scene reads app->theme as it enters.
void start_timer(VexaApp* app) {
    vexa_show_timer_card(app);
    vexa_prepare_transition(app, VexaTransitionTypeSelect);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    vexa_set_app_config(app, &preset.app_config);
    // The timer scene starts the timer (after the overview for intervals).
    scene_manager_next_scene(app->scene_manager, preset.timer_config.mode == VexaTimerModeInterval
                                                     ? VexaAppSceneIdOverview
                                                     : VexaAppSceneIdTimer);
}

} // namespace

// Header and footer start hidden: the timer scene turns the header on as it enters, and the footer
// once it knows that the mode counts down.
void vexa_show_timer_card(VexaApp* app) {
    gui_lock(app->gui);
    nav_bar_set_visible(app->nav_bar, false);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);
}

void vexa_return_to_start_or_exit(VexaApp* app) {
    if(!vexa_return_to_start_scene(app)) vexa_exit(app);
}

bool vexa_post_mapped_key(VexaApp* app, const InputEvent* event, const VexaKeyMap& map) {
    if(event->type != InputTypeShort) return false;
    // 0 stands for a key without an event, so an event numbered 0 cannot be mapped through here.
    uint32_t custom = 0;
    switch(event->key) {
    case InputKeyUp:
        custom = map.up;
        break;
    case InputKeyDown:
        custom = map.down;
        break;
    case InputKeyOk:
        custom = map.ok;
        break;
    case InputKeyStart:
        custom = map.start;
        break;
    default:
        break;
    }
    if(custom == 0) return false;
    // The key counts as handled even when a full queue drops its event.
    vexa_offer_custom_event(app, custom, 0);
    return true;
}

size_t vexa_scene_start_data_size(void) {
    return sizeof(StartSceneData);
}

void vexa_scene_start_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    StartSceneData* data = start_data(app);
    vexa_set_front_display_blanking(app, false);
    vexa_set_priority(app, false);
    const VexaAppGlobalPreset* preset = vexa_get_global_preset(app);

    gui_lock(app->gui);
    // Leaving for Setup pushes a location, so coming back has to clear the trail, however deep it
    // went.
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
    // Last, once both displays hold their new widgets, so that the overlay gives way to a finished
    // scene.
    vexa_start_transition(app);
}

void vexa_scene_start_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    StartSceneData* data = start_data(app);
    gui_lock(app->gui);
    flex_layout_free(data->front_layout);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

bool vexa_scene_start_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    // The bottom of the stack: the app is left with the switch.
    if(event->type == SceneManagerEventTypeBack) return true;
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Events meant for another scene, such as a timer tick (129), match neither item and are
    // swallowed.
    switch(event->event) {
    case StartMenuItemStart:
        start_timer(app);
        break;
    case StartMenuItemSetup:
        vexa_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, VexaAppSceneIdSetup);
        break;
    default:
        break;
    }
    return true;
}
