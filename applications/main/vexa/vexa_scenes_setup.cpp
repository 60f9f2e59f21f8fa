// The setup scenes: the Setup menu and its three editors of the app's
// profile (timer, theme, smart home). Each editor reads the profile's preset
// from the timer service (blocking) and sends it back (asynchronous; the
// service stamps, saves and publishes it). The back display shows the same
// list under the nav bar, or a mirror of the front display.
//
// App thread; the widgets' callbacks run on the "Gui" thread and only post
// (or, for the timer editor's mode, refresh the lists under the lock they
// already hold).
#include "vexa_scenes_internal.h"

#include "theme_picker.h"

#include "gui_modules/display_mirror.h"
#include "gui_modules/menu.h"
#include "rova_hal/rova_hal_nvm.h"
#include "gui_modules/var_item_list.h"

#include <array>
#include <cstdio>

namespace {

constexpr const char* images_dir = "/ext/apps_assets/vexa/images/";

// Each value does three jobs: index into setup_rows, index of the menu item, and number of the
// custom event posted when the item is chosen. A new entry needs a row at the same position in
// setup_rows.
enum SetupMenuItem : uint32_t {
    SetupMenuItemTimer = 0,
    SetupMenuItemTheme = 1,
    SetupMenuItemSmartHome = 2,
    SetupMenuItemCount = 3,
};

// One menu entry and where it leads. The location is the text pushed when the editor opens; the
// editor pops it again on its way out.
struct SetupMenuRow {
    const char* label;
    const char* icon; // in images_dir, "_8x8.image" or "_11x11.image" after it
    const char* location;
    VexaAppSceneId scene;
};

// Indexed by SetupMenuItem, so the order must match the enum. The sub labels in
// vexa_scene_setup_enter follow the same order.
constexpr std::array<SetupMenuRow, SetupMenuItemCount> setup_rows = {{
    {"Timer", "hourglass", "TIMER", VexaAppSceneIdSetupTimer},
    {"Theme", "palette", "THEME", VexaAppSceneIdSetupTheme},
    {"Smart home", "smart_home", "SMART HOME", VexaAppSceneIdSetupSmartHome},
}};

// The menus live from enter to exit, but menu_idx is meant to last longer: it brings the highlight
// back to the chosen row after an editor closes.
struct SetupData {
    Menu* front_menu;
    Menu* back_menu;
    uint32_t menu_idx;
};

// Index of a row in both VarItemListContainer::items and TimerValues::value. The numbers cover the
// rows of all modes, so an id keeps its place even when its row is not on screen.
typedef enum : uint8_t {
    VarItemListIdMode = 0,
    VarItemListIdTime = 1,
    VarItemListIdWork = 2,
    VarItemListIdRest = 3,
    VarItemListIdCycles = 4,
    VarItemListIdAutostart = 5,
    VarItemListIdShowWork = 6,
    VarItemListIdDemoMode = 7,
    VarItemListIdCount = 8,
} VarItemListId;

// One display's list with its rows by id. A null item means that the row is not shown in the
// current mode; read_list and build_list test for that before touching an item.
struct VarItemListContainer {
    VarItemList* list;
    std::array<VarItem*, VarItemListIdCount> items;
};

constexpr size_t front_list = 0;
constexpr size_t back_list = 1;

struct SetupTimerData {
    // Front display at index 0, back display at index 1. Both are built from the same values, but
    // only the front one reports mode changes, and it is the one read when saving.
    std::array<VarItemListContainer, 2> containers;
    // Widgets are hidden by freeing and rebuilding: the rows a mode shows.
    bool is_demo_visible;
};

struct SetupThemeData {
    ThemePickerModel* picker_model;
    ThemePicker* front_picker;
    DisplayMirror* back_mirror;
};

struct SetupSmartHomeData {
    VarItemList* front_list;
    VarItemList* back_list;
    VarItem* saved_item;
};

// ---- Setup

void setup_chosen(uint32_t index, void* context) {
    // The index is used directly as the event number, so choosing Theme posts 1. The scene itself
    // opens on the app thread, in vexa_scene_setup_event.
    vexa_offer_custom_event(vexa_app_of(context), index, 0);
}

// For "hourglass" and "8x8" this gives /ext/apps_assets/vexa/images/hourglass_8x8.image. A path
// longer than the buffer is cut off but still terminated; the longest of the present rows needs 51
// characters, well within the caller's 96.
void icon_path(char* path, size_t size, const char* icon, const char* suffix) {
    snprintf(path, size, "%s%s_%s.image", images_dir, icon, suffix);
}

// ---- SetupTimer

constexpr int32_t default_time_mn = 20;
// Defaults in minutes, as the rows show them. They serve when the preset holds nothing for a mode,
// and again whenever the user switches the mode.
constexpr int32_t default_work_mn = 20;
constexpr int32_t default_rest_mn = 5;
constexpr int32_t default_cycles = 3;
constexpr uint32_t ms_per_minute = 60000;

SetupTimerData* setup_timer_data(VexaApp* app) {
    return vexa_scene_data<SetupTimerData>(app, VexaAppSceneIdSetupTimer);
}

// Declared early because build_list attaches it to the Mode row, while its body needs the event
// constants further down.
void mode_changed(VarItem* item, void* context);

// The rows of a mode, in their order; hidden rows are not in the list.
bool row_shown(VarItemListId id, VexaTimerMode mode, bool demo) {
    // Work, Rest, Cycles and Autostart share one case, and build_list relies on it: it asks for
    // Work alone and then adds all four. To show one of them under a different condition, change
    // both places.
    switch(id) {
    case VarItemListIdMode:
    case VarItemListIdShowWork:
        return true;
    case VarItemListIdTime:
        return mode == VexaTimerModeSimple;
    case VarItemListIdWork:
    case VarItemListIdRest:
    case VarItemListIdCycles:
    case VarItemListIdAutostart:
        return mode == VexaTimerModeInterval;
    case VarItemListIdDemoMode:
        return demo;
    default:
        return false;
    }
}

// The values of every row, shown or not, survive a rebuild.
struct TimerValues {
    // Values in the rows' own units: minutes for the times, a count for Cycles, 0 or 1 for the
    // switches, and the VexaTimerMode number for Mode. Milliseconds appear only when converting
    // from or to a preset.
    std::array<int32_t, VarItemListIdCount> value;
};

void build_list(VexaApp* app, VarItemListContainer& container, Widget* parent, const TimerValues& values,
                bool with_callback, bool demo) {
    // The mode comes from the values rather than from the preset, so a rebuild can show a mode
    // that has not been saved yet.
    const auto mode = VexaTimerMode(values.value[VarItemListIdMode]);
    container.list = var_item_list_alloc(parent);
    // Cleared first, so that the rows left out below are null instead of pointing into a list
    // freed earlier.
    container.items = {};
    VarItemList* list = container.list;
    auto& items = container.items;
    // VexaTimerModeMax doubles as the number of mode names. The callback is given to the front
    // list only; with one on both lists a single change could be reported twice.
    items[VarItemListIdMode] =
        var_item_list_add_selector(list, "Mode", nullptr, const_cast<const char**>(vexa_timer_get_mode_names()),
                                   VexaTimerModeMax, with_callback ? mode_changed : nullptr, app);
    // Minutes from 5 to 1440 in steps of 5, so up to 24 hours. The largest value is 86400000 ms,
    // which fits the preset's 32 bits.
    if(row_shown(VarItemListIdTime, mode, demo))
        items[VarItemListIdTime] = var_item_list_add_timebox(list, "Time", 5, 1440, 5, nullptr, nullptr);
    if(row_shown(VarItemListIdWork, mode, demo)) {
        // Work and Rest go up to 480 minutes, or 8 hours each. Cycles starts at 2, so there is
        // always at least one rest between two work intervals.
        items[VarItemListIdWork] = var_item_list_add_timebox(list, "Work", 5, 480, 5, nullptr, nullptr);
        items[VarItemListIdRest] = var_item_list_add_timebox(list, "Rest", 5, 480, 5, nullptr, nullptr);
        items[VarItemListIdCycles] = var_item_list_add_spinbox(list, "Cycles", nullptr, 2, 35, 1, nullptr, nullptr);
        items[VarItemListIdAutostart] = var_item_list_add_switch(list, "Autostart", nullptr, nullptr);
    }
    items[VarItemListIdShowWork] = var_item_list_add_switch(list, "Show work\nphase only", nullptr, nullptr);
    if(demo) items[VarItemListIdDemoMode] = var_item_list_add_switch(list, "Demo mode", nullptr, nullptr);
    // Values are set in one pass after the rows exist, matched by id. Those of hidden rows are
    // simply skipped here and stay in the caller's TimerValues.
    for(size_t id = 0; id < VarItemListIdCount; id++) {
        if(items[id]) var_item_set_value(items[id], values.value[id]);
    }
    widget_set_scrollbar_enabled(var_item_list_get_base(list), true);
}

// Overlays the visible rows on the values passed in. If Demo mode is stored as 1 but its row is
// hidden, the result still holds 1; with an empty base it would be 0. The caller's choice of base
// therefore decides what hidden rows yield. Needs the GUI lock, as it reads widgets.
TimerValues read_list(const VarItemListContainer& container, const TimerValues& before) {
    TimerValues values = before;
    for(size_t id = 0; id < VarItemListIdCount; id++) {
        if(container.items[id]) values.value[id] = var_item_get_value(container.items[id]);
    }
    return values;
}

// Both lists, rebuilt for the values' mode (GUI lock held), the Mode row
// still edited when it was (an Ok may have left editing meanwhile).
void rebuild_lists(VexaApp* app, SetupTimerData* data, const TimerValues& values) {
    bool editing_mode = false;
    for(auto& container : data->containers) {
        // The call stands left of the || on purpose. The other way round, a true from the front
        // list would short-circuit and leave the back list in edit mode.
        editing_mode = var_item_list_exit_edit_mode(container.list, false) || editing_mode;
        var_item_list_free(container.list);
    }
    // Both old lists are gone by now, so the rows held in the containers are invalid until
    // build_list has filled them again.
    build_list(app, data->containers[front_list], app->front_window, values, true, data->is_demo_visible);
    build_list(app, data->containers[back_list], app->back_window, values, false, data->is_demo_visible);
    // Without this, stepping through the modes would throw the user out of the Mode row at each
    // step, because the rebuild replaces the row being edited.
    if(editing_mode) {
        for(auto& container : data->containers)
            var_item_list_enter_edit_mode(container.list, container.items[VarItemListIdMode]);
    }
}

// Turns a preset into row values. Both modes get their defaults first, then the stored mode
// overwrites its own part. A Simple preset of 1500000 ms gives Time 25, while Work, Rest and
// Cycles stay at 20, 5 and 3 and Autostart at 0.
TimerValues values_of(const VexaTimerPreset& preset) {
    TimerValues values{};
    // A mode outside the known range becomes 0, so the selector is never given an index without a
    // name.
    values.value[VarItemListIdMode] = preset.timer_config.mode < VexaTimerModeMax ? preset.timer_config.mode : 0;
    values.value[VarItemListIdTime] = default_time_mn;
    values.value[VarItemListIdWork] = default_work_mn;
    values.value[VarItemListIdRest] = default_rest_mn;
    values.value[VarItemListIdCycles] = default_cycles;
    if(preset.timer_config.mode == VexaTimerModeSimple) {
        values.value[VarItemListIdTime] = int32_t(preset.timer_config.simple.total_time_ms / ms_per_minute);
    } else if(preset.timer_config.mode == VexaTimerModeInterval) {
        values.value[VarItemListIdWork] = int32_t(preset.timer_config.interval.work_time_ms / ms_per_minute);
        values.value[VarItemListIdRest] = int32_t(preset.timer_config.interval.rest_time_ms / ms_per_minute);
        values.value[VarItemListIdCycles] = int32_t(preset.timer_config.interval.cycles_count);
        values.value[VarItemListIdAutostart] = preset.timer_config.interval.is_autostart_enabled;
    }
    values.value[VarItemListIdShowWork] = preset.app_config.is_show_work_only_enabled;
    values.value[VarItemListIdDemoMode] = preset.is_demo_mode_enabled;
    return values;
}

// Events of the timer editor: the new mode in the low bits. Above the
// menu and theme indexes (below 128) and the app's events, so that one
// left over after the editor closed is ignored wherever it arrives.
constexpr uint32_t mode_changed_event = 0x100;
// Splits the event. A change to mode 1 is posted as 0x101: the bits above the mask give 0x100 and
// identify the event, the low byte gives back the 1.
constexpr uint32_t mode_changed_mask = 0xFF;

// "Gui" thread, lock held: the front list's Mode row stepped. The lists
// are rebuilt on the app thread: not from inside the list's own callback.
void mode_changed(VarItem* item, void* context) {
    // The new mode travels inside the event, so the app thread learns it without having to ask the
    // widget first.
    vexa_offer_custom_event(vexa_app_of(context), mode_changed_event | uint32_t(var_item_get_value(item)), 0);
}

// ---- SetupTheme

constexpr uint32_t max_theme_index = 127;

// Posts the theme's index as the event number. Indexes must stay at or below max_theme_index,
// since the event handler ignores higher numbers.
void theme_chosen(uint32_t index, void* context) {
    vexa_offer_custom_event(vexa_app_of(context), index, 0);
}

} // namespace

