// The apps menu: its entry (resume the remembered app or build the list),
// the requests it makes of the desktop, its loop, queues and signals. The
// scenes are in apps_menu_scenes.cpp.
#include "apps_menu_internal.h"

#include <cinttypes>
#include <cstring>
#include <new>

#define TAG "AppsMenu"

namespace {

constexpr const char* JsAppLauncher = "js_app_launcher";
constexpr const char* NavHeaderImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";

bool request(const char* name, const char* args) {
    Desktop* desktop = static_cast<Desktop*>(rova_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, name, args);
    rova_record_close(RECORD_DESKTOP);
    return queued;
}

const AppsMenuEntry* built_in(const char* app_id) {
    for(const AppsMenuEntry& entry : apps_menu_entries)
        if(entry.id && strcmp(entry.id, app_id) == 0) return &entry;
    return nullptr;
}

// "Gui" thread, GUI lock held: only a Short Back is the app's. The app
// thread may be waiting for the GUI lock this thread holds, so a full queue
// drops the key rather than wait on it.
bool input_callback(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(rova_message_queue_put(static_cast<AppsMenu*>(context)->input_queue, event, 0) != RovaStatusOk)
        ROVA_LOG_W(TAG, "Dropped a Back key");
    return true;
}

void input_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    InputEvent event;
    while(rova_message_queue_get(app->input_queue, &event, 0) == RovaStatusOk)
        scene_manager_handle_back_event(app->scene_manager);
}

void event_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    uint32_t event;
    while(rova_message_queue_get(app->event_queue, &event, 0) == RovaStatusOk)
        scene_manager_handle_custom_event(app->scene_manager, event);
}

// The loader's thread: it only stops the loop or posts.
bool signal_callback(uint32_t signal, void*, void* context) {
    auto* app = static_cast<AppsMenu*>(context);
    switch(signal) {
    case RovaSignalExit:
        rova_event_loop_stop(app->event_loop);
        return true;
    case RovaSignalAboutToExit:
        apps_menu_send_custom_event(app, AppsMenuCustomEventAboutToExit);
        return true;
    default:
        return false;
    }
}

void build_widgets(AppsMenu* app) {
    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    widget_set_size(app->front_scene_window, LV_PCT(100), LV_PCT(100));
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    Widget* nav = nav_bar_get_base(app->back_nav_bar);
    nav_bar_set_header_image(app->back_nav_bar, NavHeaderImage);
    nav_bar_set_header_text(app->back_nav_bar, "APPS");
    widget_set_height(nav, 14);
    widget_set_padding(nav, 1, 0, 0, 0);
    flex_layout_set_child_widget_grow(app->back_container, nav, 0);
    nav_bar_set_visible(app->back_nav_bar, false);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);
}

AppsMenu* apps_menu_alloc(RovaEventLoop* event_loop, const AppsMenuSettingsV1& settings) {
    auto* app = new(std::nothrow) AppsMenu{};
    rova_check(app);
    app->settings = settings;
    app->event_loop = event_loop;
    app->input_queue = rova_message_queue_alloc(1, sizeof(InputEvent));
    app->event_queue = rova_message_queue_alloc(1, sizeof(uint32_t));
    rova_thread_set_signal_callback(rova_thread_get_current(), signal_callback, app);
    app->scene_manager = scene_manager_alloc(apps_menu_scenes, AppsMenuSceneIdCount, app);
    app->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(rova_record_open(RECORD_DESKTOP));
    rova_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, RovaEventLoopEventIn, input_queue_ready,
                                            app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, RovaEventLoopEventIn, event_queue_ready,
                                            app);
    build_widgets(app);
    return app;
}

void apps_menu_free(AppsMenu* app) {
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    rova_event_loop_unsubscribe(app->event_loop, app->input_queue);
    rova_event_loop_unsubscribe(app->event_loop, app->event_queue);
    rova_record_close(RECORD_DESKTOP);
    rova_record_close(RECORD_GUI);
    rova_thread_set_signal_callback(rova_thread_get_current(), nullptr, nullptr);
    rova_message_queue_free(app->input_queue);
    rova_message_queue_free(app->event_queue);
    rova_event_loop_free(app->event_loop);
    delete app;
}

} // namespace

bool apps_menu_start(AppsMenuMode mode) {
    rova_check(mode == AppsMenuModeResume || mode == AppsMenuModeShowMenu);
    return request(APPS_MENU_APP_ID, mode == AppsMenuModeShowMenu ? "reset" : nullptr);
}

bool apps_menu_start_application(const char* app_id, bool is_skip_menu) {
    rova_check(app_id);
    if(built_in(app_id)) return request(app_id, is_skip_menu ? "-s" : nullptr);
    if(!apps_menu_is_js_apps_enabled()) return false;
    return request(JsAppLauncher, app_id);
}

void apps_menu_send_custom_event(AppsMenu* app, uint32_t event) {
    rova_check(app);
    // Callers are the "Gui" thread (lock held) and the loader's thread, both
    // of which the app thread may be waiting on: a full queue drops the
    // event instead of closing that cycle.
    if(rova_message_queue_put(app->event_queue, &event, 0) != RovaStatusOk)
        ROVA_LOG_W(TAG, "Dropped event %" PRIu32, event);
}

int32_t apps_menu_app(void* args) {
    const char* arg = static_cast<const char*>(args);
    const AppsMenuMode mode = (arg && strcmp(arg, "reset") == 0) ? AppsMenuModeShowMenu : AppsMenuModeResume;
    // The loop first: until the app's own signal callback is in place, the
    // loop's stops it on the loader's request, which is not repeated.
    RovaEventLoop* event_loop = rova_event_loop_alloc();
    AppsMenuSettingsV1 settings{};
    apps_menu_settings_load(&settings);
    if(mode == AppsMenuModeShowMenu) {
        apps_menu_set_active_application(&settings, "");
    } else if(settings.active_application[0] && apps_menu_start_application(settings.active_application, true)) {
        // The desktop starts the remembered app in place of this one.
        rova_event_loop_free(event_loop);
        return 0;
    }

    AppsMenu* app = apps_menu_alloc(event_loop, settings);
    if(mode == AppsMenuModeShowMenu) {
        const uint32_t scenes[] = {AppsMenuSceneIdStart, AppsMenuSceneIdMain};
        scene_manager_next_scenes(app->scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdStart);
    }
    rova_event_loop_run(app->event_loop);
    apps_menu_free(app);
    return 0;
}
