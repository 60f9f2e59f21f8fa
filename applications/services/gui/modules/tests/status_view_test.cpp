// The status view: its own layout and fonts on each display, the static or
// animated icon, the texts, and the fonts given back when it goes.
#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "gui_modules/testing/module_storage_test_support.h"
#include "gui_modules/status_view.h"

#include <gtest/gtest.h>

namespace {

using namespace module_test;

// The tests write a font to this path and count its users under the same path, so both have to use
// this one constant.
constexpr const char* font_7_path = FONT_REGISTRY_FONTS_DIR "/vexa_regular_7.font";

// Borrowed pointers into the view's object tree. The view owns the objects, so they dangle once it
// or its parent is freed.
struct Parts {
    lv_obj_t* inner;
    lv_obj_t* icon_box;
    lv_obj_t* icon_image;
    lv_obj_t* player;
    lv_obj_t* labels;
    lv_obj_t* primary;
    lv_obj_t* auxiliary;
};

// Finds the parts by position: the inner box holds the icon box, the player and the label box in
// that order, and the image sits inside the icon box. A change to the view's creation order has to
// be matched here.
Parts parts(StatusView* view) {
    lv_obj_t* inner = lv_obj_get_child(&status_view_get_base(view)->base, 0);
    lv_obj_t* labels = lv_obj_get_child(inner, 2);
    return {inner,
            lv_obj_get_child(inner, 0),
            lv_obj_get_child(lv_obj_get_child(inner, 0), 0),
            lv_obj_get_child(inner, 1),
            labels,
            lv_obj_get_child(labels, 0),
            lv_obj_get_child(labels, 1)};
}
// Reads the resolved style, so it makes no difference whether the font was set on the label itself
// or came from a theme.
const lv_font_t* font(lv_obj_t* obj) {
    return lv_obj_get_style_text_font(obj, LV_PART_MAIN);
}

// Built on the storage fixture because the back font and the animations are read from files on the
// card.
class StatusViewTest : public ModuleStorageTest {
  protected:
    static size_t references(const char* path) {
        return font_references(path);
    }
    static void write_font_7() {
        write_font(font_7_path);
    }
};

TEST_F(StatusViewTest, FrontIsARowInTheSmallFont) {
    StatusView* view = status_view_alloc(root(*front));
    const Parts p = parts(view);
    EXPECT_EQ(flex(p.inner), (Flex{LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER}));
    EXPECT_EQ(lv_obj_get_style_pad_column(p.inner, LV_PART_MAIN), 2);
    EXPECT_EQ(flex(p.labels),
              (Flex{LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER}));
    // A negative gap pulls the two labels' line boxes together by two pixels.
    EXPECT_EQ(lv_obj_get_style_pad_row(p.labels, LV_PART_MAIN), -2);
    // Growing by 1 gives the labels the row width that the icon leaves over.
    EXPECT_EQ(lv_obj_get_style_flex_grow(p.labels, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_height(p.labels, LV_PART_MAIN), LV_PCT(100));
    for(lv_obj_t* label : {p.primary, p.auxiliary}) {
        EXPECT_EQ(font(label), &lv_font_vexa_regular_5);
        // Two lines of the small font keep a dark row between them.
        EXPECT_EQ(lv_obj_get_style_text_line_space(label, LV_PART_MAIN), 0);
        // No text has been set yet, and an empty label stays hidden.
        EXPECT_TRUE(hidden(label));
    }
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(p.primary, LV_PART_MAIN)), 0xFFFFFFu);
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(p.auxiliary, LV_PART_MAIN)), 0x888888u);
    EXPECT_EQ(lv_label_get_long_mode(p.primary), LV_LABEL_LONG_WRAP);
    // Wrapped text may grow in height, but not beyond the label box.
    EXPECT_EQ(lv_obj_get_style_max_height(p.primary, LV_PART_MAIN), LV_PCT(100));
    EXPECT_TRUE(hidden(p.icon_box));
    EXPECT_TRUE(hidden(p.player));
}

TEST_F(StatusViewTest, FrontNeverLoadsTheBackFonts) {
    // The file has to exist first. Without it a mistaken request could not load the font, and the
    // unchanged count below would prove nothing.
    write_font_7();
    // Used as a baseline instead of zero, because themes made for earlier tests live on and may
    // hold the font too, which makes the count depend on which tests ran before.
    const size_t held = references(font_7_path); // by the back theme
    StatusView* view = status_view_alloc(root(*front));
    EXPECT_EQ(references(font_7_path), held);
    for(lv_obj_t* label : {parts(view).primary, parts(view).auxiliary})
        EXPECT_NE(font(label), &lv_font_vexa_regular_9);
}

