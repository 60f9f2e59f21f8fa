// Requests against the running app and each other: who may draw at which
// priority, deferred draws and their answers, the loader taking the screen
// back, and the screen's keys and mirror card.
#include "canvas_test_support.h"

namespace {

using namespace canvas_test;

// Cases start with the loader at priority 0 and nothing shown, because TearDown of the base class
// puts both back. A case may therefore raise the priority without undoing it.
class CanvasArbitrationTest : public CanvasTest {};

TEST_F(CanvasArbitrationTest, DrawMustMatchTheRunningAppsPriority) {
    EXPECT_EQ(draw("a", 0, {rectangle("r")}), CanvasResultOk);
    EXPECT_TRUE(screen().open);
    EXPECT_EQ(low_power().locks, 1);
    ASSERT_EQ(canvas_delete_elements(canvas(), "a", nullptr), CanvasResultOk);
    EXPECT_FALSE(screen().open);
    EXPECT_EQ(low_power().locks, 0);

    // The field is set without an event, so the service has to ask for it with
    // loader_get_priority. The later request of "b" at 9 is below both this 10 and the shown "a".
    loader().priority = 10;
    EXPECT_EQ(draw("a", 10, {rectangle("r")}), CanvasResultOk);
    // Below the app: deferred, and refused when nothing changes in 1500 ms.
    const uint32_t start = rova_get_tick();
    Pending low;
    canvas_show_elements_async(canvas(), "b", 9, {rectangle("s")}, Pending::done, &low);
    ASSERT_TRUE(low.wait());
    EXPECT_GE(rova_get_tick() - start, 1500u);
    EXPECT_EQ(low.result(), CanvasResultLowPriority);
    EXPECT_TRUE(low.on_canvas_thread());
    EXPECT_EQ(shown_count(), 1u);
}

TEST_F(CanvasArbitrationTest, AnotherAppMustOutrankTheShownOne) {
    // One element on each display, so that the count of 2 below proves an update of a1 alone
    // leaves a2 in place.
    ASSERT_EQ(draw("a", 50, {rectangle("a1"), rectangle("a2", GuiDisplayIdBack)}), CanvasResultOk);
    // The same app updates its own elements at its own priority.
    EXPECT_EQ(draw("a", 50, {rectangle("a1", GuiDisplayIdFront, 10)}), CanvasResultOk);
    EXPECT_EQ(shown_count(), 2u);

    Pending equal;
    canvas_show_elements_async(canvas(), "b", 50, {rectangle("b1")}, Pending::done, &equal);
    // A newer refused request displaces the waiting one, which is told at once.
    Pending also_equal;
    // Left alone, the first request would be answered after 1500 ms. An answer in under 1000 ms
    // can therefore come from the displacement, not from the deadline.
    const uint32_t start = rova_get_tick();
    canvas_show_elements_async(canvas(), "b", 50, {rectangle("b2")}, Pending::done, &also_equal);
    ASSERT_TRUE(equal.wait());
    EXPECT_LT(rova_get_tick() - start, 1000u);
    EXPECT_EQ(equal.result(), CanvasResultLowPriority);
    EXPECT_EQ(also_equal.calls(), 0u);

    // Higher: every element of "a" goes.
    EXPECT_EQ(draw("b", 51, {rectangle("b3")}), CanvasResultOk);
    EXPECT_EQ(shown_count(), 1u);
    const char* gone[] = {"a1", nullptr};
    EXPECT_EQ(canvas_delete_elements(canvas(), "b", gone), CanvasResultNonexistentElementId);
    // The waiting request belongs to the app that now holds the screen, yet its 50 is below the
    // shown 51, so it is refused too. The wait also keeps this stack object alive until its
    // callback has run.
    ASSERT_TRUE(also_equal.wait());
    EXPECT_EQ(also_equal.result(), CanvasResultLowPriority);
}

TEST_F(CanvasArbitrationTest, DeferredDrawRunsWhenTheAppsPriorityDrops) {
    loader().priority = 20;
    Pending waiting;
    canvas_show_elements_async(canvas(), "a", 10, {rectangle("r"), text("t", "hi")}, Pending::done, &waiting);
    rova_delay_ms(100);
    EXPECT_EQ(waiting.calls(), 0u);
    EXPECT_FALSE(screen().open);

    set_loader_priority(5);
    ASSERT_TRUE(waiting.wait());
    EXPECT_EQ(waiting.result(), CanvasResultOk);
    EXPECT_EQ(shown_count(), 2u);
}

TEST_F(CanvasArbitrationTest, HigherLoaderPriorityTakesTheScreenBack) {
    ASSERT_EQ(draw("a", 10, {rectangle("r"), rectangle("s", GuiDisplayIdBack)}), CanvasResultOk);
    set_loader_priority(10); // not above: stays
    rova_delay_ms(100);
    EXPECT_EQ(shown_count(), 2u);
    // The comparison is strict: 10 against a shown 10 changed nothing, 11 closes both displays.
    set_loader_priority(11);
    EXPECT_TRUE(wait_for([&] { return !screen().open; }));
    // The lock goes after the screen has closed.
    EXPECT_TRUE(wait_for([&] { return low_power().locks == 0; })) << low_power().locks;
}

TEST_F(CanvasArbitrationTest, ShortBackOrASwitchKeyClearsTheScreen) {
    struct Case {
        InputKey key;
        InputType type;
        bool clears;
    };
    const Case cases[] = {
        {InputKeyBack, InputTypeLong, false}, {InputKeyOk, InputTypeShort, false}, {InputKeyBack, InputTypeShort, true},
        {InputKeyApps, InputTypeShort, true}, {InputKeyOff, InputTypeShort, true},
    };
    // The draw at the top of each turn works in both situations: it reopens a cleared screen, and
    // updates r where the last key left it shown.
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.type));
        ASSERT_EQ(draw("a", 0, {rectangle("r")}), CanvasResultOk);
        key(c.key, c.type);
        if(c.clears) {
            EXPECT_TRUE(wait_for([&] { return !screen().open; }));
        } else {
            // A key that must do nothing gives no sign to wait for, so the case allows it 100 ms
            // to take effect.
            rova_delay_ms(100);
            EXPECT_TRUE(screen().open);
        }
    }
}

