// The settings menu of the switch's settings position: a title card, then
// one item per settings app, each described by the app's own entry through
// a descriptor. A settings app that ends starts the menu again with its own
// app id, and the menu opens with that app's item selected.
#include "settings_app/settings_app.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "gui_modules/anim_title_card.h"
#include "gui_modules/menu.h"
#include "gui_modules/title_card.h"

#include "quorrel/quorrel_tables.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Shows a title card scene and a list scene filled from the QUORREL_SETTINGS_APPS table, and
// replaces itself with the app that is chosen. Key and menu callbacks run on the "Gui" thread and
// only post an event number; the scene handlers on the app thread do the work. Each scene builds
// its widgets on enter and frees them on exit, with its state in memory obtained from the scene
// manager. Both scenes use the same event number for Ok, so its effect depends on which scene is
// current.
#define TAG "SettingsMenu"

extern "C" int32_t settings_app(void* args);

namespace {

constexpr const char* TitleIconAnimation = "/ext/apps_assets/settings/animations/settings_front_13x13.anim";
constexpr const char* TitleBackImage = "/ext/apps_assets/settings/images/settings_back_18x18.image";
constexpr uint32_t WaveFirstMs = 1000;
constexpr uint32_t WaveRepeatMs = 5000;

enum SettingsMenuEvent : uint32_t {
    SettingsMenuEventAboutToExit = 0,
    SettingsMenuEventStartOrOkClicked = 1,
};

enum SettingsMenuSceneId : uint32_t {
    SettingsMenuSceneStart = 0,
    SettingsMenuSceneMain = 1,
};

struct SettingsMenu {
    SettingsApp shell;
    std::string launching_subapp; // empty: none
};

struct SettingsSceneStart {
    AnimTitleCard* front_card;
    TitleCard* back_card;
    RovaEventLoopTimer* timer;
    // Survives start_exit, so the icon plays "enter" once and "steady" when the title card is
    // shown again.
    bool is_not_first_enter;
    bool is_timer_initial_run;
};

struct SettingsSceneMain {
    Menu* front_menu;
    Menu* back_menu;
    // Held by pointer because the scene manager is told only the size of this struct and runs no
    // constructor for a vector; main_enter allocates it and main_exit deletes it.
    std::vector<uint32_t>* rows; // the table row of each item, in menu order
};

SettingsMenu* of(void* context) {
    rova_check(context);
    return static_cast<SettingsMenu*>(context);
}

// The cast is unchecked: T has to be the struct whose size settings_scenes gives for that id.
template <typename T> T* data_of(SettingsMenu* app, SettingsMenuSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// ---- Start scene

// "Gui" thread: Ok or Start opens the menu.
bool start_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    settings_app_post_event(&of(context)->shell, SettingsMenuEventStartOrOkClicked);
    return true;
}

void wave_timer(void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneStart>(app, SettingsMenuSceneStart);
    gui_lock(app->shell.gui);
    anim_title_card_run_background_anim(scene->front_card);
    gui_unlock(app->shell.gui);
    // The periodic timer starts with 1000 ms and its first run restarts it with 5000 ms, so waves
    // come about 1 s, 6 s and 11 s after entering. Without the restart they would come every
    // second.
    if(scene->is_timer_initial_run) {
        scene->is_timer_initial_run = false;
        rova_event_loop_timer_start(scene->timer, WaveRepeatMs);
    }
}

void start_enter(void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneStart>(app, SettingsMenuSceneStart);
    gui_lock(app->shell.gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), start_input, app);
    scene->front_card = anim_title_card_alloc(app->shell.front_scene_window);
    anim_title_card_set_title(scene->front_card, "SETTINGS");
    anim_title_card_set_icon(scene->front_card, TitleIconAnimation);
    anim_title_card_run_icon_anim(scene->front_card, scene->is_not_first_enter ? "steady" : "enter");
    scene->back_card = title_card_alloc(app->shell.back_scene_window);
    title_card_set_title(scene->back_card, "SETTINGS");
    title_card_set_icon(scene->back_card, TitleBackImage);
    nav_bar_set_visible(app->shell.back_nav_bar, false);
    gui_unlock(app->shell.gui);
    scene->is_not_first_enter = true;
    scene->is_timer_initial_run = true;
    scene->timer = rova_event_loop_timer_alloc(app->shell.event_loop, wave_timer, RovaEventLoopTimerTypePeriodic, app);
    rova_event_loop_timer_start(scene->timer, WaveFirstMs);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneStart>(app, SettingsMenuSceneStart);
    // The switch, not Back, leaves the menu.
    if(event->type == SceneManagerEventTypeBack) return true;
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SettingsMenuEventStartOrOkClicked) {
        scene_manager_next_scene(app->shell.scene_manager, SettingsMenuSceneMain);
        return true;
    }
    if(event->event == SettingsMenuEventAboutToExit) {
        gui_lock(app->shell.gui);
        // Only the title card answers the about-to-exit event; in the list scene main_event
        // returns false for it.
        anim_title_card_run_icon_anim(scene->front_card, "exit");
        gui_unlock(app->shell.gui);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneStart>(app, SettingsMenuSceneStart);
    // The timer goes before the cards, since wave_timer would otherwise run on a freed front_card.
    rova_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(app->shell.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), start_input);
    anim_title_card_free(scene->front_card);
    title_card_free(scene->back_card);
    gui_unlock(app->shell.gui);
    scene->front_card = nullptr;
    scene->back_card = nullptr;
}

