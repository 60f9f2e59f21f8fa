/*
 * What the settings menu shows for one settings application: the app's
 * entry, called with a descriptor instead of being started, fills it in.
 * A descriptor belongs to the thread that uses it.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    RovaString* front_title;
    RovaString* back_title;
    RovaString* menu_extra; /* shown beside the entry */
    RovaString* front_icon; /* image path */
    RovaString* back_icon;  /* image path */
    bool display_in_menu;
} SettingsAppDescriptor;

/* Five empty strings, listed in the menu. */
SettingsAppDescriptor* settings_app_descriptor_alloc(void);
/* Back to the state of a fresh descriptor. */
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);

#ifdef __cplusplus
}
#endif
