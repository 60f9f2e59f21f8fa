// The animation player: frames of a file on the card decoded into its
// canvas at the file's rate, the load-error image, pausing on the end of a
// section and the cut-out of a resized player.
#include "anim_file/testing/anim_builder.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "gui_modules/testing/module_test_support.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace anim_test;

class AnimPlayerTest : public module_test::BareDisplayTest {
  protected:
    void SetUp() override {
        storage();
        BareDisplayTest::SetUp();
    }

    void write(const char* path, const Spec& spec) {
        const Bytes file = build(spec);
        ASSERT_TRUE(storage_simply_write_entire_file(storage(), path, file.data(), file.size()));
    }
    static lv_obj_t* canvas(AnimPlayer* player) {
        return lv_obj_get_child(&anim_player_get_base(player)->base, 0);
    }
    static lv_draw_buf_t* buf(AnimPlayer* player) {
        return lv_canvas_get_draw_buf(canvas(player));
    }
    static Bytes pixels(AnimPlayer* player) {
        const lv_draw_buf_t* b = buf(player);
        return Bytes(b->data, b->data + b->header.stride * b->header.h);
    }

    // One service for the whole process: its thread never ends.
    static Storage* storage() {
        static auto* service = new storage_test::StorageService();
        return service->storage();
    }
};

// Three frames of one grey level each, at 10 frames per second.
Spec three_levels() {
    Spec spec;
    spec.fps = 10;
    spec.frames = {{AnimFileFrameEncodingRaw, 1, grey2(10)},
                   {AnimFileFrameEncodingRaw, 1, grey2(20)},
                   {AnimFileFrameEncodingRaw, 1, grey2(30)}};
    return spec;
}

// Grey 10 for `duration` display frames, then grey 20 for one, at 10
// frames per second.
Spec long_then_short(uint8_t duration) {
    Spec spec;
    spec.fps = 10;
    spec.frames = {{AnimFileFrameEncodingRaw, duration, grey2(10)}, {AnimFileFrameEncodingRaw, 1, grey2(20)}};
    return spec;
}

struct Frames {
    std::vector<uint8_t> levels;
    std::vector<AnimFileFrameFlag> flags;
    bool restart_on_finish = false;
};

void record(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* frames = static_cast<Frames*>(context);
    frames->levels.push_back(lv_canvas_get_draw_buf(lv_obj_get_child(&anim_player_get_base(player)->base, 0))->data[0]);
    frames->flags.push_back(info->flags);
    if(frames->restart_on_finish && (info->flags & AnimFileFrameFlagFinished)) anim_player_start(player);
}

TEST_F(AnimPlayerTest, PlaysAndLoopsAtTheFileRate) {
    write("/ext/levels.anim", three_levels());
    AnimPlayer* player = anim_player_alloc(root);
    Frames frames;
    anim_player_set_frame_callback(player, record, &frames);
    ASSERT_TRUE(anim_player_set_source(player, "/ext/levels.anim"));
    EXPECT_EQ(buf(player)->header.w, 2u);
    EXPECT_EQ(buf(player)->header.h, 1u);
    EXPECT_EQ(buf(player)->header.cf, LV_COLOR_FORMAT_ARGB8888);

    // Due at once, then every 100 ms.
    lv_timer_handler();
    EXPECT_EQ(pixels(player), (Bytes{10, 10, 10, 255, 10, 10, 10, 255}));
    run_for(95);
    EXPECT_EQ(frames.levels, (std::vector<uint8_t>{10}));
    run_for(205);
    EXPECT_EQ(frames.levels, (std::vector<uint8_t>{10, 20, 30, 10}));

    lv_refr_now(display->disp);
    EXPECT_EQ(display->px(0, 0), 0x0A0A0Au);
    EXPECT_EQ(display->px(1, 0), 0x0A0A0Au);

    // The same path again neither reopens nor restarts.
    ASSERT_TRUE(anim_player_set_source(player, "/ext/levels.anim"));
    run_for(100);
    EXPECT_EQ(frames.levels.back(), 20);

    ASSERT_TRUE(anim_player_pause(player));
    run_for(500);
    EXPECT_EQ(frames.levels.size(), 5u);
    ASSERT_TRUE(anim_player_start(player));
    lv_timer_handler();
    EXPECT_EQ(frames.levels.back(), 30);

    // Closing stops the frames; the operations then report no file.
    EXPECT_FALSE(anim_player_set_source(player, nullptr));
    run_for(500);
    EXPECT_EQ(frames.levels.size(), 6u);
    EXPECT_FALSE(anim_player_start(player));
    EXPECT_FALSE(anim_player_pause(player));
    EXPECT_FALSE(anim_player_set_offset(player, 1, 0));
    EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));

    // A new source starts from its beginning.
    ASSERT_TRUE(anim_player_set_source(player, "/ext/levels.anim"));
    lv_timer_handler();
    EXPECT_EQ(frames.levels.back(), 10);
    EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "no such section"));

    anim_player_free(player);
    run_for(300);
    EXPECT_EQ(frames.levels.size(), 7u);
}