// ---- Main scene

// "Gui" thread, from the front menu.
void item_chosen(uint32_t, void* context) {
    // The index argument is ignored; main_event reads the front menu's selection instead, since
    // the event carries no more than its number.
    settings_app_post_event(&of(context)->shell, SettingsMenuEventStartOrOkClicked);
}

void main_enter(void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneMain>(app, SettingsMenuSceneMain);
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    // The entries run here, on the app thread, before the GUI lock is taken:
    // some ask their service for the state they describe.
    gui_lock(app->shell.gui);
    scene->front_menu = menu_alloc(app->shell.front_scene_window);
    scene->back_menu = menu_alloc(app->shell.back_scene_window);
    gui_unlock(app->shell.gui);
    scene->rows = new std::vector<uint32_t>();
    uint32_t selected = 0;
    for(size_t i = 0; i < QUORREL_SETTINGS_APPS_COUNT; ++i) {
        const QuorrelInternalApplication& row = QUORREL_SETTINGS_APPS[i];
        // One descriptor serves all rows, so it is reset lest a title or extra text of the
        // previous app stay in it.
        settings_app_descriptor_reset(descriptor);
        row.app(descriptor);
        if(!descriptor->display_in_menu) continue;
        const char* extra = rova_string_get_cstr(descriptor->menu_extra);
        gui_lock(app->shell.gui);
        menu_add_item(scene->front_menu, rova_string_get_cstr(descriptor->front_title), extra[0] ? extra : nullptr,
                      rova_string_get_cstr(descriptor->front_icon), uint32_t(i), item_chosen, app);
        menu_add_item(scene->back_menu, rova_string_get_cstr(descriptor->back_title), extra[0] ? extra : nullptr,
                      rova_string_get_cstr(descriptor->back_icon), uint32_t(i), nullptr, nullptr);
        gui_unlock(app->shell.gui);
        // Compared before the push, so the size is this item's menu position. With row 1 hidden
        // and row 2 matching, rows holds {0}, selected becomes 1, and rows then becomes {0, 2}.
        if(!app->launching_subapp.empty() && row.appid && app->launching_subapp == row.appid)
            selected = uint32_t(scene->rows->size());
        scene->rows->push_back(uint32_t(i));
    }
    settings_app_descriptor_free(descriptor);
    gui_lock(app->shell.gui);
    nav_bar_set_visible(app->shell.back_nav_bar, true);
    if(!scene->rows->empty()) {
        menu_set_selected_item_index(scene->front_menu, selected);
        menu_set_selected_item_index(scene->back_menu, selected);
    }
    widget_set_scrollbar_enabled(menu_get_base(scene->front_menu), true);
    widget_set_scrollbar_enabled(menu_get_base(scene->back_menu), true);
    gui_unlock(app->shell.gui);
    // Used up here: coming back to the list later in the same run selects the first item.
    app->launching_subapp.clear();
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneMain>(app, SettingsMenuSceneMain);
    if(event->type != SceneManagerEventTypeCustom || event->event != SettingsMenuEventStartOrOkClicked) return false;
    gui_lock(app->shell.gui);
    const uint32_t position = menu_get_selected_item_index(scene->front_menu);
    gui_unlock(app->shell.gui);
    if(position >= scene->rows->size()) return true;
    // Menu positions skip hidden apps, so they go through rows to reach the table: position 1 with
    // rows {0, 2} is table row 2. Apps are started by name, whereas a returning one is matched by
    // appid.
    const char* name = QUORREL_SETTINGS_APPS[(*scene->rows)[position]].name;
    desktop_replace_current_app(app->shell.desktop, name, nullptr);
    return true;
}

void main_exit(void* context) {
    SettingsMenu* app = of(context);
    auto* scene = data_of<SettingsSceneMain>(app, SettingsMenuSceneMain);
    gui_lock(app->shell.gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->shell.gui);
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
    delete scene->rows;
    scene->rows = nullptr;
}

// Indexed by SettingsMenuSceneId, so the order here must follow the enum, and scene_count in the
// config must equal the number of entries.
const Scene settings_scenes[] = {
    {start_enter, start_exit, start_event, sizeof(SettingsSceneStart)},
    {main_enter, main_exit, main_event, sizeof(SettingsSceneMain)},
};

// With no handle_event, events reach the scenes as plain uint32_t numbers. With
// leave_when_last_scene_left false, an unhandled Back does not make the menu start itself again.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = SETTINGS_APP_MENU_ID,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = settings_scenes,
    .scene_count = 2,
    .nav_header_text = "SETTINGS",
    .nav_location = nullptr,
    .handle_event = nullptr,
    .about_to_exit_event = SettingsMenuEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

int32_t settings_app(void* args) {
    auto* app = new SettingsMenu{};
    // The argument is copied into the string; a null pointer and an empty text both mean a plain
    // start with the title card.
    if(args) app->launching_subapp = static_cast<const char*>(args);
    settings_app_init(&app->shell, &config, app);
    if(!app->launching_subapp.empty()) {
        // The title card stands before the list, the same order a user passes through by pressing
        // Ok.
        const uint32_t scenes[] = {SettingsMenuSceneStart, SettingsMenuSceneMain};
        scene_manager_next_scenes(app->shell.scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(app->shell.scene_manager, SettingsMenuSceneStart);
    }
    settings_app_run(&app->shell);
    // Scenes end first, while the windows, the loop and the GUI record still exist for their exit
    // handlers. The app object is deleted last because it is the context of scenes and callbacks.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