// ---- Setup

size_t vexa_scene_setup_data_size(void) {
    return sizeof(SetupData);
}

void vexa_scene_setup_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupData>(app, VexaAppSceneIdSetup);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    // An unknown mode shows an empty sub label instead of reading past the end of the names.
    const char* mode_name =
        preset.timer_config.mode < VexaTimerModeMax ? vexa_timer_get_mode_names()[preset.timer_config.mode] : "";
    const std::array<const char*, SetupMenuItemCount> sub_labels = {
        mode_name, "", preset.app_config.is_smart_home_enabled ? "On" : "Off"};
    // An index chosen before stays in range (a ShowTimer may have cut the
    // scene short).
    if(data->menu_idx >= SetupMenuItemCount) data->menu_idx = 0;

    // The preset was fetched before the lock is taken. That call blocks on the timer service, and
    // the GUI thread would have to wait along with it.
    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    data->back_menu = menu_alloc(app->back_window);
    char path[96];
    for(uint32_t i = 0; i < SetupMenuItemCount; i++) {
        icon_path(path, sizeof(path), setup_rows[i].icon, "8x8");
        // The item's index i is what setup_chosen receives and posts. The back menu is for display
        // only, so its items get no callback and a choice is not reported twice.
        menu_add_item(data->front_menu, setup_rows[i].label, sub_labels[i], path, i, setup_chosen, app);
        icon_path(path, sizeof(path), setup_rows[i].icon, "11x11");
        menu_add_item(data->back_menu, setup_rows[i].label, sub_labels[i], path, i, nullptr, nullptr);
    }
    menu_set_selected_item_index(data->front_menu, data->menu_idx);
    menu_set_selected_item_index(data->back_menu, data->menu_idx);
    widget_set_scrollbar_enabled(menu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(menu_get_base(data->back_menu), true);
    gui_unlock(app->gui);
}

