// Objects and classes of the LVGL stand-in: construction and deletion
// order, events, flags, states and the tree.

#include <string>
#include <vector>

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Checks the order in which objects are built, notified and deleted, and how the tree, flags and
// states behave. Two small classes, one derived from the other, and a theme callback append a line
// to this shared log whenever they are called. Tests compare the log with an expected sequence, so
// they clear it after their setup steps, which may log lines of their own. Tests that don't need
// the order work on plain objects and count calls or read the objects back.
std::vector<std::string> g_log;

// Logs the opacity it sees as proof of order: 77 can only come from the theme's style, so the
// theme must have run before this constructor.
void base_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Theme styles are already there when constructors run.
    g_log.push_back("base_ctor bg_opa=" + std::to_string(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN)));
}
void base_dtor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("base_dtor");
}
void derived_ctor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("derived_ctor");
}
void derived_dtor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("derived_dtor");
}
// The event handler needs the address of the class and the class needs the handler, so the class
// is declared ahead. A const object can be declared without its value only with `extern`.
extern const lv_obj_class_t derived_class;
void derived_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_CREATE) g_log.push_back("class CREATE");
    // Passes the event on to the handlers above this class. The argument has to be the handler's
    // own class, because the search starts at its base; base_class has no handler, so
    // lv_obj_class's is next.
    lv_obj_event_base(&derived_class, e);
}

// `obj` must stay the first member: LVGL hands out an lv_obj_t pointer, and the test casts it to
// Derived.
struct Derived {
    lv_obj_t obj;
    int value;
};

const lv_obj_class_t base_class = {&lv_obj_class,    base_ctor, base_dtor, nullptr, nullptr, "base", 0, 0, 0, 0,
                                   sizeof(lv_obj_t), 0};
extern const lv_obj_class_t derived_class;
// The instance size is what makes LVGL allocate room for `value` behind the object part.
const lv_obj_class_t derived_class = {
    &base_class, derived_ctor, derived_dtor, derived_event, nullptr, "derived", 0, 0, 0, 0, sizeof(Derived), 0};

// Global because objects keep a pointer to the style, not a copy, and those on the screen live on
// until TearDown.
lv_style_t g_theme_style;
void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    g_log.push_back("theme");
    lv_obj_add_style(obj, &g_theme_style, 0);
}

class ObjectTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        display = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        // The log is global, so lines from an earlier test would otherwise still be in it.
        g_log.clear();
    }
    void TearDown() override {
        // The display and its objects are deleted while LVGL is still running.
        display.reset();
        LvglTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
};

TEST_F(ObjectTest, ThemeRunsBeforeConstructorsAndCreateEventsAfter) {
    lv_style_init(&g_theme_style);
    lv_style_set_bg_opa(&g_theme_style, 77);
    lv_theme_t theme{};
    theme.apply_cb = theme_apply;
    g_log.clear();
    lv_display_set_theme(display->disp, &theme);
    // The display's own empty screen takes the theme; its layers do not count as screens.
    EXPECT_EQ(g_log, std::vector<std::string>{"theme"});
    g_log.clear();
    lv_display_add_event_cb(
        display->disp,
        [](lv_event_t* e) {
            auto* o = static_cast<lv_obj_t*>(lv_event_get_param(e));
            g_log.push_back(std::string("display CREATE ") + lv_obj_get_class(o)->name);
        },
        LV_EVENT_CREATE, nullptr);

    // A custom class takes two calls: the first allocates the object and links it to its parent,
    // the second applies the theme, runs the constructors from base to derived and sends the
    // create events.
    lv_obj_t* obj = lv_obj_class_create_obj(&derived_class, display->screen());
    lv_obj_class_init_obj(obj);

    std::vector<std::string> expected = {"theme", "base_ctor bg_opa=77", "derived_ctor", "class CREATE",
                                         "display CREATE derived"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(0, reinterpret_cast<Derived*>(obj)->value) << "instances are zero-filled";
    // The theme is a local variable, so the display must let go of it before this function
    // returns.
    lv_display_set_theme(display->disp, nullptr);
    lv_style_reset(&g_theme_style);
}

TEST_F(ObjectTest, DeletingASubtreeRunsDeleteEventsAndDerivedFirstDestructors) {
    lv_obj_t* parent = lv_obj_class_create_obj(&derived_class, display->screen());
    lv_obj_class_init_obj(parent);
    lv_obj_t* child = lv_obj_class_create_obj(&derived_class, parent);
    lv_obj_class_init_obj(child);
    auto on_delete = [](lv_event_t* e) {
        g_log.push_back("DELETE " + std::string(static_cast<const char*>(lv_event_get_user_data(e))));
    };
    // The cast drops const only because user data is a plain void pointer; the callback just reads
    // the string.
    lv_obj_add_event_cb(parent, on_delete, LV_EVENT_DELETE, (void*)"parent");
    lv_obj_add_event_cb(child, on_delete, LV_EVENT_DELETE, (void*)"child");
    int child_deleted = 0;
    lv_obj_add_event_cb(
        display->screen(), [](lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); },
        LV_EVENT_CHILD_DELETED, &child_deleted);
    // Building the two objects logged their constructors and create events.
    g_log.clear();

    lv_obj_delete(parent);

    // Both delete events arrive before the first destructor, so a handler still sees the whole
    // subtree intact. Within each object the derived destructor runs before the base one.
    std::vector<std::string> expected = {"DELETE parent", "DELETE child", "derived_dtor",
                                         "base_dtor",     "derived_dtor", "base_dtor"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(0u, lv_obj_get_child_count(display->screen()));
    // The screen hears only of its direct child; the grandchild's deletion is not reported to it.
    EXPECT_EQ(1, child_deleted);
    // The pointer is dangling by now. The check looks for the address in the tree and does not
    // read through it.
    EXPECT_FALSE(lv_obj_is_valid(child));
}

TEST_F(ObjectTest, AnObjectDeletedByItsOwnEventStopsTheRemainingCallbacks) {
    lv_obj_t* obj = lv_obj_create(display->screen());
    int later = 0;
    lv_obj_add_event_cb(
        obj, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(
        obj, [](lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); }, LV_EVENT_VALUE_CHANGED, &later);
    // Callbacks run in the order they were added, so the first deletes the object before the
    // second has its turn. The invalid result tells the sender not to touch the object any more.
    EXPECT_EQ(LV_RESULT_INVALID, lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr));
    EXPECT_EQ(0, later);
    EXPECT_EQ(0u, lv_obj_get_child_count(display->screen()));
}

