// The chain of image decoders, draw buffers and image drawing of the LVGL
// stand-in, with decoders of the test's own.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// A decoder that answers sources starting with its letter: a w x 1 RGB888
// image of one grey level, opened whole or (rows) through get_area.
struct FakeDecoder {
    char letter;
    // When false, fake_info still accepts the source but fake_open refuses it, so the chain has to
    // go on to another decoder.
    bool open_ok;
    bool rows;
    uint8_t grey;
    int infos = 0, opens = 0, closes = 0;
    lv_image_decoder_t* d = nullptr;
};

// The counter goes up before the check, so refused sources count too. The type is tested first
// because src is read as a string only for a file source.
lv_result_t fake_info(lv_image_decoder_t* d, lv_image_decoder_dsc_t* dsc, lv_image_header_t* h) {
    auto* f = static_cast<FakeDecoder*>(d->user_data);
    f->infos++;
    if(dsc->src_type != LV_IMAGE_SRC_FILE || static_cast<const char*>(dsc->src)[0] != f->letter) {
        return LV_RESULT_INVALID;
    }
    h->magic = LV_IMAGE_HEADER_MAGIC;
    h->cf = LV_COLOR_FORMAT_RGB888;
    h->w = 2;
    h->h = 2;
    // Two pixels of three bytes each, with no padding.
    h->stride = 6;
    return LV_RESULT_OK;
}

// With rows set, decoded stays unset and the first fake_get_area call makes the buffer. Otherwise
// the whole image goes into decoded for the reader and into user_data for fake_close to free.
lv_result_t fake_open(lv_image_decoder_t* d, lv_image_decoder_dsc_t* dsc) {
    auto* f = static_cast<FakeDecoder*>(d->user_data);
    f->opens++;
    if(!f->open_ok) return LV_RESULT_INVALID;
    if(f->rows) return LV_RESULT_OK; // rows only, through get_area
    lv_draw_buf_t* buf = lv_draw_buf_create(2, 2, LV_COLOR_FORMAT_RGB888, 0);
    memset(buf->data, f->grey, buf->data_size);
    dsc->decoded = buf;
    dsc->user_data = buf;
    return LV_RESULT_OK;
}

// Called repeatedly with the same part: LV_COORD_MIN in y1 asks for the first row, later calls
// move down by one, and LV_RESULT_INVALID ends the loop. For rows 0 to 1 the third call reaches y1
// = 2 and stops. The rows share one buffer, so a call overwrites the row before it.
lv_result_t fake_get_area(lv_image_decoder_t* d, lv_image_decoder_dsc_t* dsc, const lv_area_t* full, lv_area_t* part) {
    auto* f = static_cast<FakeDecoder*>(d->user_data);
    if(part->y1 == LV_COORD_MIN) {
        *part = *full;
        part->y2 = part->y1;
        dsc->user_data = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_RGB888, 0);
    } else {
        part->y1++;
        part->y2++;
    }
    if(part->y1 > full->y2) return LV_RESULT_INVALID;
    auto* row = static_cast<lv_draw_buf_t*>(dsc->user_data);
    memset(row->data, f->grey + part->y1, row->data_size); // each row one level brighter
    dsc->decoded = row;
    return LV_RESULT_OK;
}

void fake_close(lv_image_decoder_t* d, lv_image_decoder_dsc_t* dsc) {
    static_cast<FakeDecoder*>(d->user_data)->closes++;
    lv_draw_buf_destroy(static_cast<lv_draw_buf_t*>(dsc->user_data));
}

// The decoder keeps a pointer to f, so f must stay in place for as long as the decoder can be
// called.
void install(FakeDecoder& f) {
    f.d = lv_image_decoder_create();
    f.d->user_data = &f;
    lv_image_decoder_set_info_cb(f.d, fake_info);
    lv_image_decoder_set_open_cb(f.d, fake_open);
    lv_image_decoder_set_get_area_cb(f.d, fake_get_area);
    lv_image_decoder_set_close_cb(f.d, fake_close);
}

// The chain opens file sources before asking the decoders: a drive where
// every path opens.
class ImageDecoderTest : public LvglTest {
  protected:
    lv_fs_drv_t drv{};
    void SetUp() override {
        LvglTest::SetUp();
        lv_fs_drv_init(&drv);
        drv.letter = 'C';
        // The handle only has to be non-null. There is no read_cb, as the fake decoders answer
        // from the name alone and never read the file.
        drv.open_cb = [](lv_fs_drv_t* d, const char*, lv_fs_mode_t) -> void* { return d; };
        drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
        drv.seek_cb = [](lv_fs_drv_t*, void*, uint32_t, lv_fs_whence_t) { return LV_FS_RES_OK; };
        lv_fs_drv_register(&drv);
    }
};

