// Internal to the LVGL stand-in: the drawings a layer keeps queued until it
// is finished (canvas layers). LVGL queues every drawing as a draw task and
// renders the tasks later in their order; a canvas user relies on that
// order against pixels it writes into the buffer directly in between.
#pragma once

#include <functional>

#include "lvgl/lv_draw.h"

namespace lvgl_internal {

using LayerDraw = std::function<void(lv_layer_t* layer)>;

// When the layer queues drawings: keeps `draw` with the layer's clip area
// and blend mode of now, and returns true (the caller draws nothing now).
// Otherwise returns false.
bool layer_queue_task(lv_layer_t* layer, LayerDraw draw);

// Runs the queued drawings into the layer's buffer, oldest first, each with
// the clip area and blend mode it was queued with, and frees them.
void layer_run_tasks(lv_layer_t* layer);

// Coverage (0..255) of pixel (x, y) by the rectangle `a` with its corners
// rounded by `radius` (limited to half the short side), antialiased as the
// refreshing display says.
uint8_t rounded_rect_coverage(const lv_layer_t* layer, const lv_area_t& a, int32_t radius, int32_t x, int32_t y);

} // namespace lvgl_internal
