// The apps menu's scenes: the title card, the list of apps and the
// "More apps soon" notice.
#include "apps_menu_internal.h"

#include "gui_modules/anim_title_card.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/menu.h"
#include "gui_modules/status_view.h"
#include "gui_modules/title_card.h"

#include "rova_hal/rova_hal_nvm.h"

#include <atomic>
#include <string>
#include <vector>

// Three scenes, each a set of enter, event and exit functions over a data block held by the scene
// manager. Input and menu callbacks run on the "Gui" thread and only post custom events; the event
// functions act on them on the app's thread, by changing scene or asking for an app to be started.
// The title card leads to the list, and the list to an app or to the notice. Widgets are made on
// enter and freed on exit, both under the GUI lock.
#define TAG "AppsMenu"

namespace {

constexpr const char* TitleIconAnimation = "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim";
constexpr const char* TitleBackImage = "/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.image";
constexpr const char* ComingSoonImage = "/ext/apps_assets/apps_menu/images/coming_soon_front_72x16.image";
constexpr const char* ComingSoonFont = "/ext/apps_assets/shared/fonts/vexa_regular_5.font";
constexpr const char* ComingSoonBackIcon = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr uint32_t WaveFirstMs = 1000;
constexpr uint32_t WaveRepeatMs = 5000;
// Must equal the constant of the same name in apps_menu_list.cpp, which numbers the rows that
// id_of maps back to ids.
constexpr uint32_t FirstJsAppIndex = AppsMenuBuiltInCount;

struct AppsMenuSceneStart {
    AnimTitleCard* front_card;
    TitleCard* back_card;
    RovaEventLoopTimer* timer;
    // Left alone by start_exit, so that a return to the title card shows the "steady" icon instead
    // of playing "enter" again.
    bool is_not_first_enter;
    // True until the first wave has run and the timer has been moved from the short delay to the
    // long period.
    bool is_timer_initial_run;
};

struct AppsMenuSceneMain {
    Menu* front_menu;
    Menu* back_menu;
    // A pointer because the scene manager is given only a byte size for this struct and cannot run
    // a vector's constructor or destructor; main_enter creates the vector and main_exit deletes
    // it.
    std::vector<std::string>* js_app_ids;
    uint32_t next_item_idx;
    // Written on the "Gui" thread by item_chosen and read on the app's thread by main_event, hence
    // atomic.
    std::atomic<uint32_t> menu_idx;
    bool is_js_apps_enabled;
};

struct AppsMenuSceneComingSoon {
    Image* front_image;
    StatusView* back_status_view;
};

AppsMenu* app_of(void* context) {
    return static_cast<AppsMenu*>(context);
}

// The cast is unchecked: T has to be the struct whose size stands in the apps_menu_scenes row for
// this id.
template <typename T> T* data_of(AppsMenu* app, AppsMenuSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->scene_manager, id));
}

// ---- Start scene

// "Gui" thread: Ok or Start opens the list.
bool start_input(const InputEvent* event, void* context) {
    // Other keys and press types are returned as not handled, which leaves a short Back to the
    // app's own input callback.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    apps_menu_send_custom_event(app_of(context), AppsMenuCustomEventLaunchMain);
    return true;
}

// Runs from the app's event loop, so it needs the GUI lock to touch the card. The first call
// restarts the periodic timer with the longer period: waves come about 1, 6 and 11 seconds after
// entering.
void wave_timer(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneStart>(app, AppsMenuSceneIdStart);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(scene->front_card);
    gui_unlock(app->gui);
    if(scene->is_timer_initial_run) {
        scene->is_timer_initial_run = false;
        rova_event_loop_timer_start(scene->timer, WaveRepeatMs);
    }
}

