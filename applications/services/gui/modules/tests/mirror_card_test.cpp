// The mirror card: its fixed look, the header and footer that hide without
// moving anything, and the fonts it gives back.
#include "gui_modules/display_mirror.h"
#include "gui/testing/gui_record_stand_in.h"
#include "gui_modules/mirror_card.h"
#include "gui_modules/testing/module_storage_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace module_test;

// Builds a mirror card on the back display and checks its styles, sizes and font references
// through the LVGL objects inside it. This path names the font the card takes from the font
// registry; tests about that font write the file first, so that it can be loaded when the card is
// allocated. The "gui" record has to be published before a card exists, because the mirror in it
// finds the front display there. Layout must be updated before any size or position is compared.
constexpr const char* font_7_path = FONT_REGISTRY_FONTS_DIR "/vexa_regular_7.font";

// Borrowed pointers into one card, valid until the card is freed.
struct Parts {
    lv_obj_t* header;
    lv_obj_t* left;
    lv_obj_t* header_label;
    lv_obj_t* right;
    lv_obj_t* mirror;
    lv_obj_t* footer;
    lv_obj_t* primary;
    lv_obj_t* secondary;
};

// Follows the order of creation: the card holds header, mirror and footer; the header holds an
// image, the label and another image; the footer holds the primary and then the secondary label.
// Reordering them in the card breaks every lookup here.
Parts parts(MirrorCard* card) {
    lv_obj_t* obj = &mirror_card_get_base(card)->base;
    lv_obj_t* header = lv_obj_get_child(obj, 0);
    lv_obj_t* footer = lv_obj_get_child(obj, 2);
    return {header,
            lv_obj_get_child(header, 0),
            lv_obj_get_child(header, 1),
            lv_obj_get_child(header, 2),
            lv_obj_get_child(obj, 1),
            footer,
            lv_obj_get_child(footer, 0),
            lv_obj_get_child(footer, 1)};
}

// The mirror shows the front display through the "gui" record.
class MirrorCardTest : public ModuleStorageTest {
  protected:
    void SetUp() override {
        ModuleStorageTest::SetUp();
        // Runs before any card is allocated. Only the front display is passed, as it is the one
        // the mirror reads.
        gui_test::publish_gui_displays(front->disp, front->buf.data());
    }
};

