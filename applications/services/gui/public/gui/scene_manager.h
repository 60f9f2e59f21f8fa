/* Scenes of a multi-screen app: a constant table of scene handlers, a stack
 * of scene ids whose top is the current scene, and one data block per scene.
 * A manager is used by the one thread of its app and takes no lock; scene
 * handlers take the GUI lock themselves when they touch widgets. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFU

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /* the custom event code, 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

/* All three handlers are called when due, so none may be NULL. */
typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /* zero-filled block owned by the manager; 0 = none */
} Scene;

typedef Scene SceneArray;
typedef void SceneData;
typedef struct SceneManager SceneManager;

/* `scenes` is indexed by scene id 0 .. scene_count - 1 and must outlive the
 * manager. The stack starts empty: no scene is entered. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
/* Exits the current scene, if any, then frees every data block. */
void scene_manager_free(SceneManager* manager);

/* SCENE_MANAGER_NO_SCENE when the stack is empty. */
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
/* Only for the current scene; NULL for a scene without data. */
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/* Pushes every id in order and enters only the last one. */
void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t count);
/* False when there was no scene or none remains after the pop. */
bool scene_manager_previous_scene(SceneManager* manager);

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);
/* The current scene has the first word; an unconsumed Back pops it. False
 * tells the app its last scene was left. */
bool scene_manager_handle_back_event(SceneManager* manager);

/* Whether the id is on the stack below the current scene. */
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
/* Returns to the highest entry of the id below the top, dropping what lies
 * above it; false when there is none. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
/* False on an empty stack. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
