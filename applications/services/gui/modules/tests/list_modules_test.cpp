// Submenus and value lists: rows, texts, states and keys.
#include "gui_modules/submenu.h"
#include "gui_modules/var_item_list.h"

#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using module_test::key;
using module_test::ModuleTest;
using module_test::text_of;

// Drives submenus and value lists with key events and reads the outcome back from their LVGL
// objects: focus, states and label texts. Callbacks report through two channels: submenu items
// append to this shared vector, which has to be cleared before a run that compares it whole, while
// value items count into a Changes passed as their context. Up moves towards later rows or larger
// values and Down towards earlier rows or smaller ones. Value lists add an edit mode, in which the
// same keys change the value instead of moving the focus.
std::vector<uint32_t> g_chosen;

// Records the number the caller gave the item when adding it, which need not be its row position.
void choose(uint32_t index, void*) {
    g_chosen.push_back(index);
}

class SubmenuTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        g_chosen.clear();
    }
    // The cast needs a MenuBase at the very start of Submenu; the group in it is what holds the
    // focus.
    lv_obj_t* focused(Submenu* submenu) {
        return lv_group_get_focused(reinterpret_cast<MenuBase*>(submenu)->group);
    }
    // Rows are direct children of the base in the order they were added, so i is a position and
    // not the caller's index.
    lv_obj_t* row(Submenu* submenu, int i) {
        return lv_obj_get_child(&submenu_get_base(submenu)->base, i);
    }
};

TEST_F(SubmenuTest, KeysMoveWithoutWrapAndChoose) {
    for(auto* display : displays()) {
        // SetUp clears the vector once per test, but the check below expects the choices of a
        // single display.
        g_chosen.clear();
        Submenu* submenu = submenu_alloc(root(*display));
        Widget* base = submenu_get_base(submenu);
        submenu_add_item(submenu, "First", nullptr, 10, choose, nullptr);
        submenu_add_item(submenu, "Second", "aux", 20, choose, nullptr);
        submenu_add_item(submenu, "Third", nullptr, 30, nullptr, nullptr);
        // Adding the first item is enough to focus it; no key has been sent yet.
        EXPECT_EQ(focused(submenu), row(submenu, 0));
        // cursor, primary, auxiliary
        EXPECT_EQ(text_of(lv_obj_get_child(row(submenu, 0), 0)), "▶");
        // The cursor label carries the focus state as well as the row, so it can be styled with
        // it.
        EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(row(submenu, 0), 0), LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(row(submenu, 0), 2), LV_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(text_of(lv_obj_get_child(row(submenu, 1), 2)), "aux");
        EXPECT_FALSE(lv_obj_has_flag(lv_obj_get_child(row(submenu, 1), 2), LV_OBJ_FLAG_HIDDEN));

        InputEvent down = key(InputKeyDown);
        EXPECT_TRUE(widget_input(base, &down)) << "Down on the first row is consumed";
        EXPECT_EQ(focused(submenu), row(submenu, 0));
        InputEvent up = key(InputKeyUp);
        EXPECT_TRUE(widget_input(base, &up));
        EXPECT_EQ(focused(submenu), row(submenu, 1));
        EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(row(submenu, 0), 0), LV_STATE_FOCUSED));
        // The focused row's text scrolls and an unfocused one is clipped, so the mode has to
        // change with the focus.
        EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(row(submenu, 1), 1)), LV_LABEL_LONG_SCROLL_CIRCULAR);
        EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(row(submenu, 0), 1)), LV_LABEL_LONG_CLIP);
        InputEvent ok = key(InputKeyOk);
        InputEvent start = key(InputKeyStart);
        EXPECT_TRUE(widget_input(base, &ok));
        // From row 1 the first Up reaches row 2, the last; the second has nowhere to go and must
        // not wrap to row 0.
        widget_input(base, &up);
        widget_input(base, &up);
        EXPECT_EQ(focused(submenu), row(submenu, 2)) << "Up on the last row stays";
        EXPECT_TRUE(widget_input(base, &start)) << "no callback, still consumed";
        // Ok was pressed on "Second", giving 20. Start on "Third" adds no 30, because that item
        // has no callback.
        EXPECT_EQ(g_chosen, std::vector<uint32_t>{20});

        // These input types are not consumed, even for a key that moves the focus above, so one
        // physical press cannot move it several times.
        for(InputType type : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat}) {
            InputEvent other = key(InputKeyUp, type);
            EXPECT_FALSE(widget_input(base, &other)) << type;
        }
        InputEvent back = key(InputKeyBack);
        EXPECT_FALSE(widget_input(base, &back));
        submenu_free(submenu);
    }
}

