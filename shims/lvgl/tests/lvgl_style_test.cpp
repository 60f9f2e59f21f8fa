// Styles of the LVGL stand-in: selector precedence, local styles,
// inheritance of text properties and class default sizes.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Checks which value a style property resolves to, by reading it back through the object getters
// after each change to styles, states or parents. Every test starts with three empty styles, a, b
// and focused, and fills in only the properties it needs. Within a test the steps build on each
// other: styles added and states set earlier stay in force, so their order is part of what is
// checked. Sizes that depend on content or on the parent are read only after a layout update.
class StyleTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        lv_style_init(&a);
        lv_style_init(&b);
        lv_style_init(&focused);
    }
    void TearDown() override {
        display.reset();
        lv_style_reset(&a);
        lv_style_reset(&b);
        lv_style_reset(&focused);
        LvglTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
    // Objects refer to these styles instead of copying them, so a later change shows through, and
    // they must stay valid while an object uses them.
    lv_style_t a, b, focused;
};

TEST_F(StyleTest, PrecedenceOfStatesLocalAndAddedStyles) {
    lv_obj_t* obj = lv_obj_create(display->screen());
    lv_style_set_pad_left(&a, 1);
    lv_style_set_pad_left(&b, 2);
    lv_style_set_pad_left(&focused, 3);
    // Selector 0 stands for the main part in the default state.
    lv_obj_add_style(obj, &a, 0);
    EXPECT_EQ(1, lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    lv_obj_add_style(obj, &b, 0);
    EXPECT_EQ(2, lv_obj_get_style_pad_left(obj, LV_PART_MAIN)) << "a later style wins";
    lv_obj_set_style_pad_left(obj, 9, 0);
    EXPECT_EQ(9, lv_obj_get_style_pad_left(obj, LV_PART_MAIN)) << "local wins at the same state";
    lv_obj_add_style(obj, &focused, LV_STATE_FOCUSED);
    // The object is not focused yet, so the new style does not match.
    EXPECT_EQ(9, lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    // A selector needs only its own states to be set: the extra pressed state does not keep the
    // focused style from matching, and it beats even the local value of the default state.
    lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_PRESSED);
    EXPECT_EQ(3, lv_obj_get_style_pad_left(obj, LV_PART_MAIN)) << "a matching state beats the default state";
    lv_obj_set_style_pad_left(obj, 4, LV_STATE_FOCUSED);
    // Within the focused state the local value wins over the added style again.
    EXPECT_EQ(4, lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
    // Pressed is still set, but no style names it, so the lookup falls back to the default state
    // and its local 9.
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(9, lv_obj_get_style_pad_left(obj, LV_PART_MAIN));

    // Parts are separate.
    lv_obj_set_style_bg_opa(obj, 10, LV_PART_SCROLLBAR);
    EXPECT_EQ(10, lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR));
    EXPECT_EQ(LV_OPA_TRANSP, lv_obj_get_style_bg_opa(obj, LV_PART_MAIN));
    lv_obj_add_style(obj, &b, LV_PART_INDICATOR | LV_STATE_FOCUSED);
    // The selector asks for the indicator part and the focused state together; the focus was
    // removed above, so the default 0 is read.
    EXPECT_EQ(0, lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR));
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(2, lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR));

    // The wildcards match both uses of b at once: the one on the main part and the one on the
    // focused indicator.
    EXPECT_TRUE(lv_obj_remove_style(obj, &b, LV_PART_ANY | LV_STATE_ANY));
    EXPECT_EQ(0, lv_obj_get_style_pad_left(obj, LV_PART_INDICATOR));
    // Takes the local values too. The object is still focused, so a forgotten local style would
    // show here as 4.
    lv_obj_remove_style_all(obj);
    EXPECT_EQ(0, lv_obj_get_style_pad_left(obj, LV_PART_MAIN));
}

