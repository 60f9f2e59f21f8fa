/* Twin widgets of the settings apps' scenes: one per display, in the app's
 * front and back scene windows. Both twins get every key (the GUI hands a
 * key to every widget of a layer); only the front one carries the
 * callback, so each choice acts once.
 *
 * Every function takes the GUI lock itself unless it says otherwise. */
#pragma once

#include "settings_app/settings_app.h"

#include "gui_modules/dialog.h"
#include "gui_modules/label.h"
#include "gui_modules/status_view.h"
#include "gui_modules/submenu.h"
#include "pixels/color.h"
#include "power_api/power_api.h"
#include "updater/updater.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTINGS_SPINNER_FRONT "/ext/apps_assets/shared/animations/spinner_front_8x8.anim"
#define SETTINGS_SPINNER_BACK "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"
#define SETTINGS_ERROR_FRONT "/ext/apps_assets/shared/images/error_front_8x8.image"
#define SETTINGS_ERROR_BACK "/ext/apps_assets/shared/images/error_back_11x11.image"
#define SETTINGS_CHECKMARK_FRONT "/ext/apps_assets/shared/images/checkmark_front_8x8.image"
#define SETTINGS_CHECKMARK_BACK "/ext/apps_assets/shared/images/checkmark_back_11x11.image"
#define SETTINGS_FONT_REGULAR_5 "/ext/apps_assets/shared/fonts/vexa_regular_5.font"
#define SETTINGS_FONT_REGULAR_7 "/ext/apps_assets/shared/fonts/vexa_regular_7.font"
#define SETTINGS_FONT_REGULAR_9 "/ext/apps_assets/shared/fonts/vexa_regular_9.font"
#define SETTINGS_FONT_BOLD_10 "/ext/apps_assets/shared/fonts/vexa_bold_10.font"

/* 0xRRGGBB, opaque. */
Color settings_color(uint32_t rgb);

typedef struct {
    StatusView* views[2]; /* front, back */
} SettingsStatusPair;

typedef struct {
    const char* front_icon;
    bool front_is_animated;
    const char* front_text;
    const char* back_icon;
    bool back_is_animated;
    const char* back_text;
    const char* back_auxiliary_text; /* NULL: none */
} SettingsStatusLook;

void settings_status_pair_alloc(SettingsApp* app, SettingsStatusPair* pair, const SettingsStatusLook* look);
/* Changes the icons and texts of a shown pair. */
void settings_status_pair_set(SettingsApp* app, SettingsStatusPair* pair, const SettingsStatusLook* look);
void settings_status_pair_free(SettingsApp* app, SettingsStatusPair* pair);
/* The same spinner with one text on both displays. */
void settings_status_pair_alloc_spinner(SettingsApp* app, SettingsStatusPair* pair, const char* text);

/* Waiting for enough charge before an action the battery allowance holds
 * back (an update, a factory reset): one look while USB is connected, one
 * while it is not, changed as the cable comes and goes. A scene shows it
 * from its enter, hides it in its exit and hands it its events. */
typedef struct {
    SettingsStatusLook looks[2]; /* USB connected, USB not connected */
    uint32_t charge_event;       /* custom events the view posts itself */
    uint32_t usb_event;
} SettingsChargeWaitLook;

typedef struct {
    SettingsApp* app;
    const SettingsChargeWaitLook* look;
    Power* power;
    Updater* updater;
    SettingsStatusPair status;
    RovaPubSubSubscription* power_event_subscription;
} SettingsChargeWait;

void settings_charge_wait_show(SettingsApp* app, SettingsChargeWait* wait, const SettingsChargeWaitLook* look,
                               Power* power, Updater* updater);
void settings_charge_wait_hide(SettingsChargeWait* wait);
/* A charge change that lifts the allowance goes back to the previous scene;
 * a cable change swaps the look. True when the event was one of the view's. */
bool settings_charge_wait_event(SettingsChargeWait* wait, const SceneManagerEvent* event);

typedef struct {
    Submenu* menus[2]; /* front, back */
} SettingsMenuPair;

typedef struct {
    const char* text;
    uint32_t index;
    const char* auxiliary_text; /* NULL: none */
} SettingsMenuItem;

/* Items on both menus, scrollbars on; the front items (or, with
 * callback_on_back, the back items) call back with their index. */
void settings_menu_pair_alloc(SettingsApp* app, SettingsMenuPair* pair, const SettingsMenuItem* items, size_t count,
                              SubmenuItemCallback callback, void* context, bool callback_on_back);
void settings_menu_pair_select(SettingsApp* app, SettingsMenuPair* pair, uint32_t index);
void settings_menu_pair_free(SettingsApp* app, SettingsMenuPair* pair);

typedef struct {
    Dialog* dialogs[2]; /* front, back */
} SettingsDialogPair;

typedef struct {
    const char* front_icon; /* NULL: none */
    const char* front_text;
    const char* back_text;
    const char* back_sub_text; /* NULL: none */
    const char* options[2];
    Color front_colors[2]; /* the front options' focused colours */
    int selected;          /* -1: none chosen (option 0 has the focus) */
} SettingsDialogLook;

void settings_dialog_pair_alloc(SettingsApp* app, SettingsDialogPair* pair, const SettingsDialogLook* look,
                                DialogCallback callback, void* context);
void settings_dialog_pair_free(SettingsApp* app, SettingsDialogPair* pair);

typedef struct {
    Label* labels[2]; /* front, back */
} SettingsTextPair;

/* A text page on both displays: a label with the inline colour marks in
 * each window (font NULL: the theme's), the windows' scrollbars on. */
void settings_text_pair_alloc(SettingsApp* app, SettingsTextPair* pair, const char* front_font, const char* back_font);
void settings_text_pair_set(SettingsApp* app, SettingsTextPair* pair, const char* text);
/* Also switches the windows' scrollbars off. */
void settings_text_pair_free(SettingsApp* app, SettingsTextPair* pair);

/* Under the GUI lock: a content-sized label in the font and colour. */
Label* settings_label_alloc(Widget* parent, const char* font, Color color, const char* text);

#ifdef __cplusplus
}
#endif
