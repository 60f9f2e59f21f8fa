/* The GUI service's own structures, shared with its tests. */
#pragma once

#include "gui.h"

#include <array>
#include <forward_list>

#include "lvgl.h"
#include "rova.h"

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
};

/* Offers one event to the layers, as the "Gui" thread does for each queued
 * event; the caller holds the GUI lock. */
void gui_route_input(Gui* gui, const InputEvent* event);
