/* DisplayMirror: the live front-display frame, doubled to 144 x 32 on the
 * back display. It shows the front draw buffer in place (no copy) and
 * redraws at most every 33 ms, each time after the front display finished
 * a frame.
 *
 * Needs the "gui" record. Called with the GUI lock held; a NULL instance
 * stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DisplayMirror DisplayMirror;

extern const lv_obj_class_t display_mirror_lvgl_class;

DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);

#ifdef __cplusplus
}
#endif
