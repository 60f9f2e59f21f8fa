// The dialog on both displays: its layout by the theme's flow, the focus of
// its two options, its keys and its texts; and the title card's tree.
#include "gui_modules/dialog.h"
#include "gui_modules/title_card.h"

#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using module_test::key;
using module_test::ModuleTest;
using module_test::text_of;

// Children in the order the dialog creates them.
enum DialogChild { Icon = 0, TextCont = 1, OptionsCont = 2 };

// Checks the dialog through the styles, flags, focus states and texts of its LVGL objects. The
// helpers reach these by position: icon, text container and options container under the base, then
// an arrow and a label in each option, so they depend on the order of creation. Keys go straight
// into widget_input, whose result tells whether the event was consumed, and a chosen option comes
// back as an index through the dialog's callback. The title card at the end is checked through its
// object tree in the same way.
lv_obj_t* child(Dialog* dialog, int index) {
    return lv_obj_get_child(&dialog_get_base(dialog)->base, index);
}
lv_obj_t* option(Dialog* dialog, int index) {
    return lv_obj_get_child(child(dialog, OptionsCont), index);
}
// Child 0 of the text container is the main text and child 1 the sub-text.
lv_obj_t* text_sub(Dialog* dialog) {
    return lv_obj_get_child(child(dialog, TextCont), 1);
}
// Reads the state of this one object, so an option's arrow and label have to be checked separately
// from the option.
bool focused(lv_obj_t* obj) {
    return lv_obj_has_state(obj, LV_STATE_FOCUSED);
}

// Keeps the chosen indexes in order. The dialog gets a plain pointer to it as context, so it has
// to live as long as the callback may run.
struct Chosen {
    std::vector<int> indexes;
    static void record(uint8_t index, void* context) {
        static_cast<Chosen*>(context)->indexes.push_back(index);
    }
};

class DialogTest : public ModuleTest {};

