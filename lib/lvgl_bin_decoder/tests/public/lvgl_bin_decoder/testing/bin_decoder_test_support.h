// Fixtures for the binary image decoder: LVGL over a drive 'C' of host
// files in a temporary directory, a builder of image files, and the LVGL
// log lines of each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lvgl_bin_decoder/lv_bin_decoder.h"
#include "lvgl/lvgl.h"

namespace bin_test {

// Runs LVGL against real files in a temporary directory and records what it logs. Before each test
// the fixture empties the directory and the log, starts LVGL, installs the decoder and registers a
// drive whose callbacks wrap C stdio. Tests write bytes made by the image builder, open them
// through LVGL and search the recorded lines. The log and the root path are globals because the
// callbacks are plain functions without access to the fixture.
inline std::vector<std::string> g_log;
inline std::filesystem::path g_root;

// Drive 'C': paths under g_root.
inline void* fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    // The leading slash must go, because joining a path with an absolute one discards the left
    // side and would leave g_root.
    std::string p = (g_root / std::string(path).substr(path[0] == '/' ? 1 : 0)).string();
    // Neither mode creates a file. A missing one gives a null pointer, which LVGL takes as a
    // failed open.
    return fopen(p.c_str(), mode == LV_FS_MODE_RD ? "rb" : "r+b");
}
inline lv_fs_res_t fs_close(lv_fs_drv_t*, void* f) {
    fclose(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}
inline lv_fs_res_t fs_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)fread(buf, 1, btr, static_cast<FILE*>(f));
    // A short read is still OK and shows only in the count, so noticing a truncated file is left
    // to the caller.
    return LV_FS_RES_OK;
}
inline lv_fs_res_t fs_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    int w = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return fseek(static_cast<FILE*>(f), (long)pos, w) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}
inline lv_fs_res_t fs_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)ftell(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}

class BinDecoderTest : public ::testing::Test {
  protected:
    // LVGL keeps a pointer to the registered driver, so it is a member that lives until after
    // lv_deinit.
    lv_fs_drv_t drv{};

    void SetUp() override {
        // The process id and test name keep tests that run in parallel out of each other's
        // directories.
        g_root =
            std::filesystem::temp_directory_path() / ("bin_decoder_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(g_root);
        std::filesystem::create_directories(g_root);
        g_log.clear();
        // Registered before lv_init so that lines logged during start-up are recorded too.
        lv_log_register_print_cb([](lv_log_level_t, const char* line) { g_log.emplace_back(line); });
        lv_init();
        lv_bin_decoder_init();
        lv_fs_drv_init(&drv);
        drv.letter = 'C';
        drv.open_cb = fs_open;
        drv.close_cb = fs_close;
        drv.read_cb = fs_read;
        drv.seek_cb = fs_seek;
        drv.tell_cb = fs_tell;
        lv_fs_drv_register(&drv);
    }
    void TearDown() override {
        // LVGL shuts down before the log callback and the files it may still use are taken away.
        lv_deinit();
        lv_log_register_print_cb(nullptr);
        std::filesystem::remove_all(g_root);
    }

    static void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
        // Drops the first character, so the path must begin with a slash.
        std::filesystem::path p = g_root / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        // Truncates, so writing to the same path again replaces the file.
        FILE* f = fopen(p.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    // Whether some log line contains the text.
    static bool logged(const std::string& text) {
        for(const auto& l : g_log) {
            if(l.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// An image file: the 12-byte header, then the given bytes (palette and
// pixels, or the compression header and data).
inline std::vector<uint8_t> image_file(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride,
                                       const std::vector<uint8_t>& body, uint16_t flags = 0) {
    // Fields of 16 bits go lowest byte first: a width of 300 is stored as 0x2C 0x01. Nothing is
    // checked against the body, which lets tests build headers that promise too much.
    std::vector<uint8_t> out = {LV_IMAGE_HEADER_MAGIC,
                                cf,
                                (uint8_t)(flags & 0xFF),
                                (uint8_t)(flags >> 8),
                                (uint8_t)(w & 0xFF),
                                (uint8_t)(w >> 8),
                                (uint8_t)(h & 0xFF),
                                (uint8_t)(h >> 8),
                                (uint8_t)(stride & 0xFF),
                                (uint8_t)(stride >> 8),
                                0,
                                0};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The rows of a decoded buffer, each cut to the given byte width.
inline std::vector<uint8_t> rows_of(const lv_draw_buf_t* buf, uint32_t row_bytes, uint32_t skip = 0) {
    std::vector<uint8_t> out;
    for(uint32_t y = 0; y < buf->header.h; y++) {
        const uint8_t* r = buf->data + skip + (size_t)y * buf->header.stride;
        out.insert(out.end(), r, r + row_bytes);
    }
    return out;
}

} // namespace bin_test
