/* The theme list and the picker that shows it: one theme's picture at a
 * time, Up and Down to go through the list (wrapping), Ok, Back or Start to
 * choose the shown one.
 *
 * The model belongs to one thread; theme_picker_model_load blocks on the
 * storage service. The picker's calls are made with the GUI lock held; its
 * keys arrive on the "Gui" thread and the callback runs there. NULL
 * arguments stop the system. */
#pragma once

#include "vexa_theme.h"
#include "gui/widget.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThemePickerModel ThemePickerModel;
typedef struct ThemePicker ThemePicker;

/* The index of the theme chosen with Ok, Back or Start. */
typedef void (*ThemePickerCallback)(uint32_t index, void* context);

extern const lv_obj_class_t theme_picker_lvgl_class;
extern const lv_obj_class_t theme_picker_arrow_lvgl_class;

ThemePickerModel* theme_picker_model_alloc(void);
/* Frees the model's copies. */
void theme_picker_model_free(ThemePickerModel* model);
/* Stores a copy of the theme. */
void theme_picker_model_add_item(ThemePickerModel* model, const VexaTheme* theme);
/* An index outside the list stops the system. */
const VexaTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index);
size_t theme_picker_model_get_item_count(const ThemePickerModel* model);
/* The first theme of that name, or -1. */
int32_t theme_picker_model_get_item_index_by_name(const ThemePickerModel* model, const char* name);
/* Stable, by vexa_theme_cmp. */
void theme_picker_model_sort(ThemePickerModel* model);
/* The list the setup offers: the built-in theme, then every entry of
 * VEXA_THEMES_DIR that reads as a theme (others are left out), sorted.
 * Blocks on the storage service. */
void theme_picker_model_load(ThemePickerModel* model);

ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);
/* Borrowed: the model must outlive its use by the picker. Shows the item
 * of the current index. */
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);
/* Shows that item; an index outside the model stops the system. */
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index);
uint32_t theme_picker_get_current_item(const ThemePicker* picker);

#ifdef __cplusplus
}
#endif
