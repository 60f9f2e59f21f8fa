// The settings apps' frame: loop, queues, windows, signals.
#include "settings_app/settings_app.h"

#include <cstring>
#include <vector>

namespace {

// Drives one settings app: other threads put Back keys and app events into two queues, and the
// event loop drains both on the app thread, handing them to the scene manager or, for events, to
// the config's handler if there is one. The calls go in order: settings_app_init, entering a first
// scene, settings_app_run, which blocks until the exit signal stops the loop, then
// settings_app_deinit. Scenes draw into a front and a back window built here under the GUI lock.
constexpr uint32_t PostWaitMs = 10;
constexpr const char* NavHeaderImage = "/ext/apps_assets/settings/images/settings_back_12x12.image";

// "Gui" thread, GUI lock held: the app thread may be waiting for that lock,
// so the key is dropped rather than waited for when the queue is full.
bool input_callback(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    auto* app = static_cast<SettingsApp*>(context);
    if(rova_message_queue_put(app->input_queue, event, PostWaitMs) != RovaStatusOk)
        ROVA_LOG_W(app->config->tag, "Deadlock avoided, see FW-1091");
    return true;
}

void input_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    InputEvent event;
    while(rova_message_queue_get(app->input_queue, &event, 0) == RovaStatusOk) {
        // Back goes to the scenes first. Only when the scene manager reports it unhandled, and the
        // config asks for it, does the app give way to the settings menu.
        if(!scene_manager_handle_back_event(app->scene_manager) && app->config->leave_when_last_scene_left)
            settings_app_back_to_menu(app);
    }
}

void event_queue_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    std::vector<uint8_t> message(app->config->event_size);
    while(rova_message_queue_get(app->event_queue, message.data(), 0) == RovaStatusOk) {
        if(app->config->handle_event) {
            app->config->handle_event(message.data(), app->context);
        } else {
            uint32_t event;
            // Without a handler the first four bytes are the event number. The copy avoids reading
            // a uint32_t through a byte pointer, and settings_app_init has checked that event_size
            // is at least four.
            memcpy(&event, message.data(), sizeof(event));
            scene_manager_handle_custom_event(app->scene_manager, event);
        }
    }
}

// The loader's thread: it only stops the loop or posts.
bool signal_callback(uint32_t signal, void*, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    switch(signal) {
    case RovaSignalExit:
        rova_event_loop_stop(app->event_loop);
        return true;
    case RovaSignalAboutToExit: {
        // The buffer starts zeroed and only its first four bytes are filled, so with an event_size
        // of 16 the handler gets the event number followed by 12 zero bytes.
        std::vector<uint8_t> message(app->config->event_size);
        memcpy(message.data(), &app->config->about_to_exit_event, sizeof(uint32_t));
        settings_app_post(app, message.data());
        return true;
    }
    default:
        return false;
    }
}

void build_windows(SettingsApp* app) {
    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    widget_set_size(app->front_scene_window, LV_PCT(100), LV_PCT(100));
    // The back display is a column: the navigation bar keeps a fixed height of 16 with grow 0, and
    // the scene window with grow 1 takes what is left.
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    Widget* nav = nav_bar_get_base(app->back_nav_bar);
    nav_bar_set_header_image(app->back_nav_bar, NavHeaderImage);
    if(app->config->nav_header_text) nav_bar_set_header_text(app->back_nav_bar, app->config->nav_header_text);
    if(app->config->nav_location) nav_bar_push_location(app->back_nav_bar, app->config->nav_location);
    widget_set_height(nav, 16);
    widget_set_padding(nav, 1, 0, 0, 2);
    flex_layout_set_child_widget_grow(app->back_container, nav, 0);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);
}

} // namespace

