/* The apps menu ("AppsMenu", app id "apps_menu"): the switch's apps position
 * opens it. It lists the clock and, while JS apps are enabled, the installed
 * JS apps, starts the one picked and remembers it: the next time the switch
 * comes to the apps position that app starts again at once. An app goes
 * back to the list with apps_menu_start(AppsMenuModeShowMenu). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_MENU_APP_ID "apps_menu"

typedef enum {
    AppsMenuModeResume = 0,   /* relaunch the remembered app, if any */
    AppsMenuModeShowMenu = 1, /* forget it and show the list */
} AppsMenuMode;

/* App entry, on the loader's app thread ("reset" selects ShowMenu); always
 * returns 0. */
int32_t apps_menu_app(void* args);

/* Asks the desktop to replace the running app by the apps menu in `mode`
 * (another value stops the system). False when the desktop's request queue
 * is full. Any thread; does not wait for the start. */
bool apps_menu_start(AppsMenuMode mode);

/* Requests `app_id`: a built-in app directly (with "-s" when `is_skip_menu`),
 * any other id through the JS app launcher, which needs JS apps enabled
 * (false without a request otherwise). False also when the desktop's queue
 * is full. Any thread; blocks on storage for the enabled test. */
bool apps_menu_start_application(const char* app_id, bool is_skip_menu);

/* Whether the apps menu's "/data/js_apps_enabled" is a file. Any thread;
 * blocks on storage. */
bool apps_menu_is_js_apps_enabled(void);

#ifdef __cplusplus
}
#endif
