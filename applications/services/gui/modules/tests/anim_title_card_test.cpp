// The animated title card: its row of icon and white title, the content
// bouncing with the one-shot background wave, and the logged failures of
// missing sections and files.
#include "gui_modules/anim_player.h"
#include "gui_modules/anim_title_card.h"
#include "rova/testing/log_capture.h"
#include "gui_modules/testing/module_storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace module_test;

enum CardChild { Icon = 0, Title = 1, Background = 2 };

lv_obj_t* child(AnimTitleCard* card, int index) {
    return lv_obj_get_child(&anim_title_card_get_base(card)->base, index);
}
int32_t translate_y(lv_obj_t* obj) {
    return lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
}

class AnimTitleCardTest : public ModuleStorageTest {
  protected:
    void SetUp() override {
        ModuleStorageTest::SetUp();
        remove(ANIM_TITLE_CARD_BACKGROUND_PATH);
    }
};

bool logged(LogCapture& log, const std::string& text) {
    const std::string all = log.text();
    return all.find("[AnimTitleCard]") != std::string::npos && all.find(text) != std::string::npos;
}

TEST_F(AnimTitleCardTest, IconAndWhiteTitleInACentredRow) {
    write_anim(ANIM_TITLE_CARD_BACKGROUND_PATH, counting_frames(4));
    AnimTitleCard* card = anim_title_card_alloc(root(*front));
    lv_obj_t* obj = &anim_title_card_get_base(card)->base;
    EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);

    EXPECT_TRUE(lv_obj_has_class(child(card, Icon), &anim_player_lvgl_class));
    EXPECT_EQ(lv_obj_get_class(child(card, Title)), &anim_title_card_label_lvgl_class);
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(child(card, Title), LV_PART_MAIN)), 0xFFFFFFu);
    anim_title_card_set_title(card, "Invite");
    EXPECT_EQ(text_of(child(card, Title)), "Invite");

    // The wave is loaded but waits hidden, out of the layout, added onto
    // what lies below it.
    lv_obj_t* wave = child(card, Background);
    EXPECT_TRUE(hidden(wave));
    EXPECT_TRUE(lv_obj_has_flag(wave, LV_OBJ_FLAG_IGNORE_LAYOUT));
    EXPECT_EQ(lv_obj_get_style_blend_mode(wave, LV_PART_MAIN), LV_BLEND_MODE_ADDITIVE);
    lv_obj_update_layout(front->screen());
    EXPECT_EQ(lv_obj_get_x(wave), lv_obj_get_style_pad_left(obj, LV_PART_MAIN));

    EXPECT_DEATH(anim_title_card_set_title(card, nullptr), "");
    EXPECT_DEATH(anim_title_card_set_icon(card, nullptr), "");
}

TEST_F(AnimTitleCardTest, ContentBouncesWithTheWaveAndSettles) {
    write_anim(ANIM_TITLE_CARD_BACKGROUND_PATH, counting_frames(32));
    AnimTitleCard* card = anim_title_card_alloc(root(*front));
    lv_obj_t* wave = child(card, Background);

    // Nothing moves before the wave is asked for.
    run_for(500);
    EXPECT_EQ(translate_y(child(card, Title)), 0);

    // A frame reports the index it steps from, so the first two frames both
    // report 0; the 2-pixel dip comes at indexes 6 and 7 and the content is
    // back at 0 after index 29.
    const std::vector<int32_t> expected = {0, 0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0};
    // The title's style changes only where the offset does, six times a
    // wave: a style set again would lay out and redraw it for nothing.
    int style_changes = 0;
    lv_obj_add_event_cb(
        child(card, Title), [](lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); },
        LV_EVENT_STYLE_CHANGED, &style_changes);
    for(int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        style_changes = 0;
        anim_title_card_run_background_anim(card);
        EXPECT_FALSE(hidden(wave));
        std::vector<int32_t> title, icon;
        lv_timer_handler();
        for(size_t frame = 0; frame < expected.size(); frame++) {
            title.push_back(translate_y(child(card, Title)));
            icon.push_back(translate_y(child(card, Icon)));
            run_for(100);
        }
        EXPECT_EQ(title, expected);
        EXPECT_EQ(icon, expected);
        EXPECT_EQ(style_changes, 6);
        EXPECT_TRUE(hidden(wave));
    }
}

TEST_F(AnimTitleCardTest, ContentSettlesWhenTheWaveEndsMidBounce) {
    // Waves that end while the table still offsets: 9 frames end in the
    // dip, 31 (as the factory wave) at index 29.
    for(size_t count : {9u, 31u}) {
        SCOPED_TRACE(count);
        write_anim(ANIM_TITLE_CARD_BACKGROUND_PATH, counting_frames(count));
        AnimTitleCard* card = anim_title_card_alloc(root(*front));
        anim_title_card_run_background_anim(card);
        lv_timer_handler();
        int32_t deepest = 0;
        for(size_t frame = 0; frame < count; frame++) {
            deepest = std::max(deepest, translate_y(child(card, Title)));
            run_for(100);
        }
        EXPECT_EQ(deepest, 2);
        EXPECT_TRUE(hidden(child(card, Background)));
        EXPECT_EQ(translate_y(child(card, Title)), 0);
        EXPECT_EQ(translate_y(child(card, Icon)), 0);
        // Paused: nothing moves the content any more.
        run_for(1000);
        EXPECT_EQ(translate_y(child(card, Title)), 0);
        anim_title_card_free(card);
    }
}

TEST_F(AnimTitleCardTest, IconPlaysANamedSectionOnce) {
    anim_test::Spec icon = counting_frames(6);
    icon.sections = {{2, 4, 2, 0, "wink"}};
    write_anim("/ext/icons/smile.anim", icon);
    AnimTitleCard* card = anim_title_card_alloc(root(*back));
    auto* player = reinterpret_cast<AnimPlayer*>(child(card, Icon));
    std::vector<uint32_t> frames;
    anim_player_set_frame_callback(
        player,
        [](AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
            static_cast<std::vector<uint32_t>*>(context)->push_back(info->index);
        },
        &frames);

    anim_title_card_set_icon(card, "/ext/icons/smile.anim");
    run_for(1000);
    EXPECT_TRUE(frames.empty());

    anim_title_card_run_icon_anim(card, "wink");
    run_for(1000);
    EXPECT_EQ(frames, (std::vector<uint32_t>{2, 2, 3}));

    LogCapture log;
    anim_title_card_run_icon_anim(card, "blink");
    EXPECT_TRUE(logged(log, "icon doesn't have \"blink\" section")) << log.text();
}

TEST_F(AnimTitleCardTest, MissingWaveIsLoggedAndStopsNothing) {
    AnimTitleCard* card = anim_title_card_alloc(root(*front));
    LogCapture log;
    anim_title_card_run_background_anim(card);
    run_for(500);
    EXPECT_TRUE(logged(log, "failed to reset icon animation")) << log.text();
    EXPECT_EQ(translate_y(child(card, Title)), 0);
    anim_title_card_free(card);
}

} // namespace
