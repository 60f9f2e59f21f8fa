// The texts a layer shows: its visible labels on both displays, read under
// the GUI lock, for tests that look at what an app put on the screen.
#pragma once

#include "gui/gui.h"

#include <lvgl/lvgl.h>

#include <string>

namespace gui_test {

// The visible label texts under `obj`, in order, each followed by "|".
inline void collect_labels(lv_obj_t* obj, std::string& out) {
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
        if(lv_obj_check_type(child, &lv_label_class) && !lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN))
            out += std::string(lv_label_get_text(child)) + "|";
        collect_labels(child, out);
    }
}

// "front labels/back labels/" of one layer.
inline std::string layer_labels(Gui* gui, GuiLayerId layer_id) {
    std::string out;
    gui_lock(gui);
    GuiLayer* layer = gui_get_layer(gui, layer_id);
    for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        collect_labels(reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(layer, display)), out);
        out += "/";
    }
    gui_unlock(gui);
    return out;
}

} // namespace gui_test
