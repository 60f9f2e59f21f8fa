// Scene stack of a multi-screen app. Every move exits the old current scene
// with the stack unchanged, then changes the stack, then enters the new top,
// so no handler ever sees a scene it is not about.
#include "gui/scene_manager.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "rova/rova.h"

// Runs an app's screens as a stack of ids, calling the handlers of the table row that the top id
// selects. The navigation functions check their ids first and then work through exit_current and
// enter_current. Events go through send_event to the top scene alone, and a Back it does not
// consume becomes a pop. Data blocks are indexed by scene id, not by stack position, so two stack
// entries of one id share a block.
struct SceneManager {
    const SceneArray* scenes;
    std::vector<std::unique_ptr<uint8_t[]>> scene_data;
    uint32_t scene_count;
    std::vector<uint32_t> scene_id_stack;
    void* context;
};

namespace {

void check_scene_id(const SceneManager* manager, uint32_t scene_id) {
    rova_check(scene_id < manager->scene_count);
}

// The stack must not be empty here, as back() on an empty vector is undefined; the callers make
// sure of it.
void enter_current(SceneManager* manager) {
    manager->scenes[manager->scene_id_stack.back()].enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    manager->scenes[manager->scene_id_stack.back()].exit_callback(manager->context);
}

bool send_event(SceneManager* manager, const SceneManagerEvent& event) {
    if(manager->scene_id_stack.empty()) return false;
    return manager->scenes[manager->scene_id_stack.back()].event_callback(&event, manager->context);
}

} // namespace

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    rova_check(scenes);
    rova_check(scene_count > 0);
    auto* manager = new SceneManager{scenes, {}, scene_count, {}, context};
    manager->scene_data.resize(scene_count);
    for(uint32_t id = 0; id < scene_count; id++) {
        const Scene& scene = scenes[id];
        rova_check(scene.enter_callback && scene.exit_callback && scene.event_callback);
        // make_unique zero-fills the block. It is allocated once and kept until the manager is
        // freed, so a scene entered again finds the data of its last visit.
        if(scene.data_size > 0) manager->scene_data[id] = std::make_unique<uint8_t[]>(scene.data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    rova_check(manager);
    // Just the top needs an exit: scenes below it were exited when covered, or were pushed without
    // being entered.
    if(!manager->scene_id_stack.empty()) exit_current(manager);
    delete manager;
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    rova_check(manager);
    return manager->scene_id_stack.empty() ? SCENE_MANAGER_NO_SCENE : manager->scene_id_stack.back();
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    rova_check(manager);
    // An exit handler still passes this check for its own scene, because the stack changes after
    // it returns.
    rova_check(!manager->scene_id_stack.empty() && manager->scene_id_stack.back() == scene_id);
    return manager->scene_data[scene_id].get();
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t count) {
    rova_check(manager);
    rova_check(scene_ids);
    rova_check(count > 0);
    // Refuse a bad id before anything moves, so a crash report shows the
    // scenes as they were.
    for(size_t i = 0; i < count; i++)
        check_scene_id(manager, scene_ids[i]);

    if(!manager->scene_id_stack.empty()) exit_current(manager);
    // A stack of [0] with ids 3 and 4 becomes [0, 3, 4]. Scene 3 gets its enter call once 4 is
    // popped.
    manager->scene_id_stack.insert(manager->scene_id_stack.end(), scene_ids, scene_ids + count);
    enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    rova_check(manager);
    if(manager->scene_id_stack.empty()) return false;
    exit_current(manager);
    manager->scene_id_stack.pop_back();
    // The last scene has been exited and removed by now, so false here does not mean that nothing
    // happened.
    if(manager->scene_id_stack.empty()) return false;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    rova_check(manager);
    return send_event(manager, {SceneManagerEventTypeCustom, custom_event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    rova_check(manager);
    // A handler that changes scene on Back must return true, or the pop below removes the scene it
    // has just entered.
    if(send_event(manager, {SceneManagerEventTypeBack, 0})) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    rova_check(manager);
    check_scene_id(manager, scene_id);
    const auto& stack = manager->scene_id_stack;
    if(stack.empty()) return false;
    // The search stops before the top entry: for id 2, [2, 5, 2] gives true and [5, 2] gives
    // false.
    return std::find(stack.begin(), stack.end() - 1, scene_id) != stack.end() - 1;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    rova_check(manager);
    check_scene_id(manager, scene_id);
    auto& stack = manager->scene_id_stack;
    if(stack.empty()) return false;
    // The nearest entry below the top wins; deeper duplicates stay.
    auto below_top = stack.rbegin() + 1;
    auto found = std::find(below_top, stack.rend(), scene_id);
    if(found == stack.rend()) return false;

    exit_current(manager);
    // base() of a reverse iterator points one past the found entry, so that entry survives as the
    // new top. Searching 2 in [1, 2, 3, 2, 4] leaves [1, 2, 3, 2].
    stack.erase(found.base(), stack.end());
    enter_current(manager);
    return true;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    rova_check(manager);
    check_scene_id(manager, scene_id);
    if(manager->scene_id_stack.empty()) return false;
    exit_current(manager);
    // Overwriting the top keeps the depth. The same id is allowed and gets an exit followed by an
    // enter.
    manager->scene_id_stack.back() = scene_id;
    enter_current(manager);
    return true;
}