void settings_app_init(SettingsApp* app, const SettingsAppConfig* config, void* context) {
    rova_check(app && config && config->event_size >= sizeof(uint32_t));
    *app = SettingsApp{};
    // Only the pointer is kept, so the config must outlive the app; a static const object does.
    app->config = config;
    app->context = context;
    app->event_loop = rova_event_loop_alloc();
    app->input_queue = rova_message_queue_alloc(config->input_queue_size, sizeof(InputEvent));
    app->event_queue = rova_message_queue_alloc(config->event_queue_size, config->event_size);
    app->scene_manager = scene_manager_alloc(config->scenes, config->scene_count, context);
    app->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(rova_record_open(RECORD_DESKTOP));
    // The windows come after the queues because build_windows registers input_callback, and the
    // "Gui" thread may put a key into input_queue from then on.
    build_windows(app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, RovaEventLoopEventIn, input_queue_ready,
                                            app);
    rova_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, RovaEventLoopEventIn, event_queue_ready,
                                            app);
}

void settings_app_run(SettingsApp* app) {
    RovaThread* thread = rova_thread_get_current();
    rova_thread_set_signal_callback(thread, signal_callback, app);
    rova_event_loop_run(app->event_loop);
    rova_thread_set_signal_callback(thread, nullptr, nullptr);
}

void settings_app_exit_scenes(SettingsApp* app) {
    if(app->scene_manager) scene_manager_free(app->scene_manager);
    // Clearing the pointer lets settings_app_deinit call this again after an app has already done
    // so itself.
    app->scene_manager = nullptr;
}

void settings_app_deinit(SettingsApp* app) {
    settings_app_exit_scenes(app);
    gui_lock(app->gui);
    // Removed under the lock that input_callback runs with, so no call is in progress when the
    // queue it writes to is freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    rova_event_loop_unsubscribe(app->event_loop, app->input_queue);
    rova_event_loop_unsubscribe(app->event_loop, app->event_queue);
    rova_record_close(RECORD_DESKTOP);
    rova_record_close(RECORD_GUI);
    rova_message_queue_free(app->input_queue);
    rova_message_queue_free(app->event_queue);
    rova_event_loop_free(app->event_loop);
    *app = SettingsApp{};
}

bool settings_app_post(SettingsApp* app, const void* event) {
    rova_check(app && event);
    const RovaStatus status = rova_message_queue_put(app->event_queue, event, PostWaitMs);
    if(status == RovaStatusErrorTimeout) {
        ROVA_LOG_W(app->config->tag, "Deadlock avoided, see FW-1091");
        return false;
    }
    // A full queue is the one failure expected here; a different status stops at this check.
    rova_check(status == RovaStatusOk);
    return true;
}

bool settings_app_post_event(SettingsApp* app, uint32_t event) {
    // With a larger event_size the queue would read past the four bytes of event; such apps post
    // their whole message through settings_app_post.
    rova_check(app && app->config->event_size == sizeof(uint32_t));
    return settings_app_post(app, &event);
}

void settings_app_back_to_menu(SettingsApp* app) {
    // The app's own id goes along as the start argument; the menu reads it into launching_subapp
    // and selects that app's item.
    desktop_replace_current_app(app->desktop, SETTINGS_APP_MENU_ID, app->config->app_id);
}

void settings_app_open(SettingsApp* app, const char* app_id) {
    desktop_replace_current_app(app->desktop, app_id, nullptr);
}

void settings_app_push_location(SettingsApp* app, const char* name) {
    rova_check(name);
    gui_lock(app->gui);
    nav_bar_push_location(app->back_nav_bar, name);
    gui_unlock(app->gui);
}

void settings_app_pop_location(SettingsApp* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->back_nav_bar);
    gui_unlock(app->gui);
}

void settings_app_set_nav_bar_visible(SettingsApp* app, bool visible) {
    // Takes the lock itself; code that already holds it, such as start_enter in the menu, calls
    // nav_bar_set_visible directly.
    gui_lock(app->gui);
    nav_bar_set_visible(app->back_nav_bar, visible);
    gui_unlock(app->gui);
}

Widget* settings_app_back_system_root(SettingsApp* app) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdSystem), GuiDisplayIdBack);
}
