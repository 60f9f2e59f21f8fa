/* What the firmware adds to LVGL: the file-system driver over storage, the
 * front and back themes and the label scroll speed. The operating-system
 * layer (lv_os.h) is linked in with this library. */
#pragma once

#include "lvgl/lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* LVGL's read cache per open file of drive 'C'. */
#define LV_STORAGE_FS_CACHE_SIZE 5120

/* Opens the record "storage" and registers drive 'C' over it; paths without
 * a drive prefix go there. Call after lv_init. */
void lv_storage_driver_init(void);

/* Where the themes' fonts are on storage. */
#define LV_THEME_FONTS_DIR "/ext/apps_assets/shared/fonts"

/* Loads the font at `font_path` for a theme; never NULL. The themes keep
 * what they load for good. */
typedef const lv_font_t* (*LvThemeFontLoader)(void* context, const char* font_path);

/* Sets where the themes get their fonts: the font registry sets itself
 * before it publishes its record. Any thread; before the first theme is
 * allocated. */
void lv_theme_set_font_loader(LvThemeFontLoader loader, void* context);

/* What the themes style: LVGL's own classes and the widget classes of the
 * GUI modules and apps, which live above this library. A role whose class is
 * not registered (its module is not in the build) matches no object. */
typedef enum {
    LvThemeClassObj = 0,
    LvThemeClassBar = 1,
    LvThemeClassWidget = 2,
    LvThemeClassLabel = 3,
    LvThemeClassCountdown = 4,
    LvThemeClassMenu = 5,
    LvThemeClassSubmenu = 6,
    LvThemeClassVarItemList = 7,
    LvThemeClassMenuItem = 8,
    LvThemeClassSubmenuItem = 9,
    LvThemeClassVarItem = 10,
    LvThemeClassMenuIcon = 11,
    LvThemeClassMenuIconAnimated = 12,
    LvThemeClassMenuSublabel = 13,
    LvThemeClassMenuArrow = 14,
    LvThemeClassSubmenuCursor = 15,
    LvThemeClassVarItemCursor = 16,
    LvThemeClassThemePickerArrow = 17,
    LvThemeClassWifiInfoViewArrow = 18,
    LvThemeClassVarItemEditor = 19,
    LvThemeClassVarItemArrow = 20,
    LvThemeClassDialog = 21,
    LvThemeClassDialogText = 22,
    LvThemeClassDialogTextSub = 23,
    LvThemeClassDialogOption = 24,
    LvThemeClassDialogCursor = 25,
    LvThemeClassProgressBar = 26,
    LvThemeClassProgressBarFill = 27,
    LvThemeClassTitleCardLabel = 28,
    LvThemeClassTitleCardContainer = 29,
    LvThemeClassQrCodeCard = 30,
    LvThemeClassAnimTitleCard = 31,
    LvThemeClassCount = 32,
} LvThemeClass;

/* One class a module registers for a role. */
typedef struct {
    LvThemeClass role;
    const lv_obj_class_t* cls;
} LvThemeClassRow;

/* Tells the themes which class plays each role. The module that defines
 * the classes registers them from the initialiser of a namespace-scope
 * constant beside them, so they are known before main, and so before any
 * object of theirs is made, whenever the module is linked. Registering the
 * same class again does nothing; another class for a taken role is a
 * programming error and stops the system. Any thread; does not wait.
 * Returns true, for that initialiser. */
bool lv_theme_register_classes(const LvThemeClassRow* rows, size_t count);

/* The themes of the two displays, with fonts from the font loader (which
 * must be set). Allocated for good. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

/* Scroll speed of a label in pixels per minute: one scroll cycle of the
 * label's text (with the circular gap) takes text width / speed. */
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t speed);

#ifdef __cplusplus
}
#endif
