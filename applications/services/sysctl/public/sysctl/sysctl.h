/*
 * System control: four system-wide switches that other services read at
 * run time (command line over Wi-Fi, the web server's access log level, the
 * debug mode mirrored into the NVM Debug flag, the GUI's debug overlay),
 * kept in "/ext/apps_data/sysctl/settings.json".
 *
 * No thread of its own: the start-up hook loads the switches, and the
 * getters and setters below serve any thread (not interrupts). A call made
 * before the hook has loaded the switches waits for it. Getters take the
 * one mutex briefly; setters hold it across the file write, so a getter may
 * wait for a save.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool cli_wifi_enabled;
    int websrv_accesslog_level; /* 0..3 */
    bool debug_enabled;
    int ui_debug_mode; /* 0 off, 1 main layer, 2 all layers */
} SysctlSettingsV1;
typedef SysctlSettingsV1 SysctlSettings;

bool sysctl_get_cli_wifi_enabled(void);
void sysctl_set_cli_wifi_enabled(bool enabled);

int sysctl_get_websrv_accesslog_level(void);
/* A level outside 0..3 is a programming error. */
void sysctl_set_websrv_accesslog_level(int level);

/* Read by the GUI when it starts: a change applies after a restart. */
int sysctl_get_ui_debug_mode(void);
/* A mode outside 0..2 is a programming error. */
void sysctl_set_ui_debug_mode(int mode);

bool sysctl_get_debug_enabled(void);
/* Also sets or clears the NVM Debug flag, before saving. */
void sysctl_set_debug_enabled(bool enabled);

/* The start-up hook: loads the switches (defaults for what is missing or
 * invalid, the file repaired) and makes the NVM Debug flag follow
 * debug_enabled. Waits for storage. */
void sysctl_on_system_start(void);

#ifdef __cplusplus
}
#endif
