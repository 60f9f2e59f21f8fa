// The time settings app: the time zone, chosen from the device's zone
// table, and the clock's 24- or 12-hour format, both kept in the time
// service's settings.
#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "gui_modules/var_item_list.h"
#include "time/time_srv.h"
#include "time_zone/tzutil.h"

#include "datetime/datetime.h"
#include "datetime/datetime_rtc.h"
#include "rova_hal/rova_hal_rtc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define TAG "TimeSettings"

extern "C" int32_t time_settings_entry(void* arg);

namespace {

// The ids are positions in time_scenes. Reordering one without the other would run the wrong
// callbacks on the wrong scene data.
enum TimeSceneId : uint32_t {
    TimeSceneMenu = 0,
    TimeSceneZone = 1,
    TimeSceneFormat = 2,
};

enum TimeEvent : uint32_t {
    TimeEventMenuZone = 1,   // menu item 0
    TimeEventMenuFormat = 2, // menu item 1
    TimeEventZoneChosen = 3,
    TimeEventFormatChanged = 4,
    TimeEventAboutToExit = 5, // no scene acts on it
};

// The position is the selector's value: 0 is 24h and 1 is 12h. menu_enter, format_enter and
// format_event all rely on this order.
const char* const FormatTexts[] = {"24h", "12h"};

struct TimeSettingsApp {
    SettingsApp shell;
    Time* time;
};

struct SceneMenu {
    SettingsMenuPair menu;
};

// The list lives from zone_enter to zone_exit, because zone_event looks up the chosen index in it.
// chosen is atomic since the "Gui" thread writes it and the event handler reads it.
struct SceneZone {
    SettingsMenuPair menu;
    TzutilTzInfoList list;
    std::atomic<uint32_t> chosen;
};

// lists[0] is on the front window and lists[1] on the back one. format carries the selector's
// value from the "Gui" thread to format_event.
struct SceneFormat {
    VarItemList* lists[2];
    std::atomic<int32_t> format;
};

TimeSettingsApp* of(void* context) {
    rova_check(context);
    return static_cast<TimeSettingsApp*>(context);
}

// The cast is unchecked: T has to be the struct whose size stands at position id in time_scenes.
template <typename T> T* data(TimeSettingsApp* app, TimeSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

DateTime rtc_now() {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    return datetime_from_rtc(&reading).dt;
}

// The zone's abbreviation now ("CEST" in summer, "CET" in winter).
void zone_abbreviation(const utz_zone_t& zone, char* out, size_t size) {
    const DateTime now = rtc_now();
    utz_offset_t offset;
    const char* letters = utz_get_current_offset(&zone, &now, &offset);
    // A zone without a formatter gives an empty text. Otherwise the letters fill the formatter's
    // placeholder: "CE%sT" with "S" becomes "CEST", and with null letters, taken as empty, "CET".
    const char* format = zone.abrev_formatter ? zone.abrev_formatter : "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, size, format, letters ? letters : "");
#pragma GCC diagnostic pop
}

// ---- Menu scene

// "Gui" thread: item 0 or 1.
void menu_chosen(uint32_t index, void* context) {
    settings_app_post_event(&of(context)->shell, index == 0 ? TimeEventMenuZone : TimeEventMenuFormat);
}

// Reads the settings afresh on entry, so the two values beside the items show what the time
// service holds at that moment.
void menu_enter(void* context) {
    TimeSettingsApp* app = of(context);
    TimeSettingsV1 settings;
    time_get_settings(app->time, &settings);
    char abbreviation[8];
    zone_abbreviation(settings.timezone, abbreviation, sizeof(abbreviation));
    char zone_text[24];
    // The hair space takes three bytes in UTF-8. The longest case is 7 letters + 3 + 1 for ">" +
    // the terminator = 12 bytes, well within 24.
    snprintf(zone_text, sizeof(zone_text), "%s\u200a>", abbreviation);
    char format_text[16];
    // Any value other than the 12-hour one is shown as "24h", the same rule format_enter uses.
    // "24h" needs 3 + 3 + 1 + 1 = 8 of the 16 bytes.
    snprintf(format_text, sizeof(format_text), "%s\u200a>",
             FormatTexts[settings.time_format == TimeSettingTimeFormat12h ? 1 : 0]);
    const SettingsMenuItem items[] = {{"Time zone", 0, zone_text}, {"Time format", 1, format_text}};
    settings_menu_pair_alloc(&app->shell, &data<SceneMenu>(app, TimeSceneMenu)->menu, items, 2, menu_chosen, app,
                             false);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    TimeSettingsApp* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        // This is the app's first scene, so Back leads out to the menu through the shell instead
        // of to an earlier scene.
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == TimeEventMenuZone) {
        scene_manager_next_scene(app->shell.scene_manager, TimeSceneZone);
        return true;
    }
    if(event->event == TimeEventMenuFormat) {
        scene_manager_next_scene(app->shell.scene_manager, TimeSceneFormat);
        return true;
    }
    return false;
}

void menu_exit(void* context) {
    TimeSettingsApp* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneMenu>(app, TimeSceneMenu)->menu);
}