TEST_F(StatusViewTest, BackIsAColumnInTwoFontsAndGivesThemBack) {
    write_font_7();
    const size_t held = references(font_7_path);
    // The parent is kept so that the view can later be deleted through it.
    Widget* parent = root(*back);
    StatusView* view = status_view_alloc(parent);
    const Parts p = parts(view);
    EXPECT_EQ(flex(p.inner),
              (Flex{LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER}));
    EXPECT_EQ(lv_obj_get_style_pad_left(p.inner, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_right(p.inner, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_row(p.inner, LV_PART_MAIN), 6);
    EXPECT_EQ(lv_obj_get_style_pad_left(p.icon_box, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_top(p.icon_box, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_right(p.icon_box, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_pad_bottom(p.icon_box, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_align(p.icon_box, LV_PART_MAIN), LV_ALIGN_BOTTOM_MID);
    EXPECT_EQ(flex(p.labels),
              (Flex{LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER}));
    EXPECT_EQ(lv_obj_get_style_pad_row(p.labels, LV_PART_MAIN), 2);
    // Half of the inner box here, against the full height on the front, which leaves the rest of
    // the column for the icon.
    EXPECT_EQ(lv_obj_get_style_height(p.labels, LV_PART_MAIN), LV_PCT(50));

    EXPECT_EQ(font(p.primary), &lv_font_vexa_regular_9);
    // The auxiliary font comes from the card. It differs from the built-in small font, and the
    // count for its path goes up by exactly one, so the view holds a single reference.
    const lv_font_t* font_7 = font(p.auxiliary);
    EXPECT_NE(font_7, &lv_font_vexa_regular_5);
    EXPECT_EQ(references(font_7_path), held + 1);
    for(lv_obj_t* label : {p.primary, p.auxiliary})
        EXPECT_EQ(lv_obj_get_style_text_align(label, LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);

    // Deleted with its parent, it gives its font back as free would.
    widget_free(parent);
    EXPECT_EQ(references(font_7_path), held);
    // The explicit free has to balance as well. A reference released twice or not at all would
    // move the count away from the baseline.
    status_view_free(status_view_alloc(root(*back)));
    EXPECT_EQ(references(font_7_path), held);
}

TEST_F(StatusViewTest, TextsShowAndHide) {
    for(lvgl_test::TestDisplay* display : displays()) {
        StatusView* view = status_view_alloc(root(*display));
        // The parts can be looked up once, because the setters change the same label objects in
        // place.
        const Parts p = parts(view);
        status_view_set_primary_text(view, "Connected");
        status_view_set_auxiliary_text(view, "192.168.4.1");
        EXPECT_EQ(text_of(p.primary), "Connected");
        EXPECT_EQ(text_of(p.auxiliary), "192.168.4.1");
        EXPECT_FALSE(hidden(p.primary));
        EXPECT_FALSE(hidden(p.auxiliary));
        // Null both empties the label and hides it, so no old text is left behind.
        status_view_set_primary_text(view, nullptr);
        status_view_set_auxiliary_text(view, nullptr);
        EXPECT_EQ(text_of(p.primary), "");
        EXPECT_EQ(text_of(p.auxiliary), "");
        EXPECT_TRUE(hidden(p.primary));
        EXPECT_TRUE(hidden(p.auxiliary));
    }
}

TEST_F(StatusViewTest, IconIsStaticAnimatedOrNone) {
    // Three frames of 100 ms each, so one run of the animation lasts 300 ms.
    write_anim("/ext/icons/wifi.anim", counting_frames(3));
    StatusView* view = status_view_alloc(root(*back));
    const Parts p = parts(view);
    // The cast relies on AnimPlayer starting with its LVGL object.
    auto* player = reinterpret_cast<AnimPlayer*>(p.player);
    int frames = 0;
    // A lambda without captures converts to a plain function pointer, so the counter travels
    // through the context argument. It is a local variable and has to outlive the playback.
    anim_player_set_frame_callback(
        player, [](AnimPlayer*, const AnimFileFrameInfo*, void* count) { ++*static_cast<int*>(count); }, &frames);

    // The flag tells how the pointer is read: false for an image source, true for the path of an
    // animation file.
    status_view_set_icon(view, &I_load_error_9x9, false);
    EXPECT_FALSE(hidden(p.icon_box));
    EXPECT_TRUE(hidden(p.player));
    EXPECT_EQ(lv_image_get_src(p.icon_image), &I_load_error_9x9);

    // The animation loops, in place of the image.
    status_view_set_icon(view, "/ext/icons/wifi.anim", true);
    EXPECT_TRUE(hidden(p.icon_box));
    // The image source is cleared as well, not just hidden along with its box.
    EXPECT_EQ(lv_image_get_src(p.icon_image), nullptr);
    EXPECT_FALSE(hidden(p.player));
    run_for(1000);
    // 1000 ms at 10 frames per second gives about ten frames. Nine allows for one frame of slack
    // and is still far above the three of a single run, so the animation must have looped.
    EXPECT_GE(frames, 9);

    // Back to an image: the animation is closed, not only hidden.
    status_view_set_icon(view, &I_load_error_9x9, false);
    EXPECT_TRUE(hidden(p.player));
    // Being hidden would not show this: the player refuses to start because it has no animation
    // open.
    EXPECT_FALSE(anim_player_start(player));
    EXPECT_FALSE(hidden(p.icon_box));

    status_view_set_icon(view, "/ext/icons/wifi.anim", true);
    // Null wins over the animated flag. It is set while the animation is playing, so it has to
    // close the file and leave both the icon box and the player hidden.
    status_view_set_icon(view, nullptr, true);
    EXPECT_TRUE(hidden(p.icon_box));
    EXPECT_TRUE(hidden(p.player));
    EXPECT_EQ(lv_image_get_src(p.icon_image), nullptr);
    EXPECT_FALSE(anim_player_start(player));
}

} // namespace
