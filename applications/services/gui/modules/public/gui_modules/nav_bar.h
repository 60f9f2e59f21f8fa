/* NavBar: a header row with an image and a text, or, once locations are
 * pushed, breadcrumbs of the nested locations with the innermost one in
 * white. Fixed look on either display.
 *
 * Every operation is called with the GUI lock held. A NULL bar stops the
 * system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavBar NavBar;

extern const lv_obj_class_t nav_bar_lvgl_class;

/* A NULL parent stops the system. */
NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* nav_bar);
Widget* nav_bar_get_base(NavBar* nav_bar);

/* Sets and shows the header image; NULL hides it and clears its source. */
void nav_bar_set_header_image(NavBar* nav_bar, const char* file_path);
/* NULL sets the empty text. */
void nav_bar_set_header_text(NavBar* nav_bar, const char* text);
void nav_bar_set_visible(NavBar* nav_bar, bool visible);

/* Pushes a copy of the name (required) as the innermost location. */
void nav_bar_push_location(NavBar* nav_bar, const char* location_name);
/* Drops the innermost location; none stored stops the system. */
void nav_bar_pop_location(NavBar* nav_bar);
/* Drops every location. */
void nav_bar_reset_location(NavBar* nav_bar);

#ifdef __cplusplus
}
#endif
