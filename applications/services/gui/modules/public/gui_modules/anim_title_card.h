/* AnimTitleCard: an animated icon and a white title centred in a row, over
 * a background wave that plays once on request and makes the content
 * bounce with it. The front theme styles the card.
 *
 * Every operation is called with the GUI lock held; the animations advance
 * on the "Gui" thread. A NULL card stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimTitleCard AnimTitleCard;

extern const lv_obj_class_t anim_title_card_lvgl_class;
extern const lv_obj_class_t anim_title_card_label_lvgl_class;

/* The wave played behind the card. */
#define ANIM_TITLE_CARD_BACKGROUND_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

/* A NULL parent stops the system. */
AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);

/* Loads the icon animation (path required) without playing it; a file
 * that cannot be loaded shows the load-error image. */
void anim_title_card_set_icon(AnimTitleCard* card, const char* file_path);
/* Title required. */
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
/* Plays the named section of the icon once; a missing section is logged
 * and the icon goes on from where it is. */
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);
/* Shows the background wave and plays it once; it hides itself after its
 * last frame. */
void anim_title_card_run_background_anim(AnimTitleCard* card);

#ifdef __cplusplus
}
#endif