void vexa_scene_setup_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupData>(app, VexaAppSceneIdSetup);
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    // Only the two pointers are cleared, not the whole block as other scenes do it: menu_idx has
    // to survive for the way back from an editor.
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}

bool vexa_scene_setup_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupData>(app, VexaAppSceneIdSetup);
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving by Back forgets the position, so the next visit opens on the first row. Choosing
        // an item stores its index instead.
        data->menu_idx = 0;
        vexa_pop_location(app);
        return false; // back to Start
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Others (the app's events, an editor's left over) change nothing.
    if(event->event < SetupMenuItemCount) {
        // The range test above makes this index valid. The position is remembered before the
        // editor opens, because Setup is built afresh on return and reads it then.
        const SetupMenuRow& row = setup_rows[event->event];
        data->menu_idx = event->event;
        vexa_push_location(app, row.location);
        scene_manager_next_scene(app->scene_manager, row.scene);
    }
    return true;
}

// ---- SetupTimer

size_t vexa_scene_setup_timer_data_size(void) {
    return sizeof(SetupTimerData);
}

void vexa_scene_setup_timer_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    SetupTimerData* data = setup_timer_data(app);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    // Read once per visit and kept, so that rebuilds during the visit show or hide the Demo mode
    // row consistently.
    data->is_demo_visible = rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
    const TimerValues values = values_of(preset);
    gui_lock(app->gui);
    build_list(app, data->containers[front_list], app->front_window, values, true, data->is_demo_visible);
    build_list(app, data->containers[back_list], app->back_window, values, false, data->is_demo_visible);
    gui_unlock(app->gui);
}

