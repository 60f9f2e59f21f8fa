/* OverlapFader: a black opacity gradient just outside one edge of a target
 * widget, opaque where it meets the target and clear at its far edge. A
 * target placed by a flex or grid layout is followed once after that
 * layout's next pass.
 *
 * Called with the GUI lock held; misuse stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlapFader OverlapFader;

typedef enum : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
    OverlapFaderSidesCount = 4,
} OverlapFaderSide;

extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);

#ifdef __cplusplus
}
#endif
