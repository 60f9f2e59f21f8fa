// The clock app: its object, loop, queues and the 100 ms tick; the scenes
// are in clock_scenes.cpp.
#include "clock_app.h"

#include "clock_app_internal.h"

#include "apps_menu/apps_menu.h"

#include <cstring>
#include <new>
#include <string>

// Builds the clock app, runs its event loop and takes it apart again. Back keys and custom events
// reach the scene manager through two queues drained on the loop, while the periodic tick calls it
// directly. clock_alloc prepares the records, settings and windows before it enters a scene,
// because the scenes draw into those windows and read those settings. clock_free starts with the
// scene manager for the same reason.
#define TAG "clock"

namespace {

constexpr uint32_t QueueLength = 8;
constexpr uint32_t PutTimeoutMs = 3000;
constexpr uint32_t TickMs = 100;
constexpr const char* NavHeaderImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";

// Splits the text at spaces, skipping runs of them; a null text leaves the defaults. For "-s  x"
// the first word spans 0 to 2 and sets the flag, then the search from 2 finds "x" at 4, which is
// only logged.
void parse_arguments(const char* args, ClockArguments* arguments) {
    *arguments = {};
    if(!args) return;
    std::string words(args);
    size_t at = 0;
    while(at < words.size()) {
        const size_t start = words.find_first_not_of(' ', at);
        // Nothing but spaces was left.
        if(start == std::string::npos) break;
        size_t end = words.find(' ', start);
        if(end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if(word == "-s" || word == "--skip-menu")
            arguments->do_skip_menu = true;
        else
            ROVA_LOG_W(TAG, "Unknown argument: %s.", word.c_str());
        at = end;
    }
}

// "Gui" thread, GUI lock held: only a Short Back is the app's.
bool input_callback(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    auto* clock = static_cast<Clock*>(context);
    if(rova_message_queue_put(clock->input_queue, event, PutTimeoutMs) != RovaStatusOk)
        ROVA_LOG_E(TAG, "Failed to put an item into input queue.");
    return true;
}

void input_queue_ready(RovaEventLoopObject, void* context) {
    auto* clock = static_cast<Clock*>(context);
    InputEvent event;
    while(rova_message_queue_get(clock->input_queue, &event, 0) == RovaStatusOk) {
        if(scene_manager_handle_back_event(clock->scene_manager)) continue;
        // The last scene was left: back to the list of apps, which replaces
        // this app.
        if(!apps_menu_start(AppsMenuModeShowMenu)) ROVA_LOG_E(TAG, "Failed to exit to apps menu");
    }
}

void event_queue_ready(RovaEventLoopObject, void* context) {
    auto* clock = static_cast<Clock*>(context);
    // The type must match the item size given to the event queue in clock_alloc, because the queue
    // copies raw bytes.
    uint32_t event;
    while(rova_message_queue_get(clock->event_queue, &event, 0) == RovaStatusOk)
        scene_manager_handle_custom_event(clock->scene_manager, event);
}

// App thread. Handed over directly rather than through the event queue,
// which only this thread reads and so must not wait for room on.
void tick(void* context) {
    scene_manager_handle_custom_event(static_cast<Clock*>(context)->scene_manager, ClockCustomEventTick);
}

// Creates the windows that outlast the scenes. On the front, the scene window and the transition
// overlay are siblings under the root, so a scene can be swapped while the overlay stays. On the
// back, a column holds the navigation bar above the scene window.
void build_widgets(Clock* clock) {
    gui_lock(clock->gui);
    GuiLayer* main = gui_get_layer(clock->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, clock);
    Widget* front = gui_layer_get_root_widget(main, GuiDisplayIdFront);
    clock->front_scene_window = widget_alloc(front);
    widget_set_size(clock->front_scene_window, LV_PCT(100), LV_PCT(100));
    clock->front_transition_overlay = transition_overlay_alloc(front);
    transition_overlay_set_pressed_widget(clock->front_transition_overlay, clock->front_scene_window);

    clock->back_container = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    clock->back_nav_bar = nav_bar_alloc(flex_layout_get_base(clock->back_container));
    Widget* nav = nav_bar_get_base(clock->back_nav_bar);
    nav_bar_set_header_image(clock->back_nav_bar, NavHeaderImage);
    nav_bar_push_location(clock->back_nav_bar, "CLOCK");
    widget_set_height(nav, 14);
    widget_set_margin(nav, 1, 0, 0, 2);
    // Growth 0 keeps the bar at its 14 pixels, and growth 1 below gives the scene window the
    // remaining height.
    flex_layout_set_child_widget_grow(clock->back_container, nav, 0);
    clock->back_scene_window = widget_alloc(flex_layout_get_base(clock->back_container));
    flex_layout_set_child_widget_grow(clock->back_container, clock->back_scene_window, 1);
    // This start skips Main's Start event, which otherwise hides the bar. The Clock scene shows it
    // again on Back.
    if(clock->arguments.do_skip_menu) nav_bar_set_visible(clock->back_nav_bar, false);
    gui_unlock(clock->gui);
}

Clock* clock_alloc(const char* args) {
    auto* clock = new(std::nothrow) Clock{};
    rova_check(clock);
    // Must come before build_widgets, which reads do_skip_menu.
    parse_arguments(args, &clock->arguments);
    clock->event_loop = rova_event_loop_alloc();
    clock->input_queue = rova_message_queue_alloc(QueueLength, sizeof(InputEvent));
    clock->event_queue = rova_message_queue_alloc(QueueLength, sizeof(uint32_t));
    clock->scene_manager = scene_manager_alloc(clock_internal_scenes, ClockSceneIdCount, clock);
    clock->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    clock->time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    // Held only where the firmware has an updater.
    if(rova_record_exists(RECORD_UPDATER)) clock->updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    clock->timer = rova_event_loop_timer_alloc(clock->event_loop, tick, RovaEventLoopTimerTypePeriodic, clock);
    clock_settings_load(&clock->settings);
    // Paired with the resume in clock_free; both are skipped when the updater pointer stayed null.
    if(clock->updater) updater_pause_autoupdates(clock->updater);

    build_widgets(clock);
    rova_event_loop_subscribe_message_queue(clock->event_loop, clock->input_queue, RovaEventLoopEventIn,
                                            input_queue_ready, clock);
    rova_event_loop_subscribe_message_queue(clock->event_loop, clock->event_queue, RovaEventLoopEventIn,
                                            event_queue_ready, clock);
    // No tick reaches a scene during setup, because the loop runs only after clock_alloc has
    // returned.
    rova_event_loop_timer_start(clock->timer, TickMs);

    if(clock->arguments.do_skip_menu) {
        // Back from the clock then leads to the menu.
        const uint32_t scenes[] = {ClockSceneIdMain, ClockSceneIdClock};
        scene_manager_next_scenes(clock->scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(clock->scene_manager, ClockSceneIdMain);
    }
    return clock;
}

void clock_free(Clock* clock) {
    // Goes first, since the scenes' exit functions still need the GUI, its lock and the windows
    // freed below.
    scene_manager_free(clock->scene_manager);
    gui_lock(clock->gui);
    gui_layer_remove_input_callback(gui_get_layer(clock->gui, GuiLayerIdMain), input_callback);
    // Freed before the front window, which it refers to as its pressed widget.
    transition_overlay_free(clock->front_transition_overlay);
    widget_free(clock->front_scene_window);
    // The container also holds the navigation bar and the back scene window, so neither is freed
    // on its own.
    flex_layout_free(clock->back_container);
    gui_unlock(clock->gui);

    // The timer belongs to the event loop and has to go before it.
    rova_event_loop_timer_free(clock->timer);
    if(clock->updater) {
        updater_resume_autoupdates(clock->updater);
        rova_record_close(RECORD_UPDATER);
    }
    rova_record_close(RECORD_TIME);
    rova_record_close(RECORD_GUI);
    // Both queues leave the loop before they are freed, and the loop itself goes last.
    rova_event_loop_unsubscribe(clock->event_loop, clock->input_queue);
    rova_event_loop_unsubscribe(clock->event_loop, clock->event_queue);
    rova_message_queue_free(clock->input_queue);
    rova_message_queue_free(clock->event_queue);
    rova_event_loop_free(clock->event_loop);
    delete clock;
}

} // namespace

void clock_send_custom_event(Clock* clock, uint32_t event) {
    rova_check(clock);
    // An event that finds no room in time is logged and lost, and the caller is not told.
    if(rova_message_queue_put(clock->event_queue, &event, PutTimeoutMs) != RovaStatusOk)
        ROVA_LOG_E(TAG, "Failed to put an item into event queue.");
}

// The weekday is not compared, as it cannot change unless the date does.
bool clock_date_time_differs(const DateTime& a, const DateTime& b) {
    return a.year != b.year || a.month != b.month || a.dayofmonth != b.dayofmonth || a.hour != b.hour ||
           a.minute != b.minute || a.second != b.second;
}

int32_t clock_entry(void* args) {
    Clock* clock = clock_alloc(static_cast<const char*>(args));
    rova_event_loop_run(clock->event_loop);
    clock_free(clock);
    return 0;
}