TEST_F(CanvasArbitrationTest, RunningAppSeesNoKeyWhileSomethingIsShown) {
    std::atomic<int> seen{0};
    auto count = [](const InputEvent*, void* context) {
        ++*static_cast<std::atomic<int>*>(context);
        return true;
    };
    gui_lock(gui());
    gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdMain), count, &seen);
    gui_unlock(gui());

    ASSERT_EQ(draw("a", 0, {rectangle("r")}), CanvasResultOk);
    key(InputKeyOk, InputTypeShort);
    key(InputKeyBack, InputTypeShort);
    EXPECT_TRUE(wait_for([&] { return !screen().open; }));
    key(InputKeyOk, InputTypeShort);
    // Three keys were sent and one may be counted: OK and the closing Back belong to the canvas,
    // the OK after closing reaches the app's layer.
    EXPECT_TRUE(wait_for([&] { return seen == 1; }));

    gui_lock(gui());
    // The callback holds the address of seen, a local, so it has to be off the layer before the
    // case ends.
    gui_layer_remove_input_callback(gui_get_layer(gui(), GuiLayerIdMain), count);
    gui_unlock(gui());
}

TEST_F(CanvasArbitrationTest, MirrorCardShowsOnlyWithoutBackElements) {
    ASSERT_EQ(draw("a", 0, {rectangle("f")}), CanvasResultOk);
    EXPECT_TRUE(screen().mirror_shown);
    ASSERT_EQ(draw("a", 0, {rectangle("b", GuiDisplayIdBack)}), CanvasResultOk);
    EXPECT_FALSE(screen().mirror_shown);
    const char* back[] = {"b", nullptr};
    ASSERT_EQ(canvas_delete_elements(canvas(), "a", back), CanvasResultOk);
    EXPECT_TRUE(screen().mirror_shown);
}

TEST_F(CanvasArbitrationTest, SynchronousDrawAndAppIdQuery) {
    RovaString* app = rova_string_alloc();
    loader().priority = 5;
    // These go through the blocking call instead of draw(). Against an app at 5, priority 4 is
    // refused and 5 is enough.
    EXPECT_EQ(canvas_show_elements(canvas(), "a", 4, {rectangle("r")}), CanvasResultLowPriority);
    EXPECT_EQ(canvas_show_elements(canvas(), "a", 5, {rectangle("r")}), CanvasResultOk);
    EXPECT_EQ(canvas_get_app_id(canvas(), app), CanvasResultOk);
    EXPECT_STREQ(rova_string_get_cstr(app), "a");
    rova_string_free(app);
}

} // namespace