// The two displays swap directions: the back one stacks the dialog in a column with its texts in a
// row, the front one puts the dialog in a row with its texts in a column.
TEST_F(DialogTest, LayoutFollowsTheDisplaysFlow) {
    Dialog* on_back = dialog_alloc(root(*back));
    Dialog* on_front = dialog_alloc(root(*front));

    EXPECT_EQ(lv_obj_get_style_flex_flow(&dialog_get_base(on_back)->base, LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
    EXPECT_EQ(lv_obj_get_style_flex_flow(child(on_back, TextCont), LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_obj_get_style_width(child(on_back, OptionsCont), LV_PART_MAIN), LV_PCT(100));
    EXPECT_EQ(lv_obj_get_style_height(child(on_back, TextCont), LV_PART_MAIN), LV_SIZE_CONTENT);

    EXPECT_EQ(lv_obj_get_style_flex_flow(&dialog_get_base(on_front)->base, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_obj_get_style_flex_flow(child(on_front, TextCont), LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
    EXPECT_EQ(lv_obj_get_style_flex_grow(child(on_front, TextCont), LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_margin_right(child(on_front, Icon), LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_width(child(on_front, OptionsCont), LV_PART_MAIN), LV_SIZE_CONTENT);
    EXPECT_EQ(lv_obj_get_style_pad_row(child(on_front, OptionsCont), LV_PART_MAIN), -2);

    for(Dialog* dialog : {on_back, on_front}) {
        // Icon and sub-text start hidden, since neither has been set yet.
        EXPECT_TRUE(lv_obj_has_flag(child(dialog, Icon), LV_OBJ_FLAG_HIDDEN));
        EXPECT_TRUE(lv_obj_has_flag(text_sub(dialog), LV_OBJ_FLAG_HIDDEN));
        // Option 0 focused, with its arrow and label.
        lv_obj_t* first = option(dialog, 0);
        EXPECT_EQ(lv_obj_get_class(first), &dialog_option_lvgl_class);
        EXPECT_TRUE(focused(first));
        EXPECT_TRUE(focused(lv_obj_get_child(first, 0)));
        EXPECT_TRUE(focused(lv_obj_get_child(first, 1)));
        EXPECT_FALSE(focused(option(dialog, 1)));
        EXPECT_EQ(text_of(lv_obj_get_child(first, 0)), "\xE2\x96\xB6");
        EXPECT_EQ(lv_obj_get_class(lv_obj_get_child(first, 0)), &dialog_cursor_lvgl_class);
    }
}

TEST_F(DialogTest, KeysMoveTheFocusWithoutWrappingAndChoose) {
    for(lvgl_test::TestDisplay* display : displays()) {
        Dialog* dialog = dialog_alloc(root(*display));
        Widget* widget = dialog_get_base(dialog);
        Chosen chosen;

        // No callback yet: Ok is consumed and nothing happens.
        InputEvent ok = key(InputKeyOk);
        EXPECT_TRUE(widget_input(widget, &ok));
        // Set only after the first Ok, so an index recorded from that key can't be in the list
        // checked below.
        dialog_set_callback(dialog, Chosen::record, &chosen);

        struct Step {
            InputKey key;
            InputType type;
            bool consumed;
            int focused_after;
        };
        // Each step starts from the focus the one before left. Up moves towards option 1 and Down
        // towards option 0; at either end the key is still consumed but the focus stays. Ok and
        // Start choose on a short press, while a long Up, the press event of Ok, Back and Left are
        // passed on unconsumed.
        const Step steps[] = {
            {InputKeyDown, InputTypeShort, true, 0},                                         // already first
            {InputKeyUp, InputTypeShort, true, 1},    {InputKeyUp, InputTypeShort, true, 1}, // last: stays
            {InputKeyOk, InputTypeShort, true, 1},    {InputKeyDown, InputTypeShort, true, 0},
            {InputKeyStart, InputTypeShort, true, 0}, {InputKeyUp, InputTypeLong, false, 0},
            {InputKeyOk, InputTypePress, false, 0},   {InputKeyBack, InputTypeShort, false, 0},
            {InputKeyLeft, InputTypeShort, false, 0},
        };
        for(const Step& step : steps) {
            InputEvent event = key(step.key, step.type);
            EXPECT_EQ(widget_input(widget, &event), step.consumed) << int(step.key) << "/" << int(step.type);
            EXPECT_TRUE(focused(option(dialog, step.focused_after)));
            // With two options, 1 - focused_after is the other one, so exactly one may have the
            // focus.
            EXPECT_FALSE(focused(option(dialog, 1 - step.focused_after)));
        }
        // Ok came while option 1 was focused and Start while option 0 was, hence 1 and then 0.
        EXPECT_EQ(chosen.indexes, (std::vector<int>{1, 0}));

        dialog_select_option(dialog, 1);
        EXPECT_TRUE(focused(option(dialog, 1)));
        // The focus has to leave the label inside the old option too, not only the option itself.
        EXPECT_FALSE(focused(lv_obj_get_child(option(dialog, 0), 1)));
        dialog_free(dialog);
    }
}

TEST_F(DialogTest, TextsOptionsIconAndColours) {
    Dialog* dialog = dialog_alloc(root(*back));
    dialog_set_text(dialog, "Delete timer?");
    dialog_set_options(dialog, "Cancel", "Delete");
    // Only the hidden flag is checked: a path shows the icon and null hides it again. Whether a
    // picture loads is not tested here.
    dialog_set_icon(dialog, "/ext/apps_assets/shared/images/nothing.image");
    EXPECT_FALSE(lv_obj_has_flag(child(dialog, Icon), LV_OBJ_FLAG_HIDDEN));
    dialog_set_icon(dialog, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(child(dialog, Icon), LV_OBJ_FLAG_HIDDEN));

    EXPECT_EQ(text_of(lv_obj_get_child(child(dialog, TextCont), 0)), "Delete timer?");
    EXPECT_EQ(text_of(lv_obj_get_child(option(dialog, 0), 1)), "Cancel");
    EXPECT_EQ(text_of(lv_obj_get_child(option(dialog, 1), 1)), "Delete");
    EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(option(dialog, 1), 1)), LV_LABEL_LONG_SCROLL);

    dialog_set_text_sub(dialog, "It runs on the front display");
    EXPECT_FALSE(lv_obj_has_flag(text_sub(dialog), LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(text_of(text_sub(dialog)), "It runs on the front display");
    const lv_font_t* font = lv_obj_get_style_text_font(text_sub(dialog), LV_PART_MAIN);
    // One line of height is what makes the dot mode below shorten the text instead of wrapping it
    // onto more lines.
    EXPECT_EQ(lv_obj_get_style_max_height(text_sub(dialog), LV_PART_MAIN), lv_font_get_line_height(font));
    EXPECT_EQ(lv_label_get_long_mode(text_sub(dialog)), LV_LABEL_LONG_DOT);
    dialog_set_text_sub(dialog, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(text_sub(dialog), LV_OBJ_FLAG_HIDDEN));

    // Focused colours only, alpha unused.
    dialog_set_option_colors(dialog, Color{.b = 0x30, .g = 0x20, .r = 0x10, .a = 0},
                             Color{.b = 0, .g = 0, .r = 0xFF, .a = 0});
    lv_obj_t* arrow_0 = lv_obj_get_child(option(dialog, 0), 0);
    lv_obj_t* label_1 = lv_obj_get_child(option(dialog, 1), 1);
    // lv_color_to_u32 fills the top byte with an opaque alpha, so the mask keeps just the colour.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(arrow_0, LV_PART_MAIN)) & 0xFFFFFF, 0x102030u);
    // Option 1 isn't focused yet, so its label must not be red until it is selected below.
    EXPECT_NE(lv_color_to_u32(lv_obj_get_style_text_color(label_1, LV_PART_MAIN)) & 0xFFFFFF, 0xFF0000u);
    dialog_select_option(dialog, 1);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(label_1, LV_PART_MAIN)) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(DialogTest, LongSubTextStaysOnOneLineWithDots) {
    Dialog* dialog = dialog_alloc(root(*back));
    const char* long_text = "A sub-text far too long for sixty percent of the back display";
    dialog_set_text_sub(dialog, long_text);
    // The label gets its width, and with it the need for dots, from the layout, so this has to
    // come before the checks.
    lv_obj_update_layout(&dialog_get_base(dialog)->base);
    lv_obj_t* sub = text_sub(dialog);
    const lv_font_t* font = lv_obj_get_style_text_font(sub, LV_PART_MAIN);
    EXPECT_LE(lv_obj_get_height(sub), lv_font_get_line_height(font));
    // An LVGL label begins with its base object, which makes the cast valid. The test reads the
    // label's own field because that is where the shortened text is.
    const auto* label = reinterpret_cast<const lv_label_t*>(sub);
    // Stops the test on null, as building a std::string from a null pointer is undefined.
    ASSERT_NE(label->dot_text, nullptr);
    EXPECT_NE(std::string(label->dot_text).find("..."), std::string::npos);
}

using DialogDeathTest = DialogTest;

TEST_F(DialogDeathTest, OptionAboveOneStops) {
    Dialog* dialog = dialog_alloc(root(*back));
    // The options are 0 and 1, so 2 is the first index out of range; it must stop the program
    // rather than be clamped.
    EXPECT_DEATH(dialog_select_option(dialog, 2), "");
}

class TitleCardTest : public ModuleTest {};

TEST_F(TitleCardTest, IconAndTitleInACentredContainer) {
    TitleCard* card = title_card_alloc(root(*back));
    title_card_set_title(card, "Timers");
    title_card_set_icon(card, "/ext/apps_assets/shared/images/nothing.image");
    // The title card has one more level than the dialog: icon and title sit in a container that is
    // the base's first child, with the title as child 1.
    lv_obj_t* container = lv_obj_get_child(&title_card_get_base(card)->base, 0);
    EXPECT_EQ(lv_obj_get_class(container), &title_card_container_lvgl_class);
    EXPECT_EQ(lv_obj_get_style_align(container, LV_PART_MAIN), LV_ALIGN_CENTER);
    lv_obj_t* title = lv_obj_get_child(container, 1);
    EXPECT_EQ(lv_obj_get_class(title), &title_card_label_lvgl_class);
    EXPECT_EQ(text_of(title), "Timers");
    // The back theme's container is a row; its title white.
    EXPECT_EQ(lv_obj_get_style_flex_flow(container, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(title, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
    // A null title stops the program, unlike the dialog's sub-text, where null hides the label.
    EXPECT_DEATH(title_card_set_title(card, nullptr), "");
}

} // namespace
