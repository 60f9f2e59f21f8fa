/* PromptOverlay: an inviting wave added over the display every 3 s, which
 * bounces a target widget as it passes and runs a callback once a round.
 * Holding Start stops the wave and presses the target 2 px down; letting
 * go starts it again. Content-sized; an AnimPlayer underneath.
 *
 * Called with the GUI lock held; frames, keys and the callback run on the
 * "Gui" thread. A NULL overlay stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PromptOverlay PromptOverlay;
typedef void (*PromptOverlayCallback)(void* context);

#define PROMPT_OVERLAY_WAVE_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

extern const lv_obj_class_t prompt_overlay_lvgl_class;

PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);
/* The widget moved with the wave; NULL for none. It must outlive its use
 * by the overlay. */
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget);
/* Runs once every round of the wave; NULL for none. */
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);

#ifdef __cplusplus
}
#endif
