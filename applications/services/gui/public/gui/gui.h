/* The GUI service ("Gui", record "gui"): the one owner of LVGL. It creates
 * the front (72 x 16 RGB) and back (160 x 80 grey) displays with four layers
 * each, routes key events from "input_events" to widgets and layer
 * callbacks, drives LVGL on an 8 ms tick (waking only when a timer of LVGL
 * is due or the lock was released) and hands every frame to the
 * front and back display services.
 *
 * Apps and services never own a display: they take the GUI lock, build
 * widgets on a layer root, register layer callbacks, and release the lock.
 * The lock is LVGL's general lock and is not recursive: input callbacks run
 * on the "Gui" thread with it held and must not take it again. */
#pragma once

#include "input/input.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/* Input is offered to the layers in this order, which is also their visual
 * order from the top down. */
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t bits_per_pixel;
    uint32_t buffer_size;
} GuiDisplayParameters;

/* True: the event is consumed. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

/* Service body (service table row "Gui"); never returns. */
int32_t gui_srv(void* arg);

/* Any thread but one already holding the lock; waits without limit. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);

/* The layer's root on that display, only to be used as the parent of new
 * widgets. Under the GUI lock. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/* Under the GUI lock. Callbacks are called newest first. A function may be
 * registered once per layer, whatever its context; a second registration
 * stops the system. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/* Removes the newest registration of the function; nothing when none. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/* The display's draw buffer (front RGB888, back L8); read it under the GUI
 * lock to see whole frames. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

/* Front {72, 16, 24, 3456}, back {160, 80, 8, 12800}. Any thread. */
const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