// A frame shown for three display frames is drawn once, yet every display
// frame still reaches the frame callback; a new offset is drawn at once.
TEST_F(AnimPlayerTest, AFrameOfSeveralDisplayFramesIsDrawnOnce) {
    write("/ext/long.anim", long_then_short(3));
    AnimPlayer* player = anim_player_alloc(root);
    Frames frames;
    anim_player_set_frame_callback(player, record, &frames);
    ASSERT_TRUE(anim_player_set_source(player, "/ext/long.anim"));
    run_for(50);
    display->flushed.clear();
    frames.levels.clear();
    run_for(400);
    EXPECT_EQ(frames.levels, (std::vector<uint8_t>{10, 10, 20, 10}));
    EXPECT_EQ(display->flushed.size(), 2u) << "to 20 and back to 10";

    ASSERT_TRUE(anim_player_pause(player));
    run_for(100);
    display->flushed.clear();
    ASSERT_TRUE(anim_player_set_offset(player, 1, 0));
    run_for(50);
    EXPECT_EQ(display->flushed.size(), 1u);
    anim_player_free(player);
}

// Without a frame callback the timer sleeps over a frame's whole duration
// yet shows every frame on time; a callback set meanwhile hears every
// display frame from then on.
TEST_F(AnimPlayerTest, WithoutACallbackTheTimerSleepsOverALongFrame) {
    write("/ext/sleepy.anim", long_then_short(5));
    AnimPlayer* player = anim_player_alloc(root);
    ASSERT_TRUE(anim_player_set_source(player, "/ext/sleepy.anim"));
    run_for(50);
    EXPECT_GT(lv_timer_handler(), 400u) << "no timer before the next frame";
    run_for(440);
    EXPECT_EQ(pixels(player)[0], 10);
    run_for(20);
    EXPECT_EQ(pixels(player)[0], 20);
    run_for(100);
    EXPECT_EQ(pixels(player)[0], 10) << "looped";

    Frames frames;
    run_for(250);
    anim_player_set_frame_callback(player, record, &frames);
    run_for(100);
    EXPECT_EQ(frames.levels, (std::vector<uint8_t>{10}));
    run_for(200);
    EXPECT_EQ(frames.levels, (std::vector<uint8_t>{10, 10, 20}));
    anim_player_free(player);
}

TEST_F(AnimPlayerTest, MissingFileShowsTheLoadErrorImageWithoutRetrying) {
    AnimPlayer* player = anim_player_alloc(root);
    EXPECT_FALSE(anim_player_set_source(player, "/ext/missing.anim"));
    const lv_draw_buf_t* b = buf(player);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.w, 9u);
    EXPECT_EQ(b->header.h, 9u);
    EXPECT_EQ(b->header.cf, LV_COLOR_FORMAT_I1);
    EXPECT_EQ(b->data, I_load_error_9x9.data);

    lv_refr_now(display->disp);
    const uint32_t magenta = 0xFF00FF;
    for(int i = 0; i < 9; i++) {
        EXPECT_EQ(display->px(i, 0), magenta) << i;
        EXPECT_EQ(display->px(i, 8), magenta) << i;
        EXPECT_EQ(display->px(0, i), magenta) << i;
        EXPECT_EQ(display->px(8, i), magenta) << i;
    }
    EXPECT_EQ(display->px(4, 4), magenta);
    EXPECT_EQ(display->px(2, 2), magenta);
    EXPECT_NE(display->px(1, 1), magenta);
    EXPECT_NE(display->px(4, 2), magenta);

    // The failed path stays the current one: no second attempt.
    write("/ext/missing.anim", three_levels());
    EXPECT_FALSE(anim_player_set_source(player, "/ext/missing.anim"));
    // Closing forgets it, so the next call opens the file that now exists.
    EXPECT_FALSE(anim_player_set_source(player, nullptr));
    EXPECT_TRUE(anim_player_set_source(player, "/ext/missing.anim"));
}

