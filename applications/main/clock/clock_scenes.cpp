// The clock's scenes: Main (clock beside the start/setup menu), Clock (the
// clock alone, mirrored on the back) and Setup (the display options).
#include "clock_app_internal.h"

#include "gui_modules/anim_menu.h"
#include "gui_modules/menu.h"
#include "gui_modules/mirror_card.h"
#include "gui_modules/overlap_fader.h"
#include "gui_modules/var_item_list.h"

namespace {

// Implements the three scenes as enter, event and exit functions, called through the table at the
// end. Each enter builds widgets in the app's windows and keeps them in the scene's data; the
// matching exit frees them and clears that data. Ticks refresh the time in Main and Clock, menu
// choices come back as custom events that change the scene, and Setup's switches write the
// settings that Clock reads when next entered. The GUI lock is released before a scene change,
// because enter and exit take it themselves.
constexpr const char* StartMenuAnimation = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr const char* StartIcon = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* SetupIcon = "/ext/apps_assets/shared/images/setup_11x11.image";
constexpr const char* SelectMask = "/ext/apps_assets/shared/animations/transition_select_72x16.anim";
constexpr Color black = {.b = 0, .g = 0, .r = 0, .a = 255};

// The anim menu and the fader have no field here, since they are freed with front_container.
// displayed_time is the time last drawn, which each tick is compared with.
struct ClockSceneMain {
    Widget* front_container;
    ClockView* front_clock;
    Menu* back_menu;
    DateTime displayed_time;
};

struct ClockSceneClock {
    ClockView* front_clock;
    MirrorCard* back_card;
    DateTime displayed_time;
};

constexpr size_t SwitchCount = 3;

struct ClockSceneSetup {
    VarItemList* front_list;
    VarItemList* back_list;
    // Guards clock->settings while Setup is open: switch_changed writes them on the "Gui" thread
    // and setup_event copies them on the app thread.
    RovaMutex* settings_mutex;
    // Kept in the order of switch_rows, so that an item's index also finds its settings field.
    VarItem* front_items[SwitchCount];
};

Clock* app_of(void* context) {
    return static_cast<Clock*>(context);
}

// The cast is unchecked: T must be the type whose size the scene table gives for this id.
template <typename T> T* data_of(Clock* clock, ClockSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(clock->scene_manager, id));
}

// Call with the GUI lock held. The time is set last, so the texts are composed once with all
// options in place instead of again after each setter.
ClockView* make_clock_view(Clock* clock, Widget* parent, const TimeSettingsV1& time_settings, bool show_date,
                           bool show_seconds, const DateTime& now) {
    ClockView* view = clock_view_alloc(parent);
    clock_view_set_time_format(view, time_settings.time_format);
    clock_view_set_show_date(view, show_date);
    clock_view_set_show_seconds(view, show_seconds);
    clock_view_set_blink_colons(view, clock->settings.blink_colons);
    clock_view_set_date_time(view, &now);
    return view;
}

// The tick: the view changes only when the second did.
void follow_time(Clock* clock, ClockView* view, DateTime* displayed) {
    const LocalTime now = time_get_local_time(clock->time);
    // With a tick every 100 ms, about nine in ten end here without taking the GUI lock.
    if(!clock_date_time_differs(now.dt, *displayed)) return;
    gui_lock(clock->gui);
    clock_view_set_date_time(view, &now.dt);
    gui_unlock(clock->gui);
    *displayed = now.dt;
}

// "Gui" thread.
void menu_item_chosen(uint32_t index, void* context) {
    // The items were added with ClockCustomEvent values as their index, so the index is posted
    // unchanged as the event.
    clock_send_custom_event(app_of(context), index);
}

