// The animation-drawn menu: option keys at the ends, the callback, and the
// sections it plays for each move (transition once, then the option's loop).
#include "gui_modules/anim_menu.h"

#include "anim_menu_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using anim_test::Section;
using anim_test::Spec;
using menu_test::MenuFilesTest;
using module_test::key;

// Options 0..2 loop one frame each (levels 10, 20, 30); the transitions
// 0->1 (11, 12), 1->2 (21, 22) and 1->0 (13, 14) have two frames each;
// 2->1 is missing.
Spec three_options() {
    Spec spec;
    spec.fps = 10;
    for(uint8_t level : {10, 20, 30, 11, 12, 21, 22, 13, 14})
        spec.frames.push_back({AnimFileFrameEncodingRaw, 1, anim_test::grey2(level)});
    spec.sections = {
        {0, 0, 0, 0, "item-0"},
        {1, 1, 1, 0, "item-1"},
        {2, 2, 2, 0, "item-2"},
        {3, 4, 3, 0, "transition-0-to-1"},
        {5, 6, 5, 0, "transition-1-to-2"},
        {7, 8, 7, 0, "transition-1-to-0"},
    };
    return spec;
}

struct Chosen {
    std::vector<uint32_t> indices;
};

void choose(uint32_t index, void* context) {
    static_cast<Chosen*>(context)->indices.push_back(index);
}

class AnimMenuTest : public MenuFilesTest {
  protected:
    static AnimPlayer* player(AnimMenu* menu) {
        return reinterpret_cast<AnimPlayer*>(menu);
    }
    static bool press(AnimMenu* menu, InputKey k, InputType type = InputTypeShort) {
        InputEvent event = key(k, type);
        return widget_input(anim_menu_get_base(menu), &event);
    }
};

TEST_F(AnimMenuTest, MovesPlayTheTransitionOnceThenLoopTheOption) {
    write_anim("/ext/menu/options.anim", three_options());
    for(auto* display : displays()) {
        AnimMenu* menu = anim_menu_alloc(root(*display));
        EXPECT_TRUE(lv_obj_has_class(&anim_menu_get_base(menu)->base, &anim_player_lvgl_class));
        Chosen chosen;
        anim_menu_set_callback(menu, choose, &chosen);
        ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu/options.anim", 3));
        run_for(10);
        EXPECT_EQ(levels_over(player(menu), 500), (std::vector<uint8_t>{10}));

        struct Step {
            InputKey key;
            std::vector<uint8_t> levels;
            std::vector<uint32_t> chosen;
        };
        const Step steps[] = {
            {InputKeyOk, {10}, {0}},
            {InputKeyUp, {10, 11, 12, 20}, {0}},
            {InputKeyUp, {20, 21, 22, 30}, {0}},
            {InputKeyUp, {30}, {0}}, // the last option: no move
            {InputKeyStart, {30}, {0, 2}},
            // No "transition-2-to-1": the index moves, the picture stays.
            {InputKeyDown, {30}, {0, 2}},
            {InputKeyOk, {30}, {0, 2, 1}},
            {InputKeyDown, {30, 13, 14, 10}, {0, 2, 1}},
            {InputKeyDown, {10}, {0, 2, 1}}, // the first option: no move
            {InputKeyOk, {10}, {0, 2, 1, 0}},
        };
        for(const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "key " << int(step.key) << " after " << chosen.indices.size());
            EXPECT_TRUE(press(menu, step.key));
            EXPECT_EQ(levels_over(player(menu), 600), step.levels);
            EXPECT_EQ(chosen.indices, step.chosen);
        }

        // Only Short Up, Down, Ok and Start are the menu's.
        EXPECT_FALSE(press(menu, InputKeyBack));
        EXPECT_FALSE(press(menu, InputKeyUp, InputTypeLong));
        EXPECT_FALSE(press(menu, InputKeyOk, InputTypeRepeat));
        EXPECT_EQ(chosen.indices.size(), 4u);
        widget_free(anim_menu_get_base(menu));
    }
}

TEST_F(AnimMenuTest, NewSourceKeepsTheIndexAndAFailedOneStoresNothing) {
    write_anim("/ext/menu/options.anim", three_options());
    Spec two = three_options();
    two.sections.resize(2); // item-0, item-1 only
    write_anim("/ext/menu/two.anim", two);

    AnimMenu* menu = anim_menu_alloc(root(*front));
    Chosen chosen;
    anim_menu_set_callback(menu, choose, &chosen);
    // Without a file there are no options to move through.
    EXPECT_TRUE(press(menu, InputKeyUp));
    EXPECT_TRUE(press(menu, InputKeyOk));
    EXPECT_EQ(chosen.indices, (std::vector<uint32_t>{0}));

    EXPECT_FALSE(anim_menu_set_source(menu, "/ext/menu/missing.anim", 5));
    EXPECT_TRUE(press(menu, InputKeyUp));
    EXPECT_TRUE(press(menu, InputKeyOk));
    EXPECT_EQ(chosen.indices, (std::vector<uint32_t>{0, 0})) << "the failed source set no option count";

    ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu/options.anim", 3));
    press(menu, InputKeyUp);
    press(menu, InputKeyUp);
    // Another file restarts at "item-0" but the option stays where it was.
    ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu/two.anim", 3));
    run_for(10);
    EXPECT_EQ(levels_over(player(menu), 300), (std::vector<uint8_t>{10}));
    press(menu, InputKeyOk);
    EXPECT_EQ(chosen.indices.back(), 2u);

    // A file without "item-0" opens but reports the missing section.
    Spec bare = three_options();
    bare.sections.clear();
    write_anim("/ext/menu/bare.anim", bare);
    EXPECT_FALSE(anim_menu_set_source(menu, "/ext/menu/bare.anim", 3));
    press(menu, InputKeyDown);
    press(menu, InputKeyOk);
    EXPECT_EQ(chosen.indices.back(), 1u) << "the count was stored";
}

using AnimMenuDeathTest = AnimMenuTest;

TEST_F(AnimMenuDeathTest, ZeroOptionsOrNoPathStopTheSystem) {
    write_anim("/ext/menu/options.anim", three_options());
    AnimMenu* menu = anim_menu_alloc(root(*front));
    EXPECT_DEATH(anim_menu_set_source(menu, "/ext/menu/options.anim", 0), "");
    EXPECT_DEATH(anim_menu_set_source(menu, nullptr, 3), "");
}

} // namespace
