// Moves between scenes: which handlers run, in which order, and what the
// stack holds afterwards.
#include "gui/scene_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three scenes share handler templates that log each enter, exit and event in App::calls, so a
// test states a move as the exact list of handler runs. SetUp allocates a manager over the scene
// table with the App as its context, and the handlers get that context back. push() builds the
// starting stack and clears the log, so expectations cover what happens after it. A scene's id is
// both its index in the table and, counted from 'A', its letter in the log.
enum : uint32_t { A, B, C, SceneCount };

struct App {
    std::vector<std::string> calls;
    // The answer that on_event gives for every scene; a test flips it between calls to play a
    // scene that handles the event or declines it.
    bool consume = false;
    // Null once a test has freed the manager itself, which makes TearDown skip it.
    SceneManager* manager = nullptr;
};

template <uint32_t id> void on_enter(void* context) {
    static_cast<App*>(context)->calls.push_back("enter " + std::string(1, char('A' + id)));
}

template <uint32_t id> void on_exit(void* context) {
    static_cast<App*>(context)->calls.push_back("exit " + std::string(1, char('A' + id)));
}

// Logs "B back" for a back event and "C custom 42" for custom code 42; the code is added for
// custom events alone.
template <uint32_t id> bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<App*>(context);
    app->calls.push_back(std::string(1, char('A' + id)) +
                         (event->type == SceneManagerEventTypeBack ? " back" : " custom ") +
                         (event->type == SceneManagerEventTypeCustom ? std::to_string(event->event) : ""));
    return app->consume;
}

// The order must follow the enum, as ids index this table. The last number is the size in bytes of
// the scene's data: none for A, 16 for B, 4 for C.
constexpr Scene scenes[SceneCount] = {
    {on_enter<A>, on_exit<A>, on_event<A>, 0},
    {on_enter<B>, on_exit<B>, on_event<B>, 16},
    {on_enter<C>, on_exit<C>, on_event<C>, 4},
};

class SceneManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.manager = scene_manager_alloc(scenes, SceneCount, &app);
    }
    void TearDown() override {
        // Freeing runs the current scene's exit handler, which still writes to app.calls, so app
        // must be alive here.
        if(app.manager) scene_manager_free(app.manager);
    }
    // The stack as seen through the public calls, top first.
    void push(std::initializer_list<uint32_t> ids) {
        std::vector<uint32_t> list(ids);
        scene_manager_next_scenes(app.manager, list.data(), list.size());
        // Drops the entries of the set-up itself, such as the enter of the last id. The ids go on
        // top of whatever the stack already holds.
        app.calls.clear();
    }
    using Calls = std::vector<std::string>;
    App app;
};

// Without a current scene, each of these calls returns false instead of stopping the process, and
// no handler runs.
TEST_F(SceneManagerTest, FreshManagerHasNoSceneAndIgnoresEvents) {
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), SCENE_MANAGER_NO_SCENE);
    EXPECT_FALSE(scene_manager_handle_back_event(app.manager));
    EXPECT_FALSE(scene_manager_handle_custom_event(app.manager, 7));
    EXPECT_FALSE(scene_manager_previous_scene(app.manager));
    EXPECT_FALSE(scene_manager_replace_current_scene(app.manager, B));
    EXPECT_FALSE(scene_manager_has_previous_scene(app.manager, A));
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(app.manager, A));
    EXPECT_TRUE(app.calls.empty());
}

