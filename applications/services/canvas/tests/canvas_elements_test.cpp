// Element records across requests: lifetimes (also far-off ones), the
// element limit, a change of kind, deletes by id and by app, and refused
// requests that must leave the screen as it was.
#include "canvas_test_support.h"

#include <climits>

namespace {

using namespace canvas_test;

class CanvasElementsTest : public CanvasTest {
  protected:
    static time_t now() {
        return time_t(rova_hal_rtc_get_timestamp());
    }
    static CanvasElementsArray_t many(const std::string& prefix, size_t count) {
        CanvasElementsArray_t elements;
        for(size_t i = 0; i < count; i++)
            elements.push_back(rectangle(prefix + std::to_string(i)));
        return elements;
    }
};

TEST_F(CanvasElementsTest, TimeoutRemovesAnElementAndZeroKeepsIt) {
    CanvasElement brief = rectangle("brief");
    brief.timeout = 1;
    CanvasElement kept = rectangle("kept");
    kept.timeout = 1;
    ASSERT_EQ(draw("a", 0, {brief, kept}), CanvasResultOk);
    // Sent again without timeout or deadline: kept for good.
    kept.timeout = 0;
    ASSERT_EQ(draw("a", 0, {kept}), CanvasResultOk);
    // Taken after the second draw, while the one second of brief has been running since the first,
    // hence 900 and not 1000 ms as the lower bound.
    const uint32_t start = rova_get_tick();
    ASSERT_TRUE(wait_for([&] { return shown_count() == 1; }));
    EXPECT_GE(rova_get_tick() - start, 900u);
    // At least 900 + 600 ms have then passed since kept was resent, so its old 1 s timeout would
    // have fired by now if the resend had not cancelled it.
    rova_delay_ms(600);
    EXPECT_EQ(shown_count(), 1u);

    // The last timed element going closes the screen.
    kept.timeout = 1;
    ASSERT_EQ(draw("a", 0, {kept}), CanvasResultOk);
    EXPECT_TRUE(wait_for([&] { return !screen().open; }));
}

TEST_F(CanvasElementsTest, FarOffLifetimesDoNotWrapAround) {
    // 4294968 s is 704 ms once multiplied into 32-bit milliseconds.
    CanvasElement long_timeout = rectangle("timeout");
    long_timeout.timeout = 4294968;
    CanvasElement far_deadline = rectangle("deadline");
    far_deadline.display_until = now() + 4294968;
    CanvasElement end_of_time = rectangle("end");
    // The remaining seconds times 1000 exceed 64 bits, so widening to 64 bits alone is not enough
    // here.
    end_of_time.display_until = LLONG_MAX;
    CanvasElement longest = rectangle("longest");
    // Times 1000 this is 4294967295000, which reads as -1000 in signed 32-bit milliseconds:
    // already expired instead of 136 years away.
    longest.timeout = UINT32_MAX;
    ASSERT_EQ(draw("a", 0, {long_timeout, far_deadline, end_of_time, longest}), CanvasResultOk);
    rova_delay_ms(1200);
    EXPECT_EQ(shown_count(), 4u);
}

TEST_F(CanvasElementsTest, DeadlinesInThePast) {
    CanvasElement past = rectangle("past");
    past.display_until = now() - 10;
    CanvasElement also_past = rectangle("also", GuiDisplayIdBack);
    also_past.display_until = 1;
    // With nothing shown and nothing left to show, the request is answered with a result of its
    // own and no lock is taken.
    EXPECT_EQ(draw("a", 0, {past, also_past}), CanvasResultEmptyScreen);
    EXPECT_FALSE(screen().open);
    EXPECT_EQ(low_power().locks, 0);

    // While open, an expired element removes the shown one of its id.
    ASSERT_EQ(draw("a", 0, {rectangle("past"), rectangle("other")}), CanvasResultOk);
    // The same expired element is now a valid request: it takes the shown past away, and other
    // keeps the screen open.
    EXPECT_EQ(draw("a", 0, {past}), CanvasResultOk);
    EXPECT_EQ(shown_count(), 1u);
}

TEST_F(CanvasElementsTest, ElementLimitRefusesTheWholeRequest) {
    // While closed: nothing opens.
    EXPECT_EQ(draw("a", 0, many("n", CANVAS_ELEMENTS_MAX + 1)), CanvasResultTooManyElements);
    EXPECT_FALSE(screen().open);

    ASSERT_EQ(draw("a", 0, many("n", 60)), CanvasResultOk);
    // 60 + 41 = 101 is one over the limit. The count stays at 60, so not even the 40 that would
    // have fitted are added.
    EXPECT_EQ(draw("a", 0, many("m", 41)), CanvasResultTooManyElements);
    EXPECT_EQ(shown_count(), 60u);
    // Ids already shown do not count twice, and 100 fit.
    EXPECT_EQ(draw("a", 0, many("n", 60)), CanvasResultOk);
    EXPECT_EQ(draw("a", 0, many("m", 40)), CanvasResultOk);
    EXPECT_EQ(shown_count(), 100u);
}

TEST_F(CanvasElementsTest, ChangeOfKindOrDisplayRefusesTheWholeRequest) {
    ASSERT_EQ(draw("a", 0, {text("t", "hi")}), CanvasResultOk);
    // new is valid and comes before the conflicting t. It must not appear, so a conflict further
    // on has to hold back the elements before it.
    EXPECT_EQ(draw("a", 0, {rectangle("new"), rectangle("t")}), CanvasResultBadParameters);
    EXPECT_EQ(draw("a", 0, {rectangle("new"), text("t", "hi", GuiDisplayIdBack)}), CanvasResultBadParameters);
    // Within one request as well.
    EXPECT_EQ(draw("a", 0, {rectangle("twice"), text("twice", "x")}), CanvasResultBadParameters);
    const Screen seen = screen();
    EXPECT_EQ(seen.front.size(), 1u);
    EXPECT_TRUE(seen.back.empty());
    // The text is updated in place, not doubled.
    EXPECT_EQ(draw("a", 0, {text("t", "hello")}), CanvasResultOk);
    EXPECT_EQ(shown_count(), 1u);
}

TEST_F(CanvasElementsTest, DeletesByIdAndByApp) {
    const char* unknown[] = {"x", nullptr};
    EXPECT_EQ(canvas_delete_elements(canvas(), nullptr, nullptr), CanvasResultOk);
    // Naming an id that is not shown is an error even on an empty canvas, whereas deleting
    // everything there succeeds.
    EXPECT_EQ(canvas_delete_elements(canvas(), "a", unknown), CanvasResultNonexistentElementId);

    ASSERT_EQ(draw("a", 0, {rectangle("x"), rectangle("y"), rectangle("z")}), CanvasResultOk);
    const char* one_unknown[] = {"x", "nope", nullptr};
    // x exists but survives, because one unknown id refuses the whole list.
    EXPECT_EQ(canvas_delete_elements(canvas(), "a", one_unknown), CanvasResultNonexistentElementId);
    EXPECT_EQ(shown_count(), 3u);
    EXPECT_EQ(canvas_delete_elements(canvas(), "b", nullptr), CanvasResultWrongAppId);
    EXPECT_EQ(shown_count(), 3u);

    const char* twice[] = {"x", "x", nullptr};
    EXPECT_EQ(canvas_delete_elements(canvas(), "a", twice), CanvasResultOk);
    EXPECT_EQ(shown_count(), 2u);
    const char* rest[] = {"y", "z", nullptr};
    // A null app id addresses whichever app is shown. The screen is checked without polling, so it
    // must be closed when the call returns.
    EXPECT_EQ(canvas_delete_elements(canvas(), nullptr, rest), CanvasResultOk);
    EXPECT_FALSE(screen().open);
}

TEST_F(CanvasElementsTest, HigherZIndexIsDrawnOnTop) {
    CanvasElement low = rectangle("low");
    low.z_index = -5;
    CanvasElement high = text("high", "x");
    high.z_index = 7;
    CanvasElement middle = rectangle("middle");
    middle.z_index = 0;
    middle.type = CanvasElementTypeImage;
    middle.image.file_path = "/ext/none.image";
    middle.image.opacity = 255;
    // Sent as high, low, middle, so the order read back can come from z_index alone. Each element
    // has another kind because Screen records classes, not ids.
    ASSERT_EQ(draw("a", 0, {high, low, middle}), CanvasResultOk);
    const Screen seen = screen();
    ASSERT_EQ(seen.front.size(), 3u);
    EXPECT_EQ(seen.front[0], &rectangle_lvgl_class);
    EXPECT_EQ(seen.front[1], &image_lvgl_class);
    EXPECT_EQ(seen.front[2], &label_lvgl_class);
}

} // namespace