TEST_F(StyleTest, TextPropertiesInheritFromTheParentsState) {
    lv_obj_t* parent = lv_obj_create(display->screen());
    lv_obj_t* mid = lv_obj_create(parent);
    lv_obj_t* label = lv_label_create(mid);
    lv_style_set_text_color(&a, lv_color_hex(0x666666));
    lv_style_set_bg_color(&a, lv_color_hex(0x123456));
    lv_style_set_text_letter_space(&a, 2);
    lv_style_set_text_color(&focused, lv_color_hex(0xFFFFFF));
    lv_obj_add_style(parent, &a, 0);
    lv_obj_add_style(parent, &focused, LV_STATE_FOCUSED);

    // Neither the label nor mid sets a colour, so the search goes up two levels to the parent. The
    // mask drops the alpha byte that lv_color_to_u32 puts on top.
    EXPECT_EQ(0x666666u, lv_color_to_u32(lv_obj_get_style_text_color(label, 0)) & 0xFFFFFF);
    EXPECT_EQ(2, lv_obj_get_style_text_letter_space(label, 0));
    EXPECT_EQ(0xFFFFFFu, lv_color_to_u32(lv_obj_get_style_bg_color(label, 0)) & 0xFFFFFF)
        << "background is not inherited: the default (white)";
    // The parent's styles are matched against the parent's own state: the label turns white
    // without being focused itself.
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(0xFFFFFFu, lv_color_to_u32(lv_obj_get_style_text_color(label, 0)) & 0xFFFFFF);
    // mid lies between the two, so the search stops there and no longer reaches the focused
    // parent.
    lv_obj_set_style_text_color(mid, lv_color_hex(0x444444), 0);
    EXPECT_EQ(0x444444u, lv_color_to_u32(lv_obj_get_style_text_color(label, 0)) & 0xFFFFFF)
        << "the nearest ancestor that sets it";
    // Inherited from the parent's main part even when asked for another part.
    EXPECT_EQ(0x444444u, lv_color_to_u32(lv_obj_get_style_text_color(label, LV_PART_INDICATOR)) & 0xFFFFFF);
}

TEST_F(StyleTest, DefaultSizesComeFromTheClassChain) {
    // Static because objects keep a pointer to their class. A width or height of 0 means the class
    // has none of its own and the base class is asked.
    static const lv_obj_class_t sub_of_label = {
        &lv_label_class, nullptr, nullptr, nullptr, nullptr, "sub", 0, 0, 0, 0, sizeof(lv_label_t), 0};
    static const lv_obj_class_t full_width = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "full",
                                              LV_PCT(100),   0,       0,       0,       0,       0};
    lv_obj_t* scr = display->screen();
    lv_obj_t* plain = lv_obj_create(scr);
    // Creating and initialising are separate steps for a custom class; the object is ready for use
    // only after the second.
    lv_obj_t* sub = lv_obj_class_create_obj(&sub_of_label, scr);
    lv_obj_class_init_obj(sub);
    lv_obj_t* full = lv_obj_class_create_obj(&full_width, scr);
    lv_obj_class_init_obj(full);
    EXPECT_EQ(LV_DPI_DEF, lv_obj_get_style_width(plain, 0));
    // The class itself gives 0, so the value comes from the label class.
    EXPECT_EQ(LV_SIZE_CONTENT, lv_obj_get_style_width(sub, 0));
    EXPECT_EQ(LV_PCT(100), lv_obj_get_style_width(full, 0));
    EXPECT_EQ(LV_DPI_DEF, lv_obj_get_style_height(full, 0)) << "height falls through to the base class";
    // The style getter returns the percentage as set; only the layout turns it into pixels, here
    // 100 % of the 160 wide screen.
    lv_obj_update_layout(scr);
    EXPECT_EQ(160, lv_obj_get_width(full));
}