// Widgets are created anew on each entry under one hold of the GUI lock, so input, which is
// delivered with that lock held, cannot reach a half-built scene. The timer starts only after
// front_card exists, since wave_timer uses it.
void start_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneStart>(app, AppsMenuSceneIdStart);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), start_input, app);
    scene->front_card = anim_title_card_alloc(app->front_scene_window);
    anim_title_card_set_title(scene->front_card, "APPS");
    anim_title_card_set_icon(scene->front_card, TitleIconAnimation);
    anim_title_card_run_icon_anim(scene->front_card, scene->is_not_first_enter ? "steady" : "enter");
    scene->back_card = title_card_alloc(app->back_scene_window);
    title_card_set_title(scene->back_card, "APPS");
    title_card_set_icon(scene->back_card, TitleBackImage);
    nav_bar_set_visible(app->back_nav_bar, false);
    gui_unlock(app->gui);
    scene->is_not_first_enter = true;
    scene->is_timer_initial_run = true;
    scene->timer = rova_event_loop_timer_alloc(app->event_loop, wave_timer, RovaEventLoopTimerTypePeriodic, app);
    rova_event_loop_timer_start(scene->timer, WaveFirstMs);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneStart>(app, AppsMenuSceneIdStart);
    // The desktop, not Back, leaves the app.
    if(event->type == SceneManagerEventTypeBack) return true;
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == AppsMenuCustomEventLaunchMain) {
        scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdMain);
        return true;
    }
    // Only starts the closing animation. The loop keeps running, so the animation can be seen
    // until the separate exit signal stops it.
    if(event->event == AppsMenuCustomEventAboutToExit) {
        gui_lock(app->gui);
        anim_title_card_run_icon_anim(scene->front_card, "exit");
        gui_unlock(app->gui);
        return true;
    }
    return false;
}

// The timer is freed first because wave_timer draws on front_card, which goes next.
void start_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneStart>(app, AppsMenuSceneIdStart);
    rova_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), start_input);
    anim_title_card_free(scene->front_card);
    title_card_free(scene->back_card);
    gui_unlock(app->gui);
}

// ---- Main scene

// "Gui" thread, from the front menu.
void item_chosen(uint32_t index, void* context) {
    AppsMenu* app = app_of(context);
    // The event carries no row number, so the index has to be stored before the event is posted.
    // If another row is chosen before main_event runs, the later index wins.
    data_of<AppsMenuSceneMain>(app, AppsMenuSceneIdMain)->menu_idx.store(index);
    apps_menu_send_custom_event(app, AppsMenuCustomEventSceneEventsStart);
}

// Reads the list afresh on each entry, so a change in the installed apps or in the marker file
// shows up the next time the list is opened.
void main_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    scene->is_js_apps_enabled = apps_menu_is_js_apps_enabled();
    scene->js_app_ids = new std::vector<std::string>();
    // Collected before the GUI lock is taken: this blocks on storage, and holding the lock
    // meanwhile would stall drawing and input.
    const std::vector<AppsMenuItem> items =
        apps_menu_collect_items(scene->is_js_apps_enabled, rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    gui_lock(app->gui);
    scene->front_menu = menu_alloc(app->front_scene_window);
    scene->back_menu = menu_alloc(app->back_scene_window);
    for(const AppsMenuItem& item : items) {
        // Only the front menu gets the callback. The back menu shows the same rows under the same
        // indices and reports nothing, so a choice is posted once.
        menu_add_item(scene->front_menu, item.name.c_str(), nullptr, item.front_icon.c_str(), item.index, item_chosen,
                      app);
        menu_add_item(scene->back_menu, item.name.c_str(), nullptr, item.back_icon.c_str(), item.index, nullptr,
                      nullptr);
        // Ids are added in row order, which makes element i belong to menu index 2 + i, as id_of
        // expects.
        if(item.index >= FirstJsAppIndex) scene->js_app_ids->push_back(item.id);
    }
    scene->next_item_idx = FirstJsAppIndex + uint32_t(scene->js_app_ids->size());
    widget_set_scrollbar_enabled(menu_get_base(scene->front_menu), true);
    widget_set_scrollbar_enabled(menu_get_base(scene->back_menu), true);
    nav_bar_set_visible(app->back_nav_bar, true);
    gui_unlock(app->gui);
}