TEST_F(ObjectTest, EventFiltersUserDataAndRemovalDuringDelivery) {
    lv_obj_t* obj = lv_obj_create(display->screen());
    // Static so that the lambdas can use them without a capture, since only captureless lambdas
    // convert to lv_event_cb_t. They are set again below because statics keep their values if the
    // test is repeated in one process.
    static int all = 0, value = 0, removed_calls = 0;
    all = value = removed_calls = 0;
    lv_event_cb_t removed = [](lv_event_t*) { removed_calls++; };
    lv_obj_add_event_cb(
        obj, [](lv_event_t*) { all++; }, LV_EVENT_ALL, nullptr);
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t* e) {
            value += *static_cast<int*>(lv_event_get_param(e));
            // The callback to remove travels as user data. The second delivery finds it already
            // gone, which must do no harm.
            lv_obj_remove_event_cb(lv_event_get_current_target_obj(e),
                                   reinterpret_cast<lv_event_cb_t>(lv_event_get_user_data(e)));
        },
        LV_EVENT_VALUE_CHANGED, reinterpret_cast<void*>(removed));
    lv_obj_add_event_cb(obj, removed, LV_EVENT_VALUE_CHANGED, nullptr);
    int param = 5;
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, &param);
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, &param);
    lv_obj_send_event(obj, LV_EVENT_READY, nullptr);
    // Three events reach the unfiltered callback. READY doesn't pass the VALUE_CHANGED filter, so
    // the value is 5 + 5.
    EXPECT_EQ(3, all);
    EXPECT_EQ(10, value);
    EXPECT_EQ(0, removed_calls) << "removed by an earlier callback of the same delivery";
}

TEST_F(ObjectTest, TreeOrderFlagsStatesAndUserData) {
    lv_obj_t* scr = display->screen();
    lv_obj_t* a = lv_obj_create(scr);
    lv_obj_t* b = lv_obj_create(scr);
    lv_obj_t* c = lv_obj_create(scr);
    // The order goes from a, b, c to b, c, a, and after the move to the background to c, b, a. The
    // last child is drawn on top, and index -1 counts from the end.
    lv_obj_move_foreground(a);
    EXPECT_EQ(b, lv_obj_get_child(scr, 0));
    EXPECT_EQ(a, lv_obj_get_child(scr, -1));
    lv_obj_move_background(c);
    EXPECT_EQ(0, lv_obj_get_index(c));
    lv_obj_move_foreground(scr); // no parent: logged, nothing moves
    EXPECT_EQ(3u, lv_obj_get_child_count(scr));

    EXPECT_TRUE(lv_obj_has_flag(a, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_remove_flag(a, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
    EXPECT_FALSE(lv_obj_has_flag(a, LV_OBJ_FLAG_SCROLLABLE));
    // has_flag needs all the given bits; has_flag_any is content with HIDDEN, though CHECKABLE was
    // not set.
    EXPECT_TRUE(lv_obj_has_flag(a, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    EXPECT_TRUE(lv_obj_has_flag_any(a, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_CHECKABLE));

    lv_obj_add_state(a, LV_STATE_FOCUSED | LV_STATE_EDITED);
    lv_obj_remove_state(a, LV_STATE_EDITED);
    EXPECT_EQ(LV_STATE_FOCUSED, lv_obj_get_state(a));

    int data = 0;
    lv_obj_set_user_data(a, &data);
    EXPECT_EQ(&data, lv_obj_get_user_data(a));
    // True through inheritance: the label's class descends from lv_obj_class. This label is also
    // the child looked up below.
    EXPECT_TRUE(lv_obj_has_class(lv_label_create(a), &lv_obj_class));
    EXPECT_EQ(display->disp, lv_obj_get_display(a));
    EXPECT_EQ(scr, lv_obj_get_screen(lv_obj_get_child(a, 0)));
}

TEST_F(ObjectTest, DisplaysHaveTheirScreenAndThreeLayers) {
    lv_display_t* d = display->disp;
    lv_obj_t* layers[] = {lv_display_get_layer_bottom(d), lv_display_get_screen_active(d), lv_display_get_layer_top(d),
                          lv_display_get_layer_sys(d)};
    for(lv_obj_t* l : layers) {
        ASSERT_NE(nullptr, l);
        EXPECT_EQ(nullptr, lv_obj_get_parent(l));
        // Sizes are only settled by a layout pass, so it is run before they are read.
        lv_obj_update_layout(l);
        EXPECT_EQ(72, lv_obj_get_width(l));
        EXPECT_EQ(16, lv_obj_get_height(l));
    }
    // A clickable top layer covers the whole display and would take the presses meant for the
    // screen below.
    EXPECT_FALSE(lv_obj_has_flag(lv_display_get_layer_top(d), LV_OBJ_FLAG_CLICKABLE));
}

} // namespace