void vexa_scene_setup_timer_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    SetupTimerData* data = setup_timer_data(app);
    // When the scene is closed to show the timer, the edits are dropped and the stored preset
    // stays as it is. The lists are freed either way.
    if(!app->show_timer_requested) {
        // Read before saving, so that an unshown row (Demo mode without the
        // Debug flag, the other mode's times) keeps the stored value.
        VexaTimerPreset preset;
        vexa_get_timer_preset(app, &preset);
        gui_lock(app->gui);
        const TimerValues values = read_list(data->containers[front_list], values_of(preset));
        gui_unlock(app->gui);
        const auto mode = VexaTimerMode(values.value[VarItemListIdMode]);
        // A changed mode starts from an empty timer config, so no field of the old mode is sent
        // along. With the mode unchanged, fields that have no row here keep their stored values.
        if(mode != preset.timer_config.mode) preset.timer_config = {};
        preset.timer_config.mode = mode;
        if(mode == VexaTimerModeSimple) {
            // Back from minutes to milliseconds, after the cast to unsigned: 25 becomes 1500000.
            // The rows' limits keep the value positive and within range.
            preset.timer_config.simple.total_time_ms = uint32_t(values.value[VarItemListIdTime]) * ms_per_minute;
        } else if(mode == VexaTimerModeInterval) {
            auto& interval = preset.timer_config.interval;
            interval.work_time_ms = uint32_t(values.value[VarItemListIdWork]) * ms_per_minute;
            interval.rest_time_ms = uint32_t(values.value[VarItemListIdRest]) * ms_per_minute;
            interval.cycles_count = uint32_t(values.value[VarItemListIdCycles]);
            interval.is_autostart_enabled = values.value[VarItemListIdAutostart] != 0;
        }
        preset.app_config.is_show_work_only_enabled = values.value[VarItemListIdShowWork] != 0;
        preset.is_demo_mode_enabled = values.value[VarItemListIdDemoMode] != 0;
        vexa_set_timer_preset(app, &preset);
    }
    gui_lock(app->gui);
    // Runs whether or not anything was saved. Each container is emptied after its list is freed,
    // because the scene's block lives on until the next visit.
    for(auto& container : data->containers) {
        var_item_list_free(container.list);
        container = {};
    }
    gui_unlock(app->gui);
}