// ---- Time-zone scene

// "Gui" thread.
void zone_chosen(uint32_t index, void* context) {
    TimeSettingsApp* app = of(context);
    // The index is stored before the event is posted, so zone_event finds it there when it handles
    // the event. The event itself carries only its code.
    data<SceneZone>(app, TimeSceneZone)->chosen.store(index);
    settings_app_post_event(&app->shell, TimeEventZoneChosen);
}

void zone_enter(void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneZone>(app, TimeSceneZone);
    const DateTime now = rtc_now();
    // The list is compiled for the present moment, since a zone's offset can differ between summer
    // and winter. It is built on each entry and freed in zone_exit.
    scene->list = tzutil_compile_zone_list(&now);
    TimeSettingsV1 settings;
    time_get_settings(app->time, &settings);
    // The first row stays selected when the current zone has no name or its name is not in the
    // list.
    uint32_t selected = 0;
    // Both vectors get their full size before the loop. Items keep c_str() pointers into texts,
    // and a vector that grew could move its strings and leave those pointers dangling.
    std::vector<std::string> texts(scene->list.count);
    std::vector<SettingsMenuItem> items(scene->list.count);
    for(size_t i = 0; i < scene->list.count; ++i) {
        const TzutilTzInfo& info = scene->list.entries[i];
        char offset[DATETIME_OFFSET_TEXT_SIZE];
        datetime_format_offset(&info.offset, offset);
        char text[48];
        // At most 47 characters fit; a longer zone name is cut in the row. That does not affect
        // the choice, which goes by index and then by the full name in the list.
        snprintf(text, sizeof(text), "UTC%s, %s", offset, info.name);
        texts[i] = text;
        items[i] = {texts[i].c_str(), uint32_t(i), nullptr};
        if(settings.timezone.name && strcmp(settings.timezone.name, info.name) == 0) selected = uint32_t(i);
    }
    // Paired with the pop in zone_exit, so the location shown returns to the one before this
    // scene.
    settings_app_push_location(&app->shell, "TIME ZONE");
    settings_menu_pair_alloc(&app->shell, &scene->menu, items.data(), items.size(), zone_chosen, app, false);
    settings_menu_pair_select(&app->shell, &scene->menu, selected);
}

// Only a chosen zone is handled here. Everything else, Back included, returns false and is left to
// the caller.
bool zone_event(const SceneManagerEvent* event, void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneZone>(app, TimeSceneZone);
    if(event->type != SceneManagerEventTypeCustom || event->event != TimeEventZoneChosen) return false;
    const uint32_t index = scene->chosen.load();
    // The index indexes the list directly, so it must lie below count: with 3 entries, 0 to 2 pass
    // and 3 stops here.
    rova_check(index < scene->list.count);
    const char* name = scene->list.entries[index].name;
    ROVA_LOG_D("TZ_SCENE", "Selected: %s", name);
    TimeSettingsV1 settings;
    // The whole settings struct is written back, so the current one is read first and only the
    // zone replaced. Without this read the time format would be overwritten too.
    time_get_settings(app->time, &settings);
    utz_zone_t zone;
    // The lookup is by prefix: only the zone of exactly this name is taken.
    if(!utz_get_zone_by_name(name, &zone) || strcmp(zone.name, name) != 0) {
        ROVA_LOG_E("TZ_SCENE", "Error setting timezone");
    } else {
        settings.timezone = zone;
        if(!time_set_settings(app->time, &settings)) ROVA_LOG_E("TZ_SCENE", "Error setting timezone");
    }
    // The scene closes whether or not the zone was set; a failure is only logged and leaves the
    // handler's result unchanged.
    scene_manager_previous_scene(app->shell.scene_manager);
    return true;
}

void zone_exit(void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneZone>(app, TimeSceneZone);
    settings_app_pop_location(&app->shell);
    settings_menu_pair_free(&app->shell, &scene->menu);
    // The list goes after the menu whose rows were made from it. Resetting it to empty leaves no
    // pointer to freed entries in the scene data.
    tzutil_info_list_free(&scene->list);
    scene->list = TzutilTzInfoList{};
}