TEST_F(StyleTest, StyleObjectsSetReplaceAndRemove) {
    lv_style_set_radius(&a, 4);
    lv_style_set_radius(&a, 3);
    lv_style_set_pad_all(&a, 2);
    lv_style_value_t v;
    ASSERT_EQ(LV_STYLE_RES_FOUND, lv_style_get_prop(&a, LV_STYLE_RADIUS, &v));
    EXPECT_EQ(3, v.num);
    // One radius, as the second value replaced the first, plus the four sides of pad_all.
    EXPECT_EQ(5u, a.prop_cnt);
    EXPECT_TRUE(lv_style_remove_prop(&a, LV_STYLE_PAD_TOP));
    EXPECT_EQ(LV_STYLE_RES_NOT_FOUND, lv_style_get_prop(&a, LV_STYLE_PAD_TOP, &v));
    EXPECT_EQ(LV_COORD_MAX, lv_style_prop_get_default(LV_STYLE_MAX_WIDTH).num);
    EXPECT_TRUE(lv_style_prop_is_inherited(LV_STYLE_TEXT_FONT));
    EXPECT_FALSE(lv_style_prop_is_inherited(LV_STYLE_OPA));

    // Changing a shared style and reporting it reaches the objects using it.
    lv_obj_t* obj = lv_obj_create(display->screen());
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_add_style(obj, &a, 0);
    lv_obj_update_layout(obj);
    // There is no content, so the width is just the left and right padding, 2 + 2.
    EXPECT_EQ(4, lv_obj_get_width(obj));
    lv_style_set_pad_left(&a, 10);
    // Setting a property on a style does not tell the objects that use it, so the layout must be
    // marked as outdated by this call before the width can become 10 + 2.
    lv_obj_report_style_change(&a);
    lv_obj_update_layout(obj);
    EXPECT_EQ(12, lv_obj_get_width(obj));

    // A property taken out of a style, or a style reset, is looked up in the
    // styles below it, and found again once set again.
    lv_style_set_radius(&b, 7);
    lv_obj_add_style(obj, &b, 0);
    // Added after b, so a's radius of 3 hides b's 7 until it is removed.
    lv_obj_add_style(obj, &a, 0);
    EXPECT_EQ(3, lv_obj_get_style_radius(obj, 0));
    EXPECT_TRUE(lv_style_remove_prop(&a, LV_STYLE_RADIUS));
    EXPECT_EQ(7, lv_obj_get_style_radius(obj, 0));
    // The object still holds b, now empty, so the lookup ends at the default. Setting a property
    // afterwards works without another lv_style_init.
    lv_style_reset(&b);
    EXPECT_EQ(0, lv_obj_get_style_radius(obj, 0));
    EXPECT_EQ(LV_STYLE_RES_NOT_FOUND, lv_style_get_prop(&b, LV_STYLE_RADIUS, &v));
    lv_style_set_radius(&b, 5);
    EXPECT_EQ(5, lv_obj_get_style_radius(obj, 0));

    // A property none of an object's styles had when it was last looked up
    // is found once a style it has gains it, or a style with it is added;
    // an inherited one through the parent's style too.
    EXPECT_EQ(0, lv_obj_get_style_outline_width(obj, 0));
    lv_style_set_outline_width(&b, 2);
    EXPECT_EQ(2, lv_obj_get_style_outline_width(obj, 0));
    lv_obj_t* child = lv_obj_create(obj);
    // The child has no styles with this property, so the miss covers its parent as well, and a
    // change to the parent's style must undo it.
    EXPECT_EQ(0, lv_obj_get_style_text_letter_space(child, 0));
    lv_style_set_text_letter_space(&b, 3);
    EXPECT_EQ(3, lv_obj_get_style_text_letter_space(child, 0));
    EXPECT_EQ(0, lv_obj_get_style_outline_pad(obj, 0));
    lv_style_set_outline_pad(&focused, 4);
    // Added with selector 0, so it applies although the object is not focused.
    lv_obj_add_style(obj, &focused, 0);
    EXPECT_EQ(4, lv_obj_get_style_outline_pad(obj, 0));
}

TEST_F(StyleTest, OpacityMultipliesDownTheTree) {
    lv_obj_t* parent = lv_obj_create(display->screen());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_set_style_opa(parent, 128, 0);
    lv_obj_set_style_opa(child, 128, 0);
    EXPECT_EQ(63, lv_obj_get_style_opa_recursive(child, 0)) << "(255 x 128 >> 8) x 128 >> 8";
    // A zero factor makes the whole product zero, whatever the child's own opacity.
    lv_obj_set_style_opa(parent, 0, 0);
    EXPECT_EQ(0, lv_obj_get_style_opa_recursive(child, 0));
}

} // namespace