void main_enter(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneMain>(clock, ClockSceneIdMain);
    TimeSettingsV1 time_settings;
    time_get_settings(clock->time, &time_settings);
    // Read once for both the view and displayed_time, so the first tick compares with what is
    // really on screen.
    const LocalTime now = time_get_local_time(clock->time);
    scene->displayed_time = now.dt;

    gui_lock(clock->gui);
    scene->front_container = widget_alloc(clock->front_scene_window);
    widget_set_size(scene->front_container, LV_PCT(100), LV_PCT(100));
    // Main shows the date and hides the seconds whatever the settings say; only the colon blink
    // follows them, inside make_clock_view.
    scene->front_clock = make_clock_view(clock, scene->front_container, time_settings, true, false, now.dt);
    widget_set_align(clock_view_get_base(scene->front_clock), AlignLeftMid);
    AnimMenu* anim_menu = anim_menu_alloc(scene->front_container);
    anim_menu_set_source(anim_menu, StartMenuAnimation, 2);
    widget_set_align(anim_menu_get_base(anim_menu), AlignRightMid);
    OverlapFader* fader = overlap_fader_alloc(scene->front_container);
    widget_set_width(overlap_fader_get_base(fader), 10);
    // The fader is placed against the left side of the anim menu, so the menu has to exist and be
    // aligned first.
    overlap_fader_align_to(fader, anim_menu_get_base(anim_menu), OverlapFaderSideLeft);

    scene->back_menu = menu_alloc(clock->back_scene_window);
    menu_add_item(scene->back_menu, "Start", nullptr, StartIcon, ClockCustomEventStart, menu_item_chosen, clock);
    menu_add_item(scene->back_menu, "Setup", nullptr, SetupIcon, ClockCustomEventSetup, menu_item_chosen, clock);
    // Second half of a transition: the scene being left sets the preset and shows the overlay, and
    // the scene being entered starts it once its widgets are built.
    transition_overlay_start(clock->front_transition_overlay);
    gui_unlock(clock->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneMain>(clock, ClockSceneIdMain);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case ClockCustomEventTick:
        follow_time(clock, scene->front_clock, &scene->displayed_time);
        return true;
    case ClockCustomEventStart: {
        TransitionOverlayPreset preset{
            TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {100, 1000}, TransitionOverlayEffectPress, {}};
        preset.mask.file_path = SelectMask;
        // The overlay is shown while Main's widgets still exist, and clock_enter starts it. The
        // bar stays hidden until the Clock scene handles Back.
        gui_lock(clock->gui);
        nav_bar_set_visible(clock->back_nav_bar, false);
        transition_overlay_set_preset(clock->front_transition_overlay, &preset);
        transition_overlay_show(clock->front_transition_overlay);
        gui_unlock(clock->gui);
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdClock);
        return true;
    }
    case ClockCustomEventSetup:
        gui_lock(clock->gui);
        // Matched by the pop in setup_event when Back leaves Setup.
        nav_bar_push_location(clock->back_nav_bar, "SETUP");
        gui_unlock(clock->gui);
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdSetup);
        return true;
    default:
        return false;
    }
}

void main_exit(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneMain>(clock, ClockSceneIdMain);
    gui_lock(clock->gui);
    // The container holds the clock view, the anim menu and the fader.
    widget_free(scene->front_container);
    // The menu sits in the back window, outside the front container, and needs its own free.
    menu_free(scene->back_menu);
    gui_unlock(clock->gui);
    *scene = {};
}

void clock_enter(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneClock>(clock, ClockSceneIdClock);
    TimeSettingsV1 time_settings;
    time_get_settings(clock->time, &time_settings);
    const LocalTime now = time_get_local_time(clock->time);
    scene->displayed_time = now.dt;

    gui_lock(clock->gui);
    // Unlike in Main, the date and the seconds follow the user's settings here.
    scene->front_clock = make_clock_view(clock, clock->front_scene_window, time_settings, clock->settings.show_date,
                                         clock->settings.show_seconds, now.dt);
    widget_set_align(clock_view_get_base(scene->front_clock), AlignCenter);
    scene->back_card = mirror_card_alloc(clock->back_scene_window);
    Widget* card = mirror_card_get_base(scene->back_card);
    mirror_card_set_header_text(scene->back_card, "CLOCK");
    mirror_card_set_show_footer(scene->back_card, false);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    transition_overlay_start(clock->front_transition_overlay);
    gui_unlock(clock->gui);
}

bool clock_event(const SceneManagerEvent* event, void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneClock>(clock, ClockSceneIdClock);
    if(event->type == SceneManagerEventTypeCustom && event->event == ClockCustomEventTick) {
        follow_time(clock, scene->front_clock, &scene->displayed_time);
        return true;
    }
    // Other custom events are declined; only Back goes on to the transition below.
    if(event->type != SceneManagerEventTypeBack) return false;
    const TransitionOverlayPreset preset{TransitionOverlayTypeColor,
                                         TransitionOverlayBlendModeNormal,
                                         {200, 200},
                                         TransitionOverlayEffectNone,
                                         {.color = black}};
    gui_lock(clock->gui);
    // Brings the bar back both after Main's Start and after a start with the menu skipped.
    nav_bar_set_visible(clock->back_nav_bar, true);
    transition_overlay_set_preset(clock->front_transition_overlay, &preset);
    transition_overlay_show(clock->front_transition_overlay);
    gui_unlock(clock->gui);
    // This scene goes back by itself, so that the overlay is up before the widgets change.
    // Returning true then marks Back as handled, and the app does not open the apps menu.
    scene_manager_previous_scene(clock->scene_manager);
    return true;
}

