/*
 * The update screens: while an update session downloads or prepares a
 * bundle, both displays show its progress on the System layer (a download
 * screen that Back cancels, a "Preparing update" screen, a failure screen
 * that closes by itself), above whatever app runs, and no app gets a key.
 * They follow the updater's update state only and never act on the
 * installation but to abort a download.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The start-up hook: watches the update sessions; a thread "UpdateUi" shows
 * the screens of a session from its first download, verification or
 * unpack on. */
void update_ui_startup(void);

#ifdef __cplusplus
}
#endif
