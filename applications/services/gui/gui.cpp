// The GUI service: owner of LVGL, its two displays and four layers each.
// Key events come from "input_events" through a queue and are routed on the
// "Gui" thread under the GUI lock; LVGL runs on the 8 ms tick's grid, but
// the loop wakes only when one of LVGL's timers is due or another thread
// released the GUI lock, so a still screen costs few wake-ups; every frame
// goes straight from the draw buffer to the display service.
#include "gui/gui.h"
#include "gui/gui_display_lvgl.h"
#include "gui_internal.h"
#include "gui/widget.h"
#include "widget_internal.h"

#include "back_display/back_display.h"
#include "font_registry/font_registry.h"
#include "front_display/front_display.h"
#include "lvgl_bin_decoder/lv_bin_decoder.h"
#include "lvgl_addons/lvgl_addons.h"
#include "sysctl/sysctl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#define TAG "Gui"

namespace {

constexpr uint32_t input_queue_size = 16;
constexpr uint32_t tick_interval_ms = 8;
// Custom event: another thread released the GUI lock, so LVGL's timers may
// have changed.
constexpr uint32_t GuiEventLvglChanged = 1;
// The right-most columns of the back screen belong to the status bar.
constexpr int32_t back_status_bar_width = 12;

constexpr std::array<GuiDisplayParameters, GuiDisplayIdMax> display_parameters = {{
    {72, 16, 24, 3456},  // front: RGB888
    {160, 80, 8, 12800}, // back: L8
}};

void input_bridge(const void* message, void* context) {
    auto* gui = static_cast<Gui*>(context);
    // On the input service's thread: it waits only while 16 events pend.
    RovaStatus status = rova_message_queue_put(gui->input_queue, message, RovaWaitForever);
    rova_check(status == RovaStatusOk);
}

// On the "Gui" thread: runs LVGL's due timers, then sleeps until the next
// one is due, rounded up to whole ticks as a fixed 8 ms tick would run it;
// with every timer paused only a released lock or a key wakes the loop.
void run_lvgl(Gui* gui) {
    const uint32_t next = lv_timer_handler();
    if(next == LV_NO_TIMER_READY) {
        rova_event_loop_timer_stop(gui->lvgl_timer);
        return;
    }
    const uint32_t ticks = next == 0 ? 1 : (next + tick_interval_ms - 1) / tick_interval_ms;
    rova_event_loop_timer_start(gui->lvgl_timer, ticks * tick_interval_ms);
}

void lvgl_timer_handler(void* context) {
    run_lvgl(static_cast<Gui*>(context));
}

void custom_event_handler(uint32_t, void* context) {
    run_lvgl(static_cast<Gui*>(context));
}

void input_queue_handler(RovaEventLoopObject, void* context) {
    auto* gui = static_cast<Gui*>(context);
    // One lock hold for a whole burst of keys.
    gui_lock(gui);
    InputEvent event;
    while(rova_message_queue_get(gui->input_queue, &event, 0) == RovaStatusOk)
        gui_route_input(gui, &event);
    gui_unlock(gui);
    // A key may have started an animation or a timer.
    run_lvgl(gui);
}

bool widget_pass(GuiLayer& layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer.root_objs) {
        const uint32_t count = lv_obj_get_child_count(root);
        for(uint32_t i = 0; i < count; i++) {
            // A widget's callback may have deleted its siblings meanwhile.
            lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
            if(widget_is_widget(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    return consumed;
}

bool is_registered(const GuiLayer& layer, const GuiInputItem& item) {
    return std::any_of(layer.input_list.begin(), layer.input_list.end(), [&](const GuiInputItem& entry) {
        return entry.callback == item.callback && entry.context == item.context;
    });
}

bool callback_pass(GuiLayer& layer, const InputEvent* event) {
    // Callbacks may add or remove registrations (their own included) while
    // the pass runs: walk a copy and skip what was removed meanwhile.
    std::vector<GuiInputItem> items(layer.input_list.begin(), layer.input_list.end());
    bool consumed = false;
    for(const GuiInputItem& item : items) {
        if(is_registered(layer, item)) consumed |= item.callback(event, item.context);
    }
    return consumed;
}

// LVGL draws a refresh's areas straight into the frame and flushes each:
// the panel takes the frame once, after the last.
void front_flush(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    auto* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    rova_check(px_map == gui_display->draw_buffer);
    if(lv_display_flush_is_last(display))
        front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), px_map);
    lv_display_flush_ready(display);
}

void back_flush(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    auto* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    rova_check(px_map == gui_display->draw_buffer);
    if(lv_display_flush_is_last(display)) back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), px_map);
    lv_display_flush_ready(display);
}

// Every new object on a display: widgets get their class's look for it.
void create_event_handler(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    auto display_id = GuiDisplayId(reinterpret_cast<uintptr_t>(lv_event_get_user_data(e)));
    if(widget_is_widget(obj)) widget_style(reinterpret_cast<Widget*>(obj), display_id);
}

