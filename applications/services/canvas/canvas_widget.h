// The canvas element renderer: turns one CanvasElement into a module object
// on the service's display widget and keeps it up to date. A caller gives
// absolute display coordinates of the element's anchor point.
//
// Called only from the "Canvas" thread with the GUI lock held.
#pragma once

#include "canvas_service_internal.h"

#define CANVAS_COUNTDOWN_FONT_PATH "/ext/apps_assets/shared/fonts/vexa_superscript_7.font"

// Creates the module object under `root` when the element has none, applies
// all the element's fields and positions it. A type above 5 stops the
// system.
void canvas_widget_update(CanvasWidget* widget, Widget* root, const CanvasElement* element);
// Frees the module object (a type above 5, or no object, stops the system).
void canvas_widget_delete(CanvasWidget* widget);
// Draws the element above its siblings.
void canvas_widget_to_front(CanvasWidget* widget);
// Moves (x, y), the display pixel of the element's anchor point, into the
// offset LVGL applies from the same anchor of `root` (whose maximum size is
// the display area's). A root without a positive maximum size stops the
// system.
void canvas_widget_reanchor(Widget* root, Align align, int32_t* x, int32_t* y);
