/* MirrorCard: a white card on the back display showing the live front
 * display, between a header (a text between two indicator images) and a
 * footer of two texts. Its look is fixed, whatever the themes say.
 *
 * Needs the "gui" record (for the mirror). Every operation is called with
 * the GUI lock held. A NULL card stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MirrorCard MirrorCard;

extern const lv_obj_class_t mirror_card_lvgl_class;

#define MIRROR_CARD_INDICATOR_LEFT_PATH "/ext/apps_assets/shared/images/active_indicator_left_28x7.image"
#define MIRROR_CARD_INDICATOR_RIGHT_PATH "/ext/apps_assets/shared/images/active_indicator_right_28x7.image"

/* A NULL parent stops the system. */
MirrorCard* mirror_card_alloc(Widget* parent);
void mirror_card_free(MirrorCard* card);
Widget* mirror_card_get_base(MirrorCard* card);

/* Hiding makes the header or footer transparent; its space stays. */
void mirror_card_set_show_header(MirrorCard* card, bool show);
void mirror_card_set_header_text(MirrorCard* card, const char* text);
void mirror_card_set_show_footer(MirrorCard* card, bool show);
void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text);

#ifdef __cplusplus
}
#endif
