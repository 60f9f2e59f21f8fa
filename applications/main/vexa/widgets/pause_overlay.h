/* PauseOverlay: over a paused timer, a blurred and dimmed still of the
 * display with a blinking pause sign and "PAUSED" that drop into place,
 * brought in by a flash of light. Full size; hidden at creation.
 *
 * Called with the GUI lock held; the animations step on the "Gui" thread.
 * A NULL overlay stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PauseOverlay PauseOverlay;

#define PAUSE_OVERLAY_IMAGE_PATH "/ext/apps_assets/vexa/images/pause_5x5.image"
#define PAUSE_OVERLAY_MASK_PATH "/ext/apps_assets/vexa/animations/transition_pause_72x16.anim"

extern const lv_obj_class_t pause_overlay_lvgl_class;

PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
/* Shows: captures what the display shows now. Hides: fades out in 200 ms. */
void pause_overlay_show(PauseOverlay* overlay, bool show);

#ifdef __cplusplus
}
#endif