void log_bridge(lv_log_level_t level, const char* line) {
    std::string text(line);
    // LVGL ends its lines itself; the log adds its own line end.
    if(!text.empty()) text.pop_back();
    switch(level) {
    case LV_LOG_LEVEL_INFO:
        ROVA_LOG_I(TAG, "%s", text.c_str());
        break;
    case LV_LOG_LEVEL_WARN:
        ROVA_LOG_W(TAG, "%s", text.c_str());
        break;
    case LV_LOG_LEVEL_ERROR:
        ROVA_LOG_E(TAG, "%s", text.c_str());
        break;
    default:
        ROVA_LOG_D(TAG, "%s", text.c_str());
        break;
    }
}

struct DisplaySetup {
    int32_t width;
    int32_t height;
    lv_color_format_t color_format;
    const char* driver_record;
    lv_display_flush_cb_t flush;
    lv_theme_t* (*theme_alloc)(lv_display_t*);
};

void display_create(GuiDisplay& display, GuiDisplayId id, const DisplaySetup& setup) {
    const uint32_t size = uint32_t(setup.width * setup.height) * lv_color_format_get_size(setup.color_format);
    display.draw_buffer = new uint8_t[size]();
    display.lv_display = lv_display_create(setup.width, setup.height);
    display.driver = rova_record_open(setup.driver_record);
    lv_display_set_user_data(display.lv_display, &display);
    lv_display_set_flush_cb(display.lv_display, setup.flush);
    lv_display_set_color_format(display.lv_display, setup.color_format);
    lv_display_set_buffers(display.lv_display, display.draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display.lv_display, setup.theme_alloc(display.lv_display));
    lv_display_add_event_cb(display.lv_display, create_event_handler, LV_EVENT_CREATE,
                            reinterpret_cast<void*>(uintptr_t(id)));
}

// The back Main root (and the debug container beside it) leaves the status
// bar's columns free.
lv_obj_t* back_main_container(lv_display_t* display) {
    lv_obj_t* screen = lv_display_get_screen_active(display);
    lv_obj_t* container = lv_obj_create(screen);
    lv_obj_set_size(container, lv_obj_get_width(screen) - back_status_bar_width, lv_obj_get_height(screen));
    lv_obj_set_pos(container, 0, 0);
    return container;
}

lv_obj_t* layer_root_make(GuiLayerId layer, GuiDisplayId id, lv_display_t* display) {
    switch(layer) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(display);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(display);
    case GuiLayerIdMain:
        return id == GuiDisplayIdFront ? lv_display_get_screen_active(display) : back_main_container(display);
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(display);
    default:
        rova_crash();
    }
}

void layers_make(Gui* gui) {
    for(uint8_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer& layer = gui->layers[layer_id];
        for(uint8_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            rova_check(layer.root_objs[display_id] == nullptr);
            lv_obj_t* root =
                layer_root_make(GuiLayerId(layer_id), GuiDisplayId(display_id), gui->displays[display_id].lv_display);
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer.root_objs[display_id] = root;
        }
        layer.input_list.clear();
    }
}

void debug_outline_tree(lv_obj_t* obj, const lv_obj_t* overlay, lv_layer_t* layer, const lv_draw_rect_dsc_t& dsc) {
    if(obj == overlay || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_get_parent(obj)) lv_draw_rect(layer, &dsc, &obj->coords);
    const uint32_t count = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < count; i++)
        debug_outline_tree(lv_obj_get_child(obj, int32_t(i)), overlay, layer, dsc);
}

void debug_overlay_draw(lv_event_t* e) {
    lv_layer_t* layer = lv_event_get_layer(e);
    if(!layer) return;
    auto* overlay = static_cast<lv_obj_t*>(lv_event_get_user_data(e));
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_width = 0;
    dsc.outline_opa = LV_OPA_TRANSP;
    dsc.shadow_width = 0;
    dsc.shadow_opa = LV_OPA_TRANSP;
    dsc.border_width = 1;
    dsc.border_opa = 127;
    dsc.border_color = lv_color_hex(layer->color_format == LV_COLOR_FORMAT_L8 ? 0x808080 : 0x500000);
    debug_outline_tree(lv_obj_get_screen(overlay), overlay, layer, dsc);
}

