// The scene handlers of the timer app, one group per file; the table that
// puts them in order is in vexa_scenes.cpp. App thread.
#pragma once

#include "vexa_app_internal.h"

// Each scene: enter, exit, event, and the size of its data block (kept by
// the scene manager for the app's lifetime).
#define VEXA_SCENE_HANDLERS(name)                                                                                      \
    void vexa_scene_##name##_enter(void* context);                                                                     \
    void vexa_scene_##name##_exit(void* context);                                                                      \
    bool vexa_scene_##name##_event(const SceneManagerEvent* event, void* context);                                     \
    size_t vexa_scene_##name##_data_size(void);
// vexa_scene_start.cpp
VEXA_SCENE_HANDLERS(start)
// vexa_scene_timer.cpp
VEXA_SCENE_HANDLERS(timer)
VEXA_SCENE_HANDLERS(show_timer)
// vexa_scenes_interval.cpp
VEXA_SCENE_HANDLERS(overview)
VEXA_SCENE_HANDLERS(progress)
VEXA_SCENE_HANDLERS(next)
VEXA_SCENE_HANDLERS(ending)
VEXA_SCENE_HANDLERS(finish)
// vexa_scenes_setup.cpp
VEXA_SCENE_HANDLERS(setup)
VEXA_SCENE_HANDLERS(setup_timer)
VEXA_SCENE_HANDLERS(setup_theme)
VEXA_SCENE_HANDLERS(setup_smart_home)
#undef VEXA_SCENE_HANDLERS

// Helpers shared by the scenes.
inline VexaApp* vexa_app_of(void* context) {
    rova_check(context);
    return static_cast<VexaApp*>(context);
}

template <typename T> T* vexa_scene_data(VexaApp* app, VexaAppSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->scene_manager, id));
}

// The back display's timer card in place of the nav bar, without its header
// and footer (the timer scene shows them).
void vexa_show_timer_card(VexaApp* app);

// Back to Start, or the app ends when it was opened without it (by the
// timer service): the user left it.
void vexa_return_to_start_or_exit(VexaApp* app);

// A scene's Main-layer key callback ("Gui" thread, lock held): the Short
// presses of the keys it maps turn into custom events, posted without
// waiting (the app thread may be waiting for the GUI lock).
struct VexaKeyMap {
    uint32_t up, down, ok, start; // 0: not taken
};
bool vexa_post_mapped_key(VexaApp* app, const InputEvent* event, const VexaKeyMap& map);
