/* TitleCard: an icon and a title side by side, centred in the card. The
 * back theme styles its container (a row) and its title.
 *
 * Every operation is called with the GUI lock held. A NULL card stops the
 * system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;

extern const lv_obj_class_t title_card_lvgl_class;
extern const lv_obj_class_t title_card_container_lvgl_class;
extern const lv_obj_class_t title_card_label_lvgl_class;

/* A NULL parent stops the system. */
TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);

/* Both arguments are required. */
void title_card_set_icon(TitleCard* card, const char* file_path);
void title_card_set_title(TitleCard* card, const char* title);

#ifdef __cplusplus
}
#endif
