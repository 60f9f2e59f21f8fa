// Our own code standing in for LVGL 9.2: draw tasks queued on a layer and
// rendered when the layer is finished.

#include "lv_draw_layer.h"

#include <utility>

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_area_t clip_area;
    uint8_t blend_mode;
    lvgl_internal::LayerDraw draw;
};

namespace lvgl_internal {

bool layer_queue_task(lv_layer_t* layer, LayerDraw draw) {
    if(!layer->queue_draw_tasks) return false;
    auto* task = new lv_draw_task_t{nullptr, layer->_clip_area, layer->blend_mode, std::move(draw)};
    lv_draw_task_t** tail = &layer->draw_task_head;
    while(*tail)
        tail = &(*tail)->next;
    *tail = task;
    return true;
}

void layer_run_tasks(lv_layer_t* layer) {
    const lv_area_t clip_ori = layer->_clip_area;
    const uint8_t blend_ori = layer->blend_mode;
    const uint8_t queue_ori = layer->queue_draw_tasks;
    // Drawings made by a running task go straight into the buffer.
    layer->queue_draw_tasks = 0;
    while(lv_draw_task_t* task = layer->draw_task_head) {
        layer->draw_task_head = task->next;
        layer->_clip_area = task->clip_area;
        layer->blend_mode = task->blend_mode;
        task->draw(layer);
        delete task;
    }
    layer->_clip_area = clip_ori;
    layer->blend_mode = blend_ori;
    layer->queue_draw_tasks = queue_ori;
}

} // namespace lvgl_internal
