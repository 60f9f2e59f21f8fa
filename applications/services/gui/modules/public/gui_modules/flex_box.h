/* FlexBox: a content-sized row or column. Set the flow before the
 * alignment or spacing.
 *
 * Called with the GUI lock held; misuse stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexBox FlexBox;

typedef enum : uint8_t {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlow;

typedef enum : uint8_t {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlign;

extern const lv_obj_class_t flex_box_lvgl_class;

FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* box);
Widget* flex_box_get_base(FlexBox* box);

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
/* The gap between children along the flow. */
void flex_box_set_spacing(FlexBox* box, int32_t spacing);

#ifdef __cplusplus
}
#endif
