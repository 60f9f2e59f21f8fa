/* SnapImage: a still copy of what its display shows, optionally blurred
 * and dimmed, for transitions that fade or slide over the old picture.
 *
 * Called with the GUI lock held; a NULL instance stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

extern const lv_obj_class_t snap_image_lvgl_class;

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap_image);
Widget* snap_image_get_base(SnapImage* snap_image);

/* Strength of one effect for the next captures; 0 turns it off. Blur runs
 * strength / 127 passes of a 3 x 3 box blur; Dim darkens by
 * strength / 255. Both need an RGB888 display. */
void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength);

/* Copies the display's current frame, then blurs and dims it. */
void snap_image_capture_display(SnapImage* snap_image);

#ifdef __cplusplus
}
#endif