// ---- Format scene

// "Gui" thread, the front list only.
void format_changed(VarItem* item, void* context) {
    TimeSettingsApp* app = of(context);
    // The value is the index into FormatTexts. It is stored before the post, so the handler cannot
    // see the event ahead of the value.
    data<SceneFormat>(app, TimeSceneFormat)->format.store(var_item_get_value(item));
    settings_app_post_event(&app->shell, TimeEventFormatChanged);
}

void format_enter(void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneFormat>(app, TimeSceneFormat);
    TimeSettingsV1 settings;
    time_get_settings(app->time, &settings);
    const int32_t format = settings.time_format == TimeSettingTimeFormat12h ? 1 : 0;
    scene->format.store(format);
    settings_app_push_location(&app->shell, "TIME FORMAT");
    Widget* windows[2] = {app->shell.front_scene_window, app->shell.back_scene_window};
    // Both lists are built under one GUI lock, so the "Gui" thread does not meet a half-built
    // pair. The settings are read before it, which keeps the locked part to widget work.
    gui_lock(app->shell.gui);
    for(size_t side = 0; side < 2; ++side) {
        scene->lists[side] = var_item_list_alloc(windows[side]);
        // Side 0, the front, gets the callback and the app; the back list gets null for both, so
        // changes are reported from the front only. The const_cast is there because the parameter
        // type lacks the table's inner const.
        VarItem* item = var_item_list_add_selector(scene->lists[side], "Time format", nullptr,
                                                   const_cast<const char**>(FormatTexts), 2,
                                                   side == 0 ? format_changed : nullptr, side == 0 ? app : nullptr);
        var_item_set_value(item, format);
        widget_set_scrollbar_enabled(var_item_list_get_base(scene->lists[side]), true);
    }
    gui_unlock(app->shell.gui);
}

// Saves at once and stays on the scene, unlike the zone choice. If the value changes twice before
// the first event is handled, both events save the newest value, which does no harm.
bool format_event(const SceneManagerEvent* event, void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneFormat>(app, TimeSceneFormat);
    if(event->type != SceneManagerEventTypeCustom || event->event != TimeEventFormatChanged) return false;
    TimeSettingsV1 settings;
    time_get_settings(app->time, &settings);
    // 1 means 12h; anything else is saved as 24h.
    settings.time_format = scene->format.load() == 1 ? TimeSettingTimeFormat12h : TimeSettingTimeFormat24h;
    if(!time_set_settings(app->time, &settings)) ROVA_LOG_E(TAG, "Error setting time format");
    return true;
}

void format_exit(void* context) {
    TimeSettingsApp* app = of(context);
    auto* scene = data<SceneFormat>(app, TimeSceneFormat);
    settings_app_pop_location(&app->shell);
    // Freeing widgets needs the same lock as building them. The loop takes each list by reference
    // so that the null it writes lands in the scene data.
    gui_lock(app->shell.gui);
    for(VarItemList*& list : scene->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->shell.gui);
}

// Rows stand in TimeSceneId order: enter, exit, event handler, then the size of the scene's data,
// which must be that of the struct passed to data<T>.
const Scene time_scenes[] = {
    {menu_enter, menu_exit, menu_event, sizeof(SceneMenu)},
    {zone_enter, zone_exit, zone_event, sizeof(SceneZone)},
    {format_enter, format_exit, format_event, sizeof(SceneFormat)},
};

// scene_count is a plain number and has to be changed along with time_scenes.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "time_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = time_scenes,
    .scene_count = 3,
    .nav_header_text = "SETTINGS",
    .nav_location = "TIME",
    .handle_event = nullptr,
    .about_to_exit_event = TimeEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

// With an argument it only describes the app for the menu and returns; with null it runs the app
// to its end.
int32_t time_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "Time");
        rova_string_set_str(descriptor->back_title, "Time");
        rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/time_settings/images/clock_front_8x8.image");
        rova_string_set_str(descriptor->back_icon, "/ext/apps_assets/time_settings/images/clock_back_11x11.image");
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new TimeSettingsApp{};
    app->time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    settings_app_init(&app->shell, &config, app);
    // menu_enter uses both app->time and the shell, so the record and settings_app_init have to
    // come first.
    scene_manager_next_scene(app->shell.scene_manager, TimeSceneMenu);
    settings_app_run(&app->shell);
    // The exit callbacks still use the shell's GUI and windows, so they run before the deinit. The
    // time record, opened first, is closed last.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    rova_record_close(RECORD_TIME);
    delete app;
    return 0;
}