TEST_F(SceneManagerTest, NextScenesEntersOnlyTheLastAndPreviousWalksBack) {
    push({A});
    const uint32_t ids[] = {A, B, C};
    scene_manager_next_scenes(app.manager, ids, 3);
    // B is put on the stack without being entered; its enter handler runs first when C is left.
    EXPECT_EQ(app.calls, (Calls{"exit A", "enter C"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), C);

    app.calls.clear();
    EXPECT_TRUE(scene_manager_previous_scene(app.manager));
    EXPECT_EQ(app.calls, (Calls{"exit C", "enter B"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), B);
}

TEST_F(SceneManagerTest, BackGoesToTheSceneFirstAndPopsOnlyWhenNotConsumed) {
    push({A, B});
    app.consume = true;
    EXPECT_TRUE(scene_manager_handle_back_event(app.manager));
    EXPECT_EQ(app.calls, (Calls{"B back"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), B);

    app.consume = false;
    app.calls.clear();
    EXPECT_TRUE(scene_manager_handle_back_event(app.manager));
    EXPECT_EQ(app.calls, (Calls{"B back", "exit B", "enter A"}));

    // Leaving the last scene enters nothing and tells the app to end.
    app.calls.clear();
    // False here does not mean that nothing happened: A was exited and the stack is now empty.
    EXPECT_FALSE(scene_manager_handle_back_event(app.manager));
    EXPECT_EQ(app.calls, (Calls{"A back", "exit A"}));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), SCENE_MANAGER_NO_SCENE);
}

TEST_F(SceneManagerTest, CustomEventReachesTheCurrentSceneWithItsCode) {
    push({A, C});
    app.consume = true;
    EXPECT_TRUE(scene_manager_handle_custom_event(app.manager, 42));
    app.consume = false;
    EXPECT_FALSE(scene_manager_handle_custom_event(app.manager, 3));
    EXPECT_EQ(app.calls, (Calls{"C custom 42", "C custom 3"}));
}

TEST_F(SceneManagerTest, SearchSwitchFindsTheNearestEntryBelowTheTop) {
    // A lies on the stack twice, so the result tells which one was found. Taking the nearest pops
    // C alone.
    push({A, B, A, C});
    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(app.manager, A));
    EXPECT_EQ(app.calls, (Calls{"exit C", "enter A"}));
    // Stack is now {A, B, A}: the top does not count as previous.
    EXPECT_FALSE(scene_manager_has_previous_scene(app.manager, C));
    // This is the A at the bottom; the one on top is the current scene.
    EXPECT_TRUE(scene_manager_has_previous_scene(app.manager, A));
    EXPECT_TRUE(scene_manager_has_previous_scene(app.manager, B));

    app.calls.clear();
    // Walking back through B and then A proves that {A, B, A} was left. Had the search gone to the
    // bottom A, the first call would return false.
    EXPECT_TRUE(scene_manager_previous_scene(app.manager));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), B);
    EXPECT_TRUE(scene_manager_previous_scene(app.manager));
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), A);
    EXPECT_FALSE(scene_manager_previous_scene(app.manager));

    // Not found, or only the top matches: nothing moves.
    push({B});
    // The failed step back above emptied the stack, so it holds B alone: B is the top and does not
    // count, and C is not on it.
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(app.manager, B));
    EXPECT_FALSE(scene_manager_search_and_switch_to_previous_scene(app.manager, C));
    EXPECT_TRUE(app.calls.empty());
    EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), B);
}

TEST_F(SceneManagerTest, ReplaceSwapsOnlyTheTop) {
    push({A, B});
    EXPECT_TRUE(scene_manager_replace_current_scene(app.manager, C));
    EXPECT_EQ(app.calls, (Calls{"exit B", "enter C"}));
    app.calls.clear();
    // Going straight back to A shows that C took B's place instead of being put on top of it.
    EXPECT_TRUE(scene_manager_previous_scene(app.manager));
    EXPECT_EQ(app.calls, (Calls{"exit C", "enter A"}));
}

TEST_F(SceneManagerTest, SceneDataIsZeroedKeptAcrossVisitsAndOnlyForTheCurrentScene) {
    push({B});
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(app.manager, B));
    ASSERT_NE(data, nullptr);
    for(int i = 0; i < 16; i++)
        EXPECT_EQ(data[i], 0) << i;
    // Marks the buffer. B stays on the stack under A, and the mark must still be there when B is
    // current again.
    data[3] = 0x5A;

    scene_manager_next_scene(app.manager, A);
    // A is current but declares a size of 0, so the answer is null and not a stop.
    EXPECT_EQ(scene_manager_get_scene_data(app.manager, A), nullptr);
    scene_manager_previous_scene(app.manager);
    EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(app.manager, B))[3], 0x5A);
    // B is current at this point; asking for the data of another scene stops the process.
    EXPECT_DEATH(scene_manager_get_scene_data(app.manager, C), "");
}

TEST_F(SceneManagerTest, FreeExitsTheCurrentSceneOnce) {
    push({A, C});
    scene_manager_free(app.manager);
    // Keeps TearDown from freeing the manager a second time.
    app.manager = nullptr;
    EXPECT_EQ(app.calls, (Calls{"exit C"}));
}

TEST_F(SceneManagerTest, WrongUseStopsTheSystem) {
    push({A});
    // The first id is valid and the second is one past the last scene, so a valid start does not
    // save a list with a bad id in it.
    const uint32_t bad[] = {B, SceneCount};
    EXPECT_DEATH(scene_manager_next_scenes(app.manager, bad, 2), "");
    // An empty list is refused as well. Each check dies in a child process of its own, so the
    // manager here still holds {A} for the next one.
    EXPECT_DEATH(scene_manager_next_scenes(app.manager, bad, 0), "");
    EXPECT_DEATH(scene_manager_next_scenes(app.manager, nullptr, 1), "");
    EXPECT_DEATH(scene_manager_replace_current_scene(app.manager, SceneCount), "");
    EXPECT_DEATH(scene_manager_has_previous_scene(app.manager, SceneCount), "");
    EXPECT_DEATH(scene_manager_search_and_switch_to_previous_scene(app.manager, SceneCount), "");
    EXPECT_DEATH(scene_manager_alloc(scenes, 0, &app), "");
    EXPECT_DEATH(scene_manager_alloc(nullptr, 1, &app), "");
    EXPECT_DEATH(scene_manager_get_current_scene_id(nullptr), "");
}

} // namespace
