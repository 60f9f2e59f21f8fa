// The system app's object and scenes, shared by its files.
#pragma once

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"

#include "power_api/power_api.h"
#include "updater/updater.h"

// Each id is an index into system_settings_scenes, so the numbering has to follow the table's
// order. SystemSceneCount stays last: it sizes the table, here 11 entries for ids 0 to 10.
enum SystemSceneId : uint32_t {
    SystemSceneMain = 0,
    SystemScenePowerMenu = 1,
    SystemSceneShutDownConfirm = 2,
    SystemSceneUnplugUsb = 3,
    SystemSceneRestartConfirm = 4,
    SystemSceneRestart = 5,
    SystemScenePowerInfo = 6,
    SystemSceneDebug = 7,
    SystemSceneFactoryResetConfirm = 8,
    SystemSceneFactoryReset = 9,
    SystemSceneLowBattery = 10,
    SystemSceneCount = 11,
};

struct SystemSettings {
    SettingsApp shell;
    // Borrowed from the record store: the entry opens and closes it.
    Power* power;
    Updater* updater;
};

extern const Scene system_settings_scenes[SystemSceneCount];
