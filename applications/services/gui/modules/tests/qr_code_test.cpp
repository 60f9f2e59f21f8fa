// QRCode: the card and its code object of their own classes, the back
// theme's card look, and the encoding of the text.
#include "gui_modules/testing/module_test_support.h"
#include "gui_modules/qr_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class QRCodeTest : public module_test::ModuleTest {
  protected:
    // The code object is the card's first child. CardHoldsTheCodeOnBothDisplays asserts that it is
    // the only one.
    static lv_obj_t* code(QRCode* qr) {
        return lv_obj_get_child(&qr_code_get_base(qr)->base, 0);
    }
    // The cast is valid because the code's class derives from lv_qrcode_class. The bytes are
    // copied out, so a later update of the object does not change a result already taken.
    static Bytes plane(lv_obj_t* qr_obj) {
        const lv_draw_buf_t* b = reinterpret_cast<lv_qrcode_t*>(qr_obj)->draw_buf;
        return Bytes(b->data, b->data + b->data_size);
    }
};

TEST_F(QRCodeTest, CardHoldsTheCodeOnBothDisplays) {
    for(lvgl_test::TestDisplay* display : displays()) {
        QRCode* qr = qr_code_alloc(root(*display));
        lv_obj_t* obj = &qr_code_get_base(qr)->base;
        EXPECT_EQ(lv_obj_get_class(obj), &qr_code_card_lvgl_class);
        EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-qr_code");
        ASSERT_EQ(lv_obj_get_child_count(obj), 1u);
        EXPECT_EQ(lv_obj_get_class(code(qr)), &qr_code_qr_lvgl_class);
        // lv_obj_check_type wants the exact class, while lv_obj_has_class also accepts base
        // classes. Together they show a class of its own that still works as an LVGL QR code.
        EXPECT_TRUE(lv_obj_check_type(code(qr), &qr_code_qr_lvgl_class));
        EXPECT_TRUE(lv_obj_has_class(code(qr), &lv_qrcode_class));

        // The size goes first: setting data on a module without a size is fatal.
        qr_code_set_size(qr, 40);
        qr_code_set_data(qr, "https://ovrelta.local/pair?id=1234");
        // Widths and heights are read from computed coordinates, which are stale until the layout
        // has run.
        lv_obj_update_layout(display->screen());
        EXPECT_EQ(lv_obj_get_width(code(qr)), 40);
        EXPECT_EQ(lv_obj_get_height(code(qr)), 40);
        qr_code_free(qr);
    }
}

TEST_F(QRCodeTest, BackThemeDrawsTheCard) {
    QRCode* qr = qr_code_alloc(root(*back));
    lv_obj_t* obj = &qr_code_get_base(qr)->base;
    EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_TRUE(lv_color_eq(lv_obj_get_style_bg_color(obj, LV_PART_MAIN), lv_color_white()));
    qr_code_set_size(qr, 30);
    lv_obj_update_layout(back->screen());
    // The card wraps its code: 30 pixels plus 4 of padding on either side make 38.
    EXPECT_EQ(lv_obj_get_width(obj), 38);
}

TEST_F(QRCodeTest, EncodesTheWholeText) {
    // 28 bytes, with a tab in the middle that has to reach the encoder unchanged.
    const std::string text = "WIFI:S:ovrelta;T:WPA;P:a\tb;;";
    QRCode* qr = qr_code_alloc(root(*back));
    qr_code_set_size(qr, 58);
    qr_code_set_data(qr, text.c_str());

    // The same code as LVGL's own QR-code object gives for those bytes.
    lv_obj_t* reference = lv_qrcode_create(back->screen());
    // Both objects need the same size, since the buffers can only match when their dimensions do.
    lv_qrcode_set_size(reference, 58);
    ASSERT_EQ(lv_qrcode_update(reference, text.data(), uint32_t(text.size())), LV_RESULT_OK);
    EXPECT_EQ(plane(code(qr)), plane(reference));

    // A shorter text is another code.
    ASSERT_EQ(lv_qrcode_update(reference, text.data(), uint32_t(text.size() - 1)), LV_RESULT_OK);
    // Leaving out only the last of the 28 bytes gives another plane, so the equality above would
    // notice a module that cut the text short.
    EXPECT_NE(plane(code(qr)), plane(reference));
}

using QRCodeDeathTest = QRCodeTest;

// Each death statement runs in a child process, so the module here keeps its state from one case
// to the next.
TEST_F(QRCodeDeathTest, MissingOrUnfittingTextStops) {
    QRCode* qr = qr_code_alloc(root(*back));
    EXPECT_DEATH(qr_code_set_data(qr, "no size yet"), "");
    // With a size set, the next two cases can only stop because of their text. 300 bytes need a
    // symbol at least 61 modules wide, which cannot fit in 25 pixels.
    qr_code_set_size(qr, 25);
    EXPECT_DEATH(qr_code_set_data(qr, nullptr), "");
    // Far more than a 25-pixel code holds.
    EXPECT_DEATH(qr_code_set_data(qr, std::string(300, 'x').c_str()), "");
    EXPECT_DEATH(qr_code_alloc(nullptr), "");
}

} // namespace