TEST_F(AnimPlayerTest, EndOfSectionPausesBeforeTheCallback) {
    Spec spec = three_levels();
    write("/ext/levels.anim", spec);
    for(bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        AnimPlayer* player = anim_player_alloc(root);
        Frames frames;
        frames.restart_on_finish = restart;
        anim_player_set_frame_callback(player, record, &frames);
        ASSERT_TRUE(anim_player_set_source(player, "/ext/levels.anim"));
        ASSERT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "default"));
        run_for(1000);
        // The callback gets the last frame with its Finished flag.
        ASSERT_GE(frames.flags.size(), 3u);
        EXPECT_EQ(frames.flags[1] & AnimFileFrameFlagFinished, AnimFileFrameFlagNone);
        EXPECT_TRUE(frames.flags[2] & AnimFileFrameFlagFinished);
        EXPECT_EQ(frames.levels[2], 30);
        // It may start the player again; otherwise the player stays paused.
        if(restart) {
            EXPECT_GT(frames.flags.size(), 5u);
        } else {
            EXPECT_EQ(frames.flags.size(), 3u);
        }
        anim_player_free(player);
    }
}

TEST_F(AnimPlayerTest, ResizedPlayerShowsACutOut) {
    // 4 x 2 pixels whose blue is 1..8 by row.
    Spec spec;
    spec.width = 4;
    spec.height = 2;
    Bytes packed;
    for(uint8_t i = 1; i <= 8; i++)
        packed.insert(packed.end(), {i, 0, 0});
    spec.frames = {{AnimFileFrameEncodingRaw, 1, packed}};
    write("/ext/big.anim", spec);

    struct Case {
        int32_t w, h;
        uint32_t canvas_w, canvas_h;
        std::vector<uint8_t> blues;
    };
    const Case cases[] = {
        {2, 1, 2, 1, {1, 2}},
        {0, 0, 1, 1, {1}},
        {3, 2, 3, 2, {1, 2, 3, 5, 6, 7}},
        {10, 10, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    AnimPlayer* player = anim_player_alloc(root);
    ASSERT_TRUE(anim_player_set_source(player, "/ext/big.anim"));
    lv_timer_handler();
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        lv_obj_set_size(&anim_player_get_base(player)->base, c.w, c.h);
        lv_obj_update_layout(display->screen());
        ASSERT_EQ(buf(player)->header.w, c.canvas_w);
        ASSERT_EQ(buf(player)->header.h, c.canvas_h);
        std::vector<uint8_t> blues;
        const Bytes px = pixels(player);
        for(size_t i = 0; i < px.size(); i += 4)
            blues.push_back(px[i]);
        EXPECT_EQ(blues, c.blues);
    }

    // The offset picks which part the cut-out shows.
    lv_obj_set_size(&anim_player_get_base(player)->base, 2, 1);
    lv_obj_update_layout(display->screen());
    ASSERT_TRUE(anim_player_set_offset(player, -1, -1));
    EXPECT_EQ(pixels(player)[0], 6);
    EXPECT_EQ(pixels(player)[4], 7);
}

TEST_F(AnimPlayerTest, ContextWithoutCallbackStops) {
    AnimPlayer* player = anim_player_alloc(root);
    int context = 0;
    EXPECT_DEATH(anim_player_set_frame_callback(player, nullptr, &context), "");
}

} // namespace