bool vexa_scene_setup_timer_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    SetupTimerData* data = setup_timer_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        vexa_pop_location(app);
        return false; // back to Setup, saving on exit
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Compares everything above the low byte, so each mode number matches while a menu index, a
    // theme index or a leftover timeout does not.
    if((event->event & ~mode_changed_mask) == mode_changed_event) {
        // The mode changed: the rows of the new mode with their defaults.
        gui_lock(app->gui);
        // The empty base makes hidden rows read as 0. The time rows get defaults right below, so
        // what carries over is Show work and, if visible, Demo mode. A hidden Demo mode is not
        // lost by this: exit reads the list again on top of the stored preset.
        TimerValues values = read_list(data->containers[front_list], {});
        values.value[VarItemListIdMode] = int32_t(event->event & mode_changed_mask);
        values.value[VarItemListIdTime] = default_time_mn;
        values.value[VarItemListIdWork] = default_work_mn;
        values.value[VarItemListIdRest] = default_rest_mn;
        values.value[VarItemListIdCycles] = default_cycles;
        values.value[VarItemListIdAutostart] = 0;
        // Safe from inside this handler because the selector's callback has long returned; freeing
        // the list from within that callback would pull the row away under it.
        rebuild_lists(app, data, values);
        gui_unlock(app->gui);
    }
    return true;
}

// ---- SetupTheme

size_t vexa_scene_setup_theme_data_size(void) {
    return sizeof(SetupThemeData);
}

void vexa_scene_setup_theme_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupThemeData>(app, VexaAppSceneIdSetupTheme);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    data->picker_model = theme_picker_model_alloc();
    // Loaded before the lock is taken, so the GUI thread can keep drawing while the themes are
    // read.
    theme_picker_model_load(data->picker_model);
    gui_lock(app->gui);
    data->front_picker = theme_picker_alloc(app->front_window);
    widget_set_align(theme_picker_get_base(data->front_picker), AlignCenter);
    theme_picker_set_model(data->front_picker, data->picker_model);
    data->back_mirror = display_mirror_alloc(app->back_window);
    const int32_t index = theme_picker_model_get_item_index_by_name(data->picker_model, preset.app_config.theme_name);
    // A negative index means the stored name is not among the loaded themes. The picker then keeps
    // its own starting item, and nothing is saved unless the user chooses one.
    if(index >= 0) theme_picker_set_current_item(data->front_picker, uint32_t(index));
    // Set after the current item has been placed, so positioning the picker cannot reach
    // theme_chosen and close the scene at once.
    theme_picker_set_callback(data->front_picker, theme_chosen, app);
    gui_unlock(app->gui);
}

