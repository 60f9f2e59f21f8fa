/* Shared by the widget base and the GUI service; not for widget modules. */
#pragma once

#include "gui/widget.h"

/* Whether the object is of widget_lvgl_class or a class derived from it. */
bool widget_is_widget(const lv_obj_t* obj);
