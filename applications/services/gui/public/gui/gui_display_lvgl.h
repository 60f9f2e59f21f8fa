/* The LVGL display behind each of the GUI's displays, for widgets that follow
 * what a display draws (the display mirror shows the front frames on the
 * back display as they are refreshed). The draw buffer itself comes from
 * gui_display_get_frame_buffer. */
#pragma once

#include "gui/gui.h"

#include "lvgl/lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NULL before the service has set the display up. Under the GUI lock. */
lv_display_t* gui_display_get_lvgl_display(Gui* gui, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