TEST_F(SubmenuTest, SelectsByTheCallersIndex) {
    Submenu* submenu = submenu_alloc(root(*back));
    submenu_add_item(submenu, "A", nullptr, 5, choose, nullptr);
    submenu_add_item(submenu, "B", nullptr, 7, choose, nullptr);
    // 7 is the index given to "B", not a position; only two rows exist.
    submenu_set_selected_item_index(submenu, 7);
    EXPECT_EQ(focused(submenu), row(submenu, 1));
    submenu_set_selected_item_index(submenu, 5);
    EXPECT_EQ(focused(submenu), row(submenu, 0));
    // No item has index 99, so the focus stays where the previous call put it.
    submenu_set_selected_item_index(submenu, 99);
    EXPECT_EQ(focused(submenu), row(submenu, 0));
}

// Serves as the callback context. The count tells how often a callback ran, which separates silent
// changes from reported ones.
struct Changes {
    int count = 0;
    VarItem* last = nullptr;
};

// The context must point at a Changes. Several items may share one, in which case the count is
// their sum and last tells which item reported most recently.
void changed(VarItem* item, void* context) {
    auto* changes = static_cast<Changes*>(context);
    changes->count++;
    changes->last = item;
}

class VarItemListTest : public ModuleTest {
  protected:
    // A VarItem pointer is also its row object. The row's third child is the editor, which holds
    // an arrow, the value label and another arrow, in that order.
    lv_obj_t* editor(VarItem* item) {
        return lv_obj_get_child(reinterpret_cast<lv_obj_t*>(item), 2);
    }
    std::string value_text(VarItem* item) {
        return text_of(lv_obj_get_child(editor(item), 1));
    }
    // Side 0 is the arrow towards the minimum and any other side the one towards the maximum; the
    // value label between them is why the second is child 2.
    bool arrow_disabled(VarItem* item, int side) {
        return lv_obj_has_state(lv_obj_get_child(editor(item), side == 0 ? 0 : 2), LV_STATE_DISABLED);
    }
    // Returns whether the list consumed the key, so a test can tell a key that did nothing from
    // one that was passed on.
    bool press(VarItemList* list, InputKey k) {
        InputEvent event = key(k);
        return widget_input(var_item_list_get_base(list), &event);
    }
};

TEST_F(VarItemListTest, ValueTexts) {
    VarItemList* list = var_item_list_alloc(root(*back));
    VarItem* timebox = var_item_list_add_timebox(list, "Time", 0, 600, 1, nullptr, nullptr);
    struct {
        int32_t value;
        const char* text;
    } times[] = {{0, "0 m"}, {45, "45 m"}, {60, "1 h"}, {61, "1:01"}, {95, "1:35"}, {120, "2 h"}};
    // Below 60 the text is in minutes, whole hours drop the minutes, and the rest is hours and
    // two-digit minutes: 61 = 60 + 1 reads "1:01" and 95 = 60 + 35 reads "1:35".
    for(auto& c : times) {
        var_item_set_value(timebox, c.value);
        EXPECT_EQ(value_text(timebox), c.text) << c.value;
    }
    var_item_set_flags(timebox, VarItemFlagMinIsInf);
    var_item_set_value(timebox, 0);
    // The flag changes only the text of the minimum: 0 read "0 m" before it was set.
    EXPECT_EQ(value_text(timebox), "∞");

    VarItem* spin = var_item_list_add_spinbox(list, "Count", "pcs", 2, 35, 1, nullptr, nullptr);
    // A new spinbox starts at its minimum, here 2, so the lower arrow is disabled from the start.
    EXPECT_EQ(value_text(spin), "2 pcs");
    EXPECT_TRUE(arrow_disabled(spin, 0));
    EXPECT_FALSE(arrow_disabled(spin, 1));
    VarItem* bare = var_item_list_add_spinbox(list, "Bare", nullptr, -5, 5, 5, nullptr, nullptr);
    // Without a unit the text is the bare number, with no space left at the end.
    EXPECT_EQ(value_text(bare), "-5");

    const char* names[] = {"Red", "Green"};
    VarItem* selector = var_item_list_add_selector(list, "Colour", nullptr, names, 2, nullptr, nullptr);
    // A selector's value is a position in the names array, starting at 0.
    EXPECT_EQ(value_text(selector), "Red");
    var_item_set_value(selector, 1);
    EXPECT_EQ(value_text(selector), "Green");

    VarItem* toggle = var_item_list_add_switch(list, "Sound", nullptr, nullptr);
    EXPECT_EQ(value_text(toggle), "Off");
    var_item_set_value(toggle, 1);
    EXPECT_EQ(value_text(toggle), "On");
    var_item_list_free(list);
}