void vexa_scene_setup_theme_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupThemeData>(app, VexaAppSceneIdSetupTheme);
    gui_lock(app->gui);
    theme_picker_free(data->front_picker);
    display_mirror_free(data->back_mirror);
    gui_unlock(app->gui);
    // The picker works on this model, so the model is freed only after the picker is gone.
    theme_picker_model_free(data->picker_model);
    *data = {};
}

bool vexa_scene_setup_theme_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupThemeData>(app, VexaAppSceneIdSetupTheme);
    if(event->type == SceneManagerEventTypeBack) {
        // The picker takes Back itself; this one came past it.
        vexa_pop_location(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Two limits: numbers above 127 are other events, for instance a leftover mode change such as
    // 0x101, and numbers from the item count upwards have no theme behind them. Both are claimed
    // and ignored.
    if(event->event > max_theme_index) return true;
    if(event->event >= theme_picker_model_get_item_count(data->picker_model)) return true;
    VexaTimerPreset preset;
    // Fetched anew so that only the theme name changes and the rest of the profile goes back as
    // stored.
    vexa_get_timer_preset(app, &preset);
    const VexaTheme* theme = theme_picker_model_get_item(data->picker_model, event->event);
    // Bounded by the size of the field: a longer name would be cut off but still terminated. A cut
    // name would no longer be found by the lookup in enter.
    snprintf(preset.app_config.theme_name, sizeof(preset.app_config.theme_name), "%s", vexa_theme_get_name(theme));
    vexa_set_app_config(app, &preset.app_config);
    vexa_set_timer_preset(app, &preset);
    // The choice closes the editor by itself, so it has to do both halves of what Back does: pop
    // the location, then return to Setup. On Back the second half is left to the scene manager.
    vexa_pop_location(app);
    scene_manager_previous_scene(app->scene_manager);
    return true;
}

// ---- SetupSmartHome

size_t vexa_scene_setup_smart_home_data_size(void) {
    return sizeof(SetupSmartHomeData);
}

void vexa_scene_setup_smart_home_enter(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupSmartHomeData>(app, VexaAppSceneIdSetupSmartHome);
    VexaTimerPreset preset;
    vexa_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    data->front_list = var_item_list_alloc(app->front_window);
    data->back_list = var_item_list_alloc(app->back_window);
    VarItem* front = var_item_list_add_switch(data->front_list, "Trigger smart\nhome", nullptr, nullptr);
    data->saved_item = var_item_list_add_switch(data->back_list, "Trigger smart\nhome", nullptr, nullptr);
    var_item_set_value(front, preset.app_config.is_smart_home_enabled);
    var_item_set_value(data->saved_item, preset.app_config.is_smart_home_enabled);
    gui_unlock(app->gui);
}

void vexa_scene_setup_smart_home_exit(void* context) {
    VexaApp* app = vexa_app_of(context);
    auto* data = vexa_scene_data<SetupSmartHomeData>(app, VexaAppSceneIdSetupSmartHome);
    VexaTimerPreset preset;
    // The whole preset is read again so that the switch is the only field changed here; timer
    // settings and theme go back as they were stored.
    vexa_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    preset.app_config.is_smart_home_enabled = var_item_get_value(data->saved_item) != 0;
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    gui_unlock(app->gui);
    // Saved (and stamped anew) even when the switch was not touched.
    vexa_set_app_config(app, &preset.app_config);
    vexa_set_timer_preset(app, &preset);
    *data = {};
}

bool vexa_scene_setup_smart_home_event(const SceneManagerEvent* event, void* context) {
    VexaApp* app = vexa_app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Undoes the push made by the Setup menu. Returning false lets the scene manager go back,
        // and the exit handler then does the saving.
        vexa_pop_location(app);
        return false;
    }
    // Custom events have no use here: the switches are created without callbacks and are read on
    // exit. They are claimed so that a leftover one ends in this scene.
    return event->type == SceneManagerEventTypeCustom;
}
