// The QR-code widget: the version, module scale and margin it picks for
// its size, its palette, its failures, and what reaches the display.

#include <qrcodegen/qrcodegen.hpp>

#include <memory>
#include <string>

#include "lvgl_bin_decoder/lv_bin_decoder.h"
#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;
using qrcodegen::QrCode;
using qrcodegen::QrSegment;

namespace {

// Objects need a display to live on.
class QrCodeTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        lv_bin_decoder_init(); // draws the code's one-bit buffer
        display = std::make_unique<TestDisplay>(80, 80, LV_COLOR_FORMAT_RGB888);
    }
    void TearDown() override {
        LvglTest::TearDown(); // deletes the display before its buffer goes
        display.reset();
    }
    std::unique_ptr<TestDisplay> display;
};

const lv_draw_buf_t* buffer_of(lv_obj_t* qr) {
    return reinterpret_cast<lv_qrcode_t*>(qr)->draw_buf;
}

// Index of pixel (x, y) of the one-bit buffer: 1 dark, 0 light.
int bit_at(const lv_draw_buf_t* buf, int x, int y) {
    const uint8_t* plane = buf->data + 8;
    return (plane[(size_t)y * buf->header.stride + x / 8] >> (7 - x % 8)) & 1;
}

// What the buffer must hold: the code of that exact version, each module a
// scale x scale square from (margin, margin), light around it.
void expect_code(const lv_draw_buf_t* buf, const std::string& text, int version, int scale, int margin) {
    QrCode code = QrCode::encodeSegments({QrSegment::makeBytes({text.begin(), text.end()})}, QrCode::Ecc::MEDIUM,
                                         version, version, -1, true);
    const int side = (int)buf->header.w;
    int mismatches = 0;
    for(int y = 0; y < side; y++) {
        for(int x = 0; x < side; x++) {
            int mx = (x - margin) / scale, my = (y - margin) / scale;
            bool inside = x >= margin && y >= margin && mx < code.getSize() && my < code.getSize();
            int want = inside && code.getModule(mx, my) ? 1 : 0;
            if(bit_at(buf, x, y) != want) mismatches++;
        }
    }
    EXPECT_EQ(mismatches, 0) << "size " << side << " version " << version;
}

TEST_F(QrCodeTest, PicksTheLargestVersionThatKeepsTheScaleOfTheSmallestFit) {
    struct Case {
        int32_t size;
        std::string text;
        int version, scale, margin;
    };
    const Case cases[] = {
        // 45 bytes need version 4 (33 modules): 2 pixels each fill 66 exactly.
        {66, "https://help.example.com/connect-wifi-from-pc", 4, 2, 0},
        // 40 bytes fit version 3 at scale 1, so the code grows to version 5 (37).
        {39, "https://github.com/example/library-home", 5, 1, 1},
        // One byte: version 1 (21) at scale 4, then version 2 (25) keeps it.
        {100, "A", 2, 4, 0},
        // The leftover pixels split evenly: 21 x 3 = 63 in 64.
        {64, "A", 1, 3, 0},
        {70, "A", 1, 3, 3},
    };
    for(const Case& c : cases) {
        lv_obj_t* qr = lv_qrcode_create(display->screen());
        lv_qrcode_set_size(qr, c.size);
        ASSERT_EQ(lv_qrcode_update(qr, c.text.data(), (uint32_t)c.text.size()), LV_RESULT_OK) << c.size;
        const lv_draw_buf_t* buf = buffer_of(qr);
        ASSERT_EQ(buf->header.cf, LV_COLOR_FORMAT_I1);
        ASSERT_EQ((int32_t)buf->header.w, c.size);
        ASSERT_EQ((int32_t)buf->header.h, c.size);
        expect_code(buf, c.text, c.version, c.scale, c.margin);
        // Palette: 0 light (white), 1 dark (black), opaque.
        const uint8_t palette[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF};
        EXPECT_EQ(memcmp(buf->data, palette, sizeof(palette)), 0);
        lv_obj_delete(qr);
    }
}

TEST_F(QrCodeTest, DataThatDoesNotFitFailsAndLeavesALightSquare) {
    lv_obj_t* qr = lv_qrcode_create(display->screen());
    EXPECT_EQ(lv_qrcode_update(qr, "A", 1), LV_RESULT_INVALID); // no size yet

    struct Case {
        int32_t size;
        std::string text;
    };
    const Case cases[] = {
        {40, std::string(2400, 'x')}, // beyond version 40 (2331 bytes at medium)
        {20, "A"},                    // narrower than version 1 (21 modules)
        {32, std::string(60, 'x')},   // needs version 4 (33 modules)
    };
    for(const Case& c : cases) {
        lv_qrcode_set_size(qr, c.size);
        if(c.size >= 21) {
            ASSERT_EQ(lv_qrcode_update(qr, "A", 1), LV_RESULT_OK);
        }
        EXPECT_EQ(lv_qrcode_update(qr, c.text.data(), (uint32_t)c.text.size()), LV_RESULT_INVALID) << c.size;
        const lv_draw_buf_t* buf = buffer_of(qr);
        int dark = 0;
        for(int y = 0; y < c.size; y++) {
            for(int x = 0; x < c.size; x++)
                dark += bit_at(buf, x, y);
        }
        EXPECT_EQ(dark, 0) << "nothing of the previous code stays, size " << c.size;
    }
    lv_obj_delete(qr);
}

TEST_F(QrCodeTest, DisplayShowsEachNewCodeNotACachedOne) {
    TestDisplay& d = *display;
    lv_obj_t* qr = lv_qrcode_create(d.screen());
    lv_qrcode_set_size(qr, 66);
    lv_obj_set_pos(qr, 0, 0);
    lv_obj_set_style_pad_all(qr, 3, 0);
    for(const std::string text : {"first code", "a second, different and longer code"}) {
        ASSERT_EQ(lv_qrcode_update(qr, text.data(), (uint32_t)text.size()), LV_RESULT_OK);
        lv_refr_now(d.disp);
        const lv_draw_buf_t* buf = buffer_of(qr);
        int mismatches = 0;
        for(int y = 0; y < 66; y++) {
            for(int x = 0; x < 66; x++) {
                uint32_t want = bit_at(buf, x, y) ? 0x000000 : 0xFFFFFF;
                if(d.px(x + 3, y + 3) != want) mismatches++;
            }
        }
        EXPECT_EQ(mismatches, 0) << text;
    }
    EXPECT_EQ(lv_obj_get_width(qr), 72); // the code plus its padding
}

} // namespace