TEST_F(VarItemListTest, EditingStepsWithinTheRangeAndBackApplies) {
    for(auto* display : displays()) {
        // Declared ahead of the list because the items keep its address; it has to outlive them,
        // and the list is freed at the end of each round.
        Changes changes;
        VarItemList* list = var_item_list_alloc(root(*display));
        VarItem* spin = var_item_list_add_spinbox(list, "Count", nullptr, 2, 35, 1, changed, &changes);
        VarItem* other = var_item_list_add_switch(list, "Sound", changed, &changes);

        // set_value clamps and calls nothing.
        var_item_set_value(spin, 99);
        EXPECT_EQ(var_item_get_value(spin), 35);
        EXPECT_TRUE(arrow_disabled(spin, 1));
        EXPECT_EQ(changes.count, 0);

        EXPECT_FALSE(press(list, InputKeyBack)) << "Back while browsing passes on";
        EXPECT_TRUE(press(list, InputKeyOk));
        EXPECT_TRUE(lv_obj_has_state(editor(spin), LV_STATE_EDITED));
        // Entering edit mode takes the focus state from the row and marks the editor as edited;
        // leaving with Back gives it back.
        EXPECT_FALSE(lv_obj_has_state(reinterpret_cast<lv_obj_t*>(spin), LV_STATE_FOCUSED));
        EXPECT_TRUE(press(list, InputKeyUp));
        EXPECT_EQ(changes.count, 0) << "Up at max does nothing";
        EXPECT_TRUE(press(list, InputKeyDown));
        // One step down from the clamped 35 gives 34, and this real change is reported at once.
        EXPECT_EQ(var_item_get_value(spin), 34);
        EXPECT_EQ(changes.count, 1);
        EXPECT_EQ(changes.last, spin);
        EXPECT_TRUE(press(list, InputKeyBack));
        EXPECT_EQ(changes.count, 2) << "once more on leaving with Back";
        EXPECT_FALSE(lv_obj_has_state(editor(spin), LV_STATE_EDITED));
        EXPECT_TRUE(lv_obj_has_state(reinterpret_cast<lv_obj_t*>(spin), LV_STATE_FOCUSED));
        // The result says whether an edit was ended. Back has already ended it, so even a request
        // for the callback finds nothing to do.
        EXPECT_FALSE(var_item_list_exit_edit_mode(list, true));

        // Browsing: Up moves to the next row, Down on the first stays.
        EXPECT_TRUE(press(list, InputKeyUp));
        // The list has two rows, so this second Up finds the last one and the focus stays there.
        EXPECT_TRUE(press(list, InputKeyUp));
        EXPECT_EQ(lv_group_get_focused(reinterpret_cast<MenuBase*>(list)->group), reinterpret_cast<lv_obj_t*>(other));

        // Entering another row leaves the first without a callback.
        var_item_list_enter_edit_mode(list, spin);
        var_item_list_enter_edit_mode(list, other);
        EXPECT_FALSE(lv_obj_has_state(editor(spin), LV_STATE_EDITED));
        EXPECT_TRUE(press(list, InputKeyStart));
        // The count is still 2: neither the switch to another row nor the Start key reported a
        // value.
        EXPECT_EQ(changes.count, 2);
        var_item_list_enter_edit_mode(list, other);
        // Passing true asks for the callback, which brings the count from 2 to 3 although the
        // value was not changed.
        EXPECT_TRUE(var_item_list_exit_edit_mode(list, true));
        EXPECT_EQ(changes.count, 3);
        var_item_list_free(list);
    }
}

TEST_F(VarItemListTest, OffGridValuesStepInsideTheRange) {
    Changes changes;
    VarItemList* list = var_item_list_alloc(root(*back));
    VarItem* spin = var_item_list_add_spinbox(list, "Step", nullptr, 0, 10, 5, changed, &changes);
    // The steps from the minimum are 0, 5 and 10. A value set by the caller is clamped to the
    // range but not rounded to a step, so 8 stays 8.
    var_item_set_value(spin, 8);
    var_item_list_enter_edit_mode(list, spin);
    press(list, InputKeyUp);
    // A full step would give 8 + 5 = 13, which is cut to the maximum.
    EXPECT_EQ(var_item_get_value(spin), 10);
    var_item_set_value(spin, 2);
    press(list, InputKeyDown);
    // The row is still being edited after set_value, so Down steps from 2; 2 - 5 = -3 is cut to
    // the minimum.
    EXPECT_EQ(var_item_get_value(spin), 0);
}

using VarItemListDeathTest = VarItemListTest;

TEST_F(VarItemListDeathTest, BadRangesStopTheSystem) {
    VarItemList* list = var_item_list_alloc(root(*back));
    EXPECT_DEATH(var_item_list_add_spinbox(list, "x", nullptr, 5, 1, 1, nullptr, nullptr), "Range error: min > max");
    // The range 10 - 0 leaves a remainder of 1 when divided by the step 3, so steps from the
    // minimum would miss the maximum.
    EXPECT_DEATH(var_item_list_add_timebox(list, "x", 0, 10, 3, nullptr, nullptr),
                 "Step error: range must be evenly divisible");
}

} // namespace
