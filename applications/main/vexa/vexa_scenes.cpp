// The timer app's scene table, indexed by VexaAppSceneId.
#include "vexa_scenes_internal.h"

#define VEXA_SCENE(name)                                                                                               \
    { vexa_scene_##name##_enter, vexa_scene_##name##_exit, vexa_scene_##name##_event, vexa_scene_##name##_data_size() }

extern const Scene vexa_scenes[VexaAppSceneIdCount] = {
    VEXA_SCENE(start),            // Start
    VEXA_SCENE(overview),         // Overview
    VEXA_SCENE(timer),            // Timer
    VEXA_SCENE(next),             // Next
    VEXA_SCENE(progress),         // Progress
    VEXA_SCENE(ending),           // Ending
    VEXA_SCENE(finish),           // Finish
    VEXA_SCENE(setup),            // Setup
    VEXA_SCENE(setup_timer),      // SetupTimer
    VEXA_SCENE(setup_theme),      // SetupTheme
    VEXA_SCENE(setup_smart_home), // SetupSmartHome
    VEXA_SCENE(show_timer),       // ShowTimer
};