void debug_overlay_add(Gui* gui, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_obj_t* parent = gui->layers[layer_id].root_objs[display_id];
    if(layer_id == GuiLayerIdMain && display_id == GuiDisplayIdBack) {
        parent = back_main_container(gui->displays[display_id].lv_display);
        lv_obj_remove_flag(parent, LV_OBJ_FLAG_SCROLLABLE);
    }
    lv_obj_t* overlay = lv_obj_create(parent);
    lv_obj_remove_style_all(overlay);
    lv_obj_add_flag(overlay, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
    lv_obj_remove_flag(overlay, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(overlay, LV_PCT(100), LV_PCT(100));
    lv_obj_set_pos(overlay, 0, 0);
    lv_obj_add_event_cb(parent, debug_overlay_draw, LV_EVENT_DRAW_POST, overlay);
}

void debug_overlays_add(Gui* gui, int mode) {
    if(mode == 1) {
        debug_overlay_add(gui, GuiLayerIdMain, GuiDisplayIdBack);
        debug_overlay_add(gui, GuiLayerIdMain, GuiDisplayIdFront);
    } else if(mode == 2) {
        for(uint8_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
            debug_overlay_add(gui, GuiLayerId(layer_id), GuiDisplayIdBack);
            debug_overlay_add(gui, GuiLayerId(layer_id), GuiDisplayIdFront);
        }
    }
}

void lvgl_start() {
    lv_init();
    lv_bin_decoder_init();
    lv_storage_driver_init();
    // The themes' fonts come from the font registry, a start-up hook that
    // may run after this service starts: its record says it is there.
    rova_record_open(RECORD_FONT_REGISTRY);
    rova_record_close(RECORD_FONT_REGISTRY);
    lv_tick_set_cb(rova_get_tick);
    lv_delay_set_cb(rova_delay_ms);
    lv_log_register_print_cb(log_bridge);
}

Gui* gui_alloc() {
    Gui* gui = new Gui{};
    gui->power = static_cast<Power*>(rova_record_open("power"));
    gui->event_loop = rova_event_loop_alloc();
    gui->input_queue = rova_message_queue_alloc(input_queue_size, sizeof(InputEvent));
    rova_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, RovaEventLoopEventIn,
                                            input_queue_handler, gui);
    gui->lvgl_timer = rova_event_loop_timer_alloc(gui->event_loop, lvgl_timer_handler, RovaEventLoopTimerTypeOnce, gui);
    rova_event_loop_set_custom_event_callback(gui->event_loop, custom_event_handler, gui);
    rova_event_loop_timer_start(gui->lvgl_timer, tick_interval_ms);

    lvgl_start();
    display_create(gui->displays[GuiDisplayIdFront], GuiDisplayIdFront,
                   {FRONT_DISPLAY_WIDTH, FRONT_DISPLAY_HEIGHT, LV_COLOR_FORMAT_RGB888, RECORD_FRONT_DISPLAY,
                    front_flush, lv_theme_front_alloc});
    display_create(gui->displays[GuiDisplayIdBack], GuiDisplayIdBack,
                   {int32_t(back_display_get_width()), int32_t(back_display_get_height()), LV_COLOR_FORMAT_L8,
                    RECORD_BACK_DISPLAY, back_flush, lv_theme_back_alloc});
    layers_make(gui);

    gui->input_events = static_cast<RovaPubSub*>(rova_record_open(RECORD_INPUT_EVENTS));
    gui->input_subscription = rova_pubsub_subscribe(gui->input_events, input_bridge, gui);

    // The switch 1 outlines the Main layer of both displays, 2 every layer.
    debug_overlays_add(gui, sysctl_get_ui_debug_mode());
    return gui;
}

} // namespace

void gui_route_input(Gui* gui, const InputEvent* event) {
    for(GuiLayer& layer : gui->layers) {
        // Widgets hide an event from their layer's callbacks and every
        // lower layer; all widgets and all callbacks of one layer see it.
        if(widget_pass(layer, event)) return;
        if(callback_pass(layer, event)) return;
    }
}

int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    gui->thread = rova_thread_get_current_id();
    rova_thread_set_current_priority(RovaThreadPriorityHigh);
    rova_record_create(RECORD_GUI, gui);
    rova_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    rova_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    rova_check(gui);
    lv_unlock();
    // What another thread changed may want LVGL sooner than the loop's
    // timer: the loop looks again.
    if(rova_thread_get_current_id() != gui->thread)
        rova_event_loop_set_custom_event(gui->event_loop, GuiEventLvglChanged);
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    rova_check(gui);
    rova_check(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    rova_check(layer);
    rova_check(display_id < GuiDisplayIdMax);
    // Roots are plain objects, handed out only as parents for new widgets.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    rova_check(layer);
    rova_check(callback);
    for(const GuiInputItem& item : layer->input_list) {
        if(item.callback == callback) rova_crash("Gui: Callback already registered");
    }
    layer->input_list.push_front({callback, context});
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    rova_check(layer);
    auto& list = layer->input_list;
    for(auto before = list.before_begin(), it = list.begin(); it != list.end(); before = it++) {
        if(it->callback == callback) {
            list.erase_after(before);
            return;
        }
    }
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    rova_check(gui);
    rova_check(display_id < GuiDisplayIdMax);
    return gui->displays[display_id].draw_buffer;
}

lv_display_t* gui_display_get_lvgl_display(Gui* gui, GuiDisplayId display_id) {
    rova_check(gui);
    rova_check(display_id < GuiDisplayIdMax);
    return gui->displays[display_id].lv_display;
}

const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display_id) {
    rova_check(display_id < GuiDisplayIdMax);
    return &display_parameters[display_id];
}