// The id behind a menu index, NULL for an entry without an app.
const char* id_of(const AppsMenuSceneMain* scene, uint32_t index) {
    // Index 0 gives "clock" and index 1 null. From 2 on the offset is taken off, so index 3 is
    // element 1 of js_app_ids; the test here also keeps the unsigned subtraction from wrapping.
    // The pointer returned for a JS app belongs to the vector and is valid only until main_exit.
    if(index < FirstJsAppIndex) return apps_menu_entries[index].id;
    const size_t position = index - FirstJsAppIndex;
    rova_check(position < scene->js_app_ids->size());
    return (*scene->js_app_ids)[position].c_str();
}

bool main_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    // Back and the about-to-exit event are among those returned as not handled.
    if(event->type != SceneManagerEventTypeCustom || event->event != AppsMenuCustomEventSceneEventsStart) return false;
    const char* id = id_of(scene, scene->menu_idx.load());
    if(!id) {
        scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdComingSoon);
        return true;
    }
    // The id text must outlive the save below: copy it first.
    const std::string chosen(id);
    // The app is remembered only if the desktop accepted the request, so a refused start leaves
    // the earlier choice in the settings. On its next resume the menu starts the remembered app
    // directly instead of showing the list.
    if(apps_menu_start_application(chosen.c_str(), false))
        apps_menu_set_active_application(&app->settings, chosen.c_str());
    else
        ROVA_LOG_W(TAG, "Failed to start %s", chosen.c_str());
    return true;
}

void main_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    gui_lock(app->gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->gui);
    // Needs no GUI lock: the ids are used only on the app's thread, while item_chosen touches
    // nothing but menu_idx.
    delete scene->js_app_ids;
    scene->js_app_ids = nullptr;
}

// ---- Coming-soon scene

void coming_soon_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneComingSoon>(app, AppsMenuSceneIdComingSoon);
    gui_lock(app->gui);
    scene->front_image = image_alloc(app->front_scene_window);
    image_set_source(scene->front_image, ComingSoonImage);
    // The text is a child of the image, so coming_soon_exit frees the image and has no label to
    // free.
    Label* text = label_alloc(image_get_base(scene->front_image));
    label_set_font(text, ComingSoonFont);
    label_set_text(text, "More apps soon");
    widget_set_align(label_get_base(text), AlignCenter);
    scene->back_status_view = status_view_alloc(app->back_scene_window);
    status_view_set_icon(scene->back_status_view, ComingSoonBackIcon, false);
    status_view_set_primary_text(scene->back_status_view, "More apps soon");
    status_view_set_auxiliary_text(scene->back_status_view, "Keep your device up to date\nfor upcoming apps");
    widget_set_padding(status_view_get_base(scene->back_status_view), 0, 0, 3, 0);
    // Hidden to give the notice the full height of the back display; coming_soon_exit shows the
    // bar again for the list underneath.
    nav_bar_set_visible(app->back_nav_bar, false);
    gui_unlock(app->gui);
}

// Handles nothing itself, Back included, and so leaves each event to the scene manager.
bool coming_soon_event(const SceneManagerEvent*, void*) {
    return false;
}

void coming_soon_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<AppsMenuSceneComingSoon>(app, AppsMenuSceneIdComingSoon);
    gui_lock(app->gui);
    image_free(scene->front_image);
    status_view_free(scene->back_status_view);
    nav_bar_set_visible(app->back_nav_bar, true);
    gui_unlock(app->gui);
}

} // namespace

// Rows stand in the order of AppsMenuSceneId, as scenes are entered and their data looked up by
// that id. Each size must be that of the struct the scene's functions pass to data_of.
const Scene apps_menu_scenes[AppsMenuSceneIdCount] = {
    {start_enter, start_exit, start_event, sizeof(AppsMenuSceneStart)},
    {main_enter, main_exit, main_event, sizeof(AppsMenuSceneMain)},
    {coming_soon_enter, coming_soon_exit, coming_soon_event, sizeof(AppsMenuSceneComingSoon)},
};