TEST_F(ImageDecoderTest, NewestDecoderFirstAndTheNextOneWhenOpenFails) {
    FakeDecoder older{'x', true, false, 0x10};
    FakeDecoder newer{'x', false, false, 0x20};
    install(older);
    install(newer);
    EXPECT_EQ(newer.d, lv_image_decoder_get_next(nullptr));
    EXPECT_EQ(older.d, lv_image_decoder_get_next(newer.d));

    lv_image_header_t h;
    EXPECT_EQ(LV_RESULT_OK, lv_image_decoder_get_info("x.png", &h));
    EXPECT_EQ(1, newer.infos);
    EXPECT_EQ(0, older.infos); // the first answer is taken
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_info("y.png", &h));

    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, "x.png", nullptr));
    EXPECT_EQ(1, newer.opens);
    // The newer decoder accepted the info but refused to open, so the descriptor names the older
    // one, and the close below must reach that one.
    EXPECT_EQ(older.d, dsc.decoder);
    EXPECT_EQ(0x10, dsc.decoded->data[0]);
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(1, older.closes);
}

TEST_F(ImageDecoderTest, DrawBuffersRefuseStridesShorterThanTheirRows) {
    EXPECT_EQ(6u, lv_draw_buf_width_to_stride(2, LV_COLOR_FORMAT_RGB888));
    EXPECT_EQ(2u, lv_draw_buf_width_to_stride(9, LV_COLOR_FORMAT_I1));
    EXPECT_EQ(4u, lv_draw_buf_width_to_stride(2, LV_COLOR_FORMAT_RGB565A8)); // the colour plane
    // Four pixels need 12 bytes a row, one more than the stride given.
    EXPECT_EQ(nullptr, lv_draw_buf_create(4, 1, LV_COLOR_FORMAT_RGB888, 11));
    lv_draw_buf_t* b = lv_draw_buf_create(2, 2, LV_COLOR_FORMAT_I1, 0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(8u + 2u, b->data_size); // palette, then one byte per row
    lv_draw_buf_destroy(b);
    b = lv_draw_buf_create(2, 2, LV_COLOR_FORMAT_RGB565A8, 0);
    // Four pixels with two bytes of colour and one of alpha: 8 + 4.
    EXPECT_EQ(12u, b->data_size); // the alpha plane after the colours
    lv_draw_buf_destroy(b);
    uint8_t small[5];
    lv_draw_buf_t view;
    // The row needs 6 bytes and the caller's memory has only 5.
    EXPECT_EQ(LV_RESULT_INVALID, lv_draw_buf_init(&view, 2, 1, LV_COLOR_FORMAT_RGB888, 0, small, sizeof small));
}

TEST_F(ImageDecoderTest, ImagesDrawWholeOrByRowsTiledAndClipped) {
    FakeDecoder whole{'w', true, false, 0x40};
    FakeDecoder rows{'r', true, true, 0x80};
    install(whole);
    install(rows);
    // L8 keeps one byte per pixel, and a grey with equal channels keeps its level, so the buffer
    // can be compared with the decoders' greys. Declared after the decoders, the display is
    // destroyed before them.
    TestDisplay disp(5, 2, LV_COLOR_FORMAT_L8);

    lv_obj_t* a = lv_image_create(disp.screen());
    lv_image_set_src(a, "w.img");
    lv_obj_t* b = lv_image_create(disp.screen());
    lv_image_set_src(b, "r.img");
    // Three columns over a source two wide: columns 2 and 3 of the display show one tile, column 4
    // the clipped start of the next.
    lv_obj_set_size(b, 3, 2);
    lv_obj_set_pos(b, 2, 0);
    lv_image_set_inner_align(b, LV_IMAGE_ALIGN_TILE);
    lv_refr_now(disp.disp);
    EXPECT_EQ((std::vector<uint8_t>{
                  0x40, 0x40, 0x80, 0x80, 0x80, //
                  0x40, 0x40, 0x81, 0x81, 0x81, //
              }),
              disp.buf);
    // The number of opens is left free; equal counts show that the opened images were closed
    // again, which is where their buffers are freed.
    EXPECT_EQ(whole.opens, whole.closes);
    EXPECT_EQ(rows.opens, rows.closes);
}

} // namespace