TEST_F(MirrorCardTest, WhiteCardOfHeaderMirrorAndFooter) {
    // Written before the card is allocated, or the card would have no such file to load its font
    // from.
    write_font(font_7_path);
    MirrorCard* card = mirror_card_alloc(root(*back));
    lv_obj_t* obj = &mirror_card_get_base(card)->base;
    const Parts p = parts(card);

    EXPECT_EQ(flex(obj), (Flex{LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER}));
    EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), 8);
    EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), 0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_COVER);

    EXPECT_EQ(flex(p.header), (Flex{LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START}));
    EXPECT_EQ(lv_obj_get_style_pad_column(p.header, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_pad_top(p.header, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_pad_bottom(p.header, LV_PART_MAIN), 1);
    EXPECT_TRUE(lv_obj_has_class(p.left, &lv_image_class));
    EXPECT_TRUE(lv_obj_has_class(p.right, &lv_image_class));
    EXPECT_EQ(lv_obj_get_style_text_font(p.header_label, LV_PART_MAIN), &lv_font_vexa_regular_5);
    EXPECT_EQ(lv_obj_get_style_pad_left(p.header_label, LV_PART_MAIN), 1);

    EXPECT_TRUE(lv_obj_has_class(p.mirror, &display_mirror_lvgl_class));
    EXPECT_EQ(lv_obj_get_style_pad_top(p.mirror, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_pad_left(p.mirror, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_radius(p.mirror, LV_PART_MAIN), 3);
    EXPECT_TRUE(lv_obj_get_style_clip_corner(p.mirror, LV_PART_MAIN));
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(p.mirror, LV_PART_MAIN)), 0x000000u);
    EXPECT_EQ(lv_obj_get_style_bg_opa(p.mirror, LV_PART_MAIN), LV_OPA_COVER);
    // Content sizing lets the padding add to the picture's size instead of cutting into it; the
    // sizes at the end of this test depend on it.
    EXPECT_EQ(lv_obj_get_style_width(p.mirror, LV_PART_MAIN), LV_SIZE_CONTENT);

    EXPECT_EQ(flex(p.footer), (Flex{LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END}));
    EXPECT_EQ(lv_obj_get_style_pad_column(p.footer, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_translate_y(p.footer, LV_PART_MAIN), -2);
    // The primary text must not fall back to the small built-in font that the header and the
    // secondary text use.
    EXPECT_NE(lv_obj_get_style_text_font(p.primary, LV_PART_MAIN), &lv_font_vexa_regular_5);
    EXPECT_EQ(lv_obj_get_style_text_font(p.secondary, LV_PART_MAIN), &lv_font_vexa_regular_5);
    for(lv_obj_t* label : {p.header_label, p.primary, p.secondary})
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0x000000u);

    mirror_card_set_header_text(card, "ACTIVE");
    mirror_card_set_footer_primary_text(card, "12:30");
    mirror_card_set_footer_secondary_text(card, "left");
    EXPECT_EQ(text_of(p.header_label), "ACTIVE");
    EXPECT_EQ(text_of(p.primary), "12:30");
    EXPECT_EQ(text_of(p.secondary), "left");

    // The mirror keeps its doubled front picture inside the padding.
    lv_obj_update_layout(back->screen());
    // The 72 x 16 front picture doubled is 144 x 32. The padding of 1 on each side adds 2 both
    // ways, giving 146 x 34.
    EXPECT_EQ(lv_obj_get_width(p.mirror), 144 + 2);
    EXPECT_EQ(lv_obj_get_height(p.mirror), 32 + 2);
}

TEST_F(MirrorCardTest, HiddenHeaderAndFooterKeepTheirSpace) {
    MirrorCard* card = mirror_card_alloc(root(*back));
    const Parts p = parts(card);
    mirror_card_set_header_text(card, "ACTIVE");
    mirror_card_set_footer_primary_text(card, "Timer");
    // Texts are set before this layout pass, so that the labels already have their final size when
    // the positions are noted.
    lv_obj_update_layout(back->screen());
    // Copied by value: the object's own coords change with a later layout, and a reference would
    // compare the new position with itself.
    const lv_area_t mirror_before = p.mirror->coords;
    const lv_area_t footer_before = p.footer->coords;

    mirror_card_set_show_header(card, false);
    mirror_card_set_show_footer(card, false);
    lv_obj_update_layout(back->screen());
    // Hiding works through opacity, for text and images separately. LV_OBJ_FLAG_HIDDEN would take
    // the objects out of the flex layout and let the mirror move up.
    EXPECT_EQ(lv_obj_get_style_text_opa(p.header_label, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_image_opa(p.left, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_image_opa(p.right, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.primary, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.secondary, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(p.mirror->coords.y1, mirror_before.y1);
    EXPECT_EQ(p.footer->coords.y1, footer_before.y1);
    // The header keeps its height while invisible, which is what holds the mirror in place.
    EXPECT_GT(lv_obj_get_height(p.header), 0);

    mirror_card_set_show_header(card, true);
    mirror_card_set_show_footer(card, true);
    // Showing again must bring opacity back to full, not just drop the layout change.
    EXPECT_EQ(lv_obj_get_style_text_opa(p.header_label, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_image_opa(p.left, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_text_opa(p.primary, LV_PART_MAIN), LV_OPA_COVER);
}

TEST_F(MirrorCardTest, FontsGoBackWithTheCard) {
    write_font(font_7_path);
    // The themes hold the font too.
    const size_t held = font_references(font_7_path);
    // The card is given a parent of its own, so that deleting the parent can be tested apart from
    // mirror_card_free.
    Widget* parent = root(*back);
    mirror_card_alloc(parent);
    // Counted against the number held before, since the count does not start at zero.
    EXPECT_EQ(font_references(font_7_path), held + 1);
    // No mirror_card_free here: the card goes as a child of its parent, and its font reference has
    // to be returned on that path too.
    widget_free(parent);
    EXPECT_EQ(font_references(font_7_path), held);
    // The direct path: allocated and freed at once, the card must leave the count as it found it.
    mirror_card_free(mirror_card_alloc(root(*back)));
    EXPECT_EQ(font_references(font_7_path), held);
    // A null card stops the program instead of being ignored.
    EXPECT_DEATH(mirror_card_set_show_header(nullptr, true), "");
}

} // namespace
