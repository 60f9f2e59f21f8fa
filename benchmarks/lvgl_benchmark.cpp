// A full redraw by the LVGL stand-in's software renderer of a typical menu
// on the 72 x 16 RGB888 front screen and the 160 x 80 L8 back screen, in
// microseconds per frame; "tick_pct" is the frame's share of the 8 ms GUI
// tick in percent, also printed (the median of the repetitions) after the
// runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "lvgl/testing/lvgl_font_builder.h"
#include "median_reporter.h"
#include "lvgl/lvgl.h"

namespace {

uint32_t g_tick = 0;
constexpr double GuiTickSeconds = 8e-3;

struct Screen {
    lv_display_t* disp;
    std::vector<uint8_t> buf;
    std::vector<uint8_t> font_data;
    lv_font_t* font;
};

// A list of six items (icon, growing label, arrow), the second focused and
// drawn inverted with rounded corners, as the themes make them.
void build_menu(lv_obj_t* scr, const lv_font_t* font) {
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_text_font(scr, font, 0);
    lv_obj_set_style_text_color(scr, lv_color_hex(0xAAAAAA), 0);
    lv_obj_t* list = lv_obj_create(scr);
    lv_obj_remove_style_all(list);
    lv_obj_set_size(list, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(list, 2, 0);
    lv_obj_set_style_pad_left(list, 2, 0);
    for(int i = 0; i < 6; i++) {
        lv_obj_t* item = lv_obj_create(list);
        lv_obj_remove_style_all(item);
        lv_obj_set_size(item, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(item, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_hor(item, 3, 0);
        lv_obj_set_style_radius(item, 4, 0);
        if(i == 1) {
            lv_obj_set_style_bg_color(item, lv_color_white(), 0);
            lv_obj_set_style_bg_opa(item, LV_OPA_COVER, 0);
            lv_obj_set_style_text_color(item, lv_color_black(), 0);
        }
        lv_obj_t* icon = lv_obj_create(item);
        lv_obj_remove_style_all(icon);
        lv_obj_set_size(icon, 7, 7);
        lv_obj_set_style_border_width(icon, 1, 0);
        lv_obj_set_style_border_color(icon, lv_color_hex(0x16A34A), 0);
        lv_obj_set_style_margin_right(icon, 4, 0);
        lv_obj_t* label = lv_label_create(item);
        lv_label_set_text(label, i == 1 ? "Settings and more" : "Menu entry");
        lv_obj_set_flex_grow(label, 1);
        lv_label_set_long_mode(label, LV_LABEL_LONG_CLIP);
        lv_obj_t* arrow = lv_label_create(item);
        lv_label_set_text(arrow, ">");
    }
}

void redraw(benchmark::State& state, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_init();
    lv_tick_set_cb([] { return g_tick; });
    Screen s;
    s.disp = lv_display_create(w, h);
    lv_display_set_color_format(s.disp, cf);
    s.buf.assign((size_t)w * h * lv_color_format_get_size(cf), 0);
    lv_display_set_flush_cb(s.disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(s.disp, s.buf.data(), nullptr, (uint32_t)s.buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    s.font_data = lvgl_test::FontBuilder::ascii().build();
    s.font = lv_binfont_create_from_buffer(s.font_data.data(), (uint32_t)s.font_data.size());
    build_menu(lv_display_get_screen_active(s.disp), s.font);
    lv_refr_now(s.disp);
    // Wall time per frame over the tick's length: a plain figure, not a rate,
    // so that the console does not print it as seconds.
    const auto start = std::chrono::steady_clock::now();
    for(auto _ : state) {
        lv_obj_invalidate(lv_display_get_screen_active(s.disp));
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(s.buf.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    const double percent = 100.0 * per_frame / GuiTickSeconds;
    state.counters["tick_pct"] = percent;
    lv_deinit();
    lv_binfont_destroy(s.font);
}

void BM_FrontFullRedrawRgb888(benchmark::State& state) {
    redraw(state, 72, 16, LV_COLOR_FORMAT_RGB888);
}
void BM_BackFullRedrawL8(benchmark::State& state) {
    redraw(state, 160, 80, LV_COLOR_FORMAT_L8);
}

// What a drawing through the API asks of the front screen: N small
// rectangles on a black cover over the menu, all moved to new places, then
// laid out and redrawn ("elements" rectangles; compare with the full
// redraw above).
void BM_FrontMoveRectangles(benchmark::State& state) {
    const auto count = (int32_t)state.range(0);
    lv_init();
    lv_tick_set_cb([] { return g_tick; });
    Screen s;
    s.disp = lv_display_create(72, 16);
    s.buf.assign((size_t)72 * 16 * 3, 0);
    lv_display_set_flush_cb(s.disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(s.disp, s.buf.data(), nullptr, (uint32_t)s.buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    s.font_data = lvgl_test::FontBuilder::ascii().build();
    s.font = lv_binfont_create_from_buffer(s.font_data.data(), (uint32_t)s.font_data.size());
    build_menu(lv_display_get_screen_active(s.disp), s.font);
    lv_obj_t* cover = lv_obj_create(lv_display_get_layer_top(s.disp));
    lv_obj_remove_style_all(cover);
    lv_obj_set_size(cover, 72, 16);
    lv_obj_set_style_bg_color(cover, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(cover, LV_OPA_COVER, 0);
    std::vector<lv_obj_t*> rectangles;
    for(int32_t i = 0; i < count; i++) {
        lv_obj_t* r = lv_obj_create(cover);
        lv_obj_remove_style_all(r);
        lv_obj_set_size(r, 2, 2);
        lv_obj_set_style_bg_color(r, lv_color_hex(0xFF0000), 0);
        lv_obj_set_style_bg_opa(r, LV_OPA_COVER, 0);
        lv_obj_set_style_border_width(r, 0, 0);
        lv_obj_set_style_radius(r, 0, 0);
        rectangles.push_back(r);
    }
    lv_refr_now(s.disp);
    int32_t shift = 0;
    for(auto _ : state) {
        shift++;
        for(int32_t i = 0; i < count; i++)
            lv_obj_set_pos(rectangles[(size_t)i], (i * 3 + shift) % 70, (i / 24) % 14);
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(s.buf.data());
    }
    lv_deinit();
    lv_binfont_destroy(s.font);
}

BENCHMARK(BM_FrontFullRedrawRgb888)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackFullRedrawL8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontMoveRectangles)->Arg(1)->Arg(10)->Arg(100)->ArgName("elements")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The medians over the repetitions, not whichever body ran last.
    MedianReporter reporter("tick_pct");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("front 72 x 16 RGB888: %.3f %% of the 8 ms GUI tick\n", reporter.median("BM_FrontFullRedrawRgb888"));
    printf("back 160 x 80 L8: %.3f %% of the 8 ms GUI tick\n", reporter.median("BM_BackFullRedrawL8"));
    return 0;
}
