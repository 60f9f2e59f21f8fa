/* The GUI service's own structures, shared with its tests and its testing
 * library. */
#pragma once

#include "gui/gui.h"

#include <array>
#include <atomic>
#include <forward_list>

#include "lvgl/lvgl.h"
#include "rova/rova.h"

typedef struct Power Power;

struct GuiDisplay {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; /* the one full-screen buffer LVGL renders into */
    void* driver;         /* the display service */
};

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
};

/* Newest registration first. */
typedef std::forward_list<GuiInputItem> GuiInputItemList_t;

struct GuiLayer {
    GuiInputItemList_t input_list;
    std::array<lv_obj_t*, GuiDisplayIdMax> root_objs;
};

struct Gui {
    Power* power;
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    std::array<GuiDisplay, GuiDisplayIdMax> displays;
    std::array<GuiLayer, GuiLayerIdMax> layers;
    RovaPubSub* input_events;
    RovaPubSubSubscription* input_subscription;
    // Fires when LVGL's next timer is due, on the 8 ms tick's grid.
    RovaEventLoopTimer* lvgl_timer;
    // The "Gui" thread, once it runs; read by every thread that unlocks.
    std::atomic<RovaThreadId> thread;
};

/* Offers one event to the layers, as the "Gui" thread does for each queued
 * event; the caller holds the GUI lock. */
void gui_route_input(Gui* gui, const InputEvent* event);