void clock_exit(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneClock>(clock, ClockSceneIdClock);
    gui_lock(clock->gui);
    clock_view_free(scene->front_clock);
    mirror_card_free(scene->back_card);
    gui_unlock(clock->gui);
    *scene = {};
}

// One option as both lists show it, with a pointer to the settings member it controls. The same
// index is used for the row, the front item and the field.
struct SwitchRow {
    const char* front_label;
    const char* back_label;
    bool ClockSettingsV1::*field;
};
// A new option needs a row here and a larger SwitchCount. A count raised without a row would leave
// null labels and a null member pointer.
constexpr SwitchRow switch_rows[SwitchCount] = {
    {"Show date", "Show date", &ClockSettingsV1::show_date},
    {"Show\nseconds", "Show seconds", &ClockSettingsV1::show_seconds},
    {"Colon blink", "Colon blink", &ClockSettingsV1::blink_colons},
};

// "Gui" thread: the list's change callback.
void switch_changed(VarItem* item, void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneSetup>(clock, ClockSceneIdSetup);
    rova_check(rova_mutex_acquire(scene->settings_mutex, RovaWaitForever) == RovaStatusOk);
    // The callback gets only the item, so its address is looked up: if it equals front_items[1],
    // row 1 applies and show_seconds is written.
    for(size_t i = 0; i < SwitchCount; ++i) {
        if(scene->front_items[i] == item) clock->settings.*switch_rows[i].field = var_item_get_value(item) != 0;
    }
    rova_mutex_release(scene->settings_mutex);
    // Posted after the mutex is released. In Setup this event means that the settings changed;
    // saving is left to the app thread because it blocks on storage.
    clock_send_custom_event(clock, ClockCustomEventStart);
}

void setup_enter(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneSetup>(clock, ClockSceneIdSetup);
    // Created before the switches, whose callback acquires it.
    scene->settings_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    gui_lock(clock->gui);
    scene->front_list = var_item_list_alloc(clock->front_scene_window);
    scene->back_list = var_item_list_alloc(clock->back_scene_window);
    for(size_t i = 0; i < SwitchCount; ++i) {
        const int32_t value = clock->settings.*switch_rows[i].field ? 1 : 0;
        scene->front_items[i] =
            var_item_list_add_switch(scene->front_list, switch_rows[i].front_label, switch_changed, clock);
        var_item_set_value(scene->front_items[i], value);
        // The back switches get no callback, so only the front items write to the settings.
        var_item_set_value(var_item_list_add_switch(scene->back_list, switch_rows[i].back_label, nullptr, nullptr),
                           value);
    }
    widget_set_scrollbar_enabled(var_item_list_get_base(scene->front_list), true);
    widget_set_scrollbar_enabled(var_item_list_get_base(scene->back_list), true);
    gui_unlock(clock->gui);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneSetup>(clock, ClockSceneIdSetup);
    if(event->type == SceneManagerEventTypeCustom && event->event == ClockCustomEventStart) {
        // The settings are copied under the mutex and saved after its release, so a slow write
        // does not hold up switch_changed on the "Gui" thread.
        rova_check(rova_mutex_acquire(scene->settings_mutex, RovaWaitForever) == RovaStatusOk);
        const ClockSettingsV1 settings = clock->settings;
        rova_mutex_release(scene->settings_mutex);
        clock_settings_save(&settings);
        return true;
    }
    // Only the bar's "SETUP" entry is undone here. Returning false then leaves Back itself to the
    // scene manager.
    if(event->type == SceneManagerEventTypeBack) {
        gui_lock(clock->gui);
        nav_bar_pop_location(clock->back_nav_bar);
        gui_unlock(clock->gui);
    }
    return false;
}

void setup_exit(void* context) {
    Clock* clock = app_of(context);
    auto* scene = data_of<ClockSceneSetup>(clock, ClockSceneIdSetup);
    // The lists go before the mutex, so that no switch callback is left to use it.
    gui_lock(clock->gui);
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(clock->gui);
    rova_mutex_free(scene->settings_mutex);
    *scene = {};
}

} // namespace

// The rows must stay in the order of ClockSceneId, because the ids select them. The last value of
// a row is the size of the data that data_of casts to.
const Scene clock_internal_scenes[ClockSceneIdCount] = {
    {main_enter, main_exit, main_event, sizeof(ClockSceneMain)},
    {clock_enter, clock_exit, clock_event, sizeof(ClockSceneClock)},
    {setup_enter, setup_exit, setup_event, sizeof(ClockSceneSetup)},
};
