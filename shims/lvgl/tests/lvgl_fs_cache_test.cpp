// The per-file read cache of file-system drivers that ask for one: reads
// and seeks inside the cached window stay off the driver, reads beyond it
// or larger than it reach the driver, and every byte read is the file's.

#include <random>

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

constexpr uint32_t kCacheSize = 8;

// A drive over one in-memory file, counting what reaches it. Seeks behave
// as the storage drive's: from the end by more than the size lands at 0.
struct CountingFs {
    std::vector<uint8_t> data;
    uint32_t pos = 0;
    int reads = 0, seeks = 0;
    // The driver is registered by address and its callbacks find the object through user_data, so
    // a CountingFs must not be moved or copied while the drive is in use.
    lv_fs_drv_t drv{};

    explicit CountingFs(uint32_t cache_size) {
        lv_fs_drv_init(&drv);
        drv.letter = 'M';
        drv.cache_size = cache_size;
        drv.user_data = this;
        // The callbacks are lambdas without captures, as plain function pointers need. The handle
        // is the object itself, so the position is shared: opening rewinds it, and two files open
        // at once would disturb each other.
        drv.open_cb = [](lv_fs_drv_t* d, const char*, lv_fs_mode_t) -> void* {
            self(d)->pos = 0;
            return d->user_data;
        };
        drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
        drv.read_cb = [](lv_fs_drv_t* d, void*, void* buf, uint32_t btr, uint32_t* br) {
            CountingFs* fs = self(d);
            fs->reads++;
            // A seek may leave the position past the end, where the unsigned subtraction would
            // wrap. Position 1000 in an empty file gives 0 bytes left and a successful read of
            // nothing.
            uint32_t left = fs->pos < fs->data.size() ? (uint32_t)fs->data.size() - fs->pos : 0;
            *br = btr < left ? btr : left;
            if(*br > 0) memcpy(buf, fs->data.data() + fs->pos, *br);
            fs->pos += *br;
            return LV_FS_RES_OK;
        };
        drv.write_cb = [](lv_fs_drv_t* d, void*, const void* buf, uint32_t btw, uint32_t* bw) {
            CountingFs* fs = self(d);
            // The vector grows before the copy because growing may move its storage; a gap past
            // the old end becomes zeros.
            if(fs->data.size() < fs->pos + btw) fs->data.resize(fs->pos + btw);
            memcpy(fs->data.data() + fs->pos, buf, btw);
            fs->pos += btw;
            *bw = btw;
            return LV_FS_RES_OK;
        };
        drv.seek_cb = [](lv_fs_drv_t* d, void*, uint32_t p, lv_fs_whence_t whence) {
            CountingFs* fs = self(d);
            fs->seeks++;
            uint32_t size = (uint32_t)fs->data.size();
            if(whence == LV_FS_SEEK_SET)
                fs->pos = p;
            else if(whence == LV_FS_SEEK_CUR)
                fs->pos += p;
            else if(whence == LV_FS_SEEK_END)
                fs->pos = p <= size ? size - p : 0;
            else
                fs->pos = 0;
            return LV_FS_RES_OK;
        };
        drv.tell_cb = [](lv_fs_drv_t* d, void*, uint32_t* p) {
            *p = self(d)->pos;
            return LV_FS_RES_OK;
        };
        lv_fs_drv_register(&drv);
    }
    static CountingFs* self(lv_fs_drv_t* d) {
        return static_cast<CountingFs*>(d->user_data);
    }
};

// Seven is odd, so the bytes 1, 8, 15 and so on repeat only after 256 offsets. In files this
// short, a byte from a wrong offset shows as a mismatch.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for(size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 7 + 1);
    return v;
}

class FsCacheTest : public LvglTest {};

TEST_F(FsCacheTest, WindowServesReadsAndSeeksInsideIt) {
    CountingFs fs(kCacheSize);
    fs.data = pattern(40);
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "M:/file", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_NE(f.cache, nullptr);

    struct Step {
        const char* what;
        uint32_t seek_to; /* UINT32_MAX: no seek */
        uint32_t read;
        int driver_reads, driver_seeks; /* added by the step */
    };
    // The steps build on each other, so their order matters. The first fill holds offsets 0 to 7,
    // which also serves the reads at 3 and 1. The read of 6 at offset 6 takes two bytes from it
    // and refills from 8, ending at 12; the read of 20 then ends at 32. The last step costs two
    // seeks: one moves to 36, outside the window, and one goes with the fill.
    const Step steps[] = {
        {"first read fills the window", UINT32_MAX, 3, 1, 1},
        {"next read from the window", UINT32_MAX, 3, 0, 0},
        {"seek back inside it", 1, 2, 0, 0},
        {"read across its end: the rest refills it", 6, 6, 1, 1},
        {"read larger than the cache goes straight to the driver", UINT32_MAX, 20, 1, 1},
        {"seek outside the window reaches the driver", 2, 0, 0, 1},
        {"read past the end of the file gets what is there", 36, 8, 1, 2},
    };
    for(const Step& s : steps) {
        // Taken before the seek, so that driver calls made by the seek itself count toward the
        // step.
        int reads = fs.reads, seeks = fs.seeks;
        uint32_t at = 0;
        if(s.seek_to != UINT32_MAX) {
            ASSERT_EQ(lv_fs_seek(&f, s.seek_to, LV_FS_SEEK_SET), LV_FS_RES_OK);
        }
        lv_fs_tell(&f, &at);
        std::vector<uint8_t> got(s.read);
        uint32_t br = 0;
        if(s.read > 0) {
            ASSERT_EQ(lv_fs_read(&f, got.data(), s.read, &br), LV_FS_RES_OK);
        }
        // The last step asks for 8 bytes at 36; 44 is past 40, so 4 are expected.
        uint32_t expect = at + s.read <= 40 ? s.read : 40 - at;
        ASSERT_EQ(br, expect) << s.what;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + br, fs.data.begin() + at)) << s.what;
        EXPECT_EQ(fs.reads - reads, s.driver_reads) << s.what;
        EXPECT_EQ(fs.seeks - seeks, s.driver_seeks) << s.what;
        uint32_t now = 0;
        lv_fs_tell(&f, &now);
        EXPECT_EQ(now, at + br) << s.what;
    }
    // From the end the driver knows the size: 10 back in a 40-byte file.
    ASSERT_EQ(lv_fs_seek(&f, 10, LV_FS_SEEK_END), LV_FS_RES_OK);
    uint32_t now = 0;
    lv_fs_tell(&f, &now);
    EXPECT_EQ(now, 30u);
    lv_fs_close(&f);
}

// A window that got no bytes at offset 0 must not look as if it held every
// offset (its last offset would wrap to the top of the range).
TEST_F(FsCacheTest, EmptyFileHoldsNothingAtAnyOffset) {
    CountingFs fs(kCacheSize);
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "M:/empty", LV_FS_MODE_RD), LV_FS_RES_OK);
    uint8_t buf[16];
    // A count no read here can give, so a read that leaves br untouched fails the check.
    uint32_t br = 99;
    EXPECT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    EXPECT_EQ(br, 0u);
    for(uint32_t at : {1000u, 5u, 0u}) {
        ASSERT_EQ(lv_fs_seek(&f, at, LV_FS_SEEK_SET), LV_FS_RES_OK);
        br = 99;
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof(buf), &br), LV_FS_RES_OK);
        EXPECT_EQ(br, 0u) << at;
    }
    lv_fs_close(&f);
}

// Random reads, seeks and writes against a plain copy of the file.
TEST_F(FsCacheTest, MixedAccessMatchesTheFile) {
    CountingFs fs(kCacheSize);
    fs.data = pattern(64);
    std::vector<uint8_t> model = fs.data;
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "M:/file", LV_FS_MODE_WR), LV_FS_RES_OK);
    // The fixed seed gives the same sequence on each run, so the step number in a failure can be
    // reached again.
    std::mt19937 rng(12345);
    uint32_t pos = 0;
    for(int i = 0; i < 3000; i++) {
        uint32_t op = rng() % 10;
        if(op < 5) {
            // Lengths 0 to 19 against a window of 8 give empty reads, reads that fit and reads
            // larger than the cache. The extra byte keeps the buffer non-empty for n = 0.
            uint32_t n = rng() % 20;
            std::vector<uint8_t> got(n + 1);
            uint32_t br = 0;
            ASSERT_EQ(lv_fs_read(&f, got.data(), n, &br), LV_FS_RES_OK);
            uint32_t expect = pos < model.size() ? std::min<uint32_t>(n, (uint32_t)model.size() - pos) : 0;
            ASSERT_EQ(br, expect) << "step " << i;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + br, model.begin() + pos)) << "step " << i;
            pos += br;
        } else if(op < 8) {
            // Up to 71, so it can land past the 64 bytes the file starts with, where a read must
            // give 0.
            uint32_t to = rng() % 72;
            ASSERT_EQ(lv_fs_seek(&f, to, LV_FS_SEEK_SET), LV_FS_RES_OK);
            pos = to;
        } else if(op < 9) {
            uint32_t back = rng() % 8;
            ASSERT_EQ(lv_fs_seek(&f, back, LV_FS_SEEK_END), LV_FS_RES_OK);
            pos = back <= model.size() ? (uint32_t)model.size() - back : 0;
        } else if(pos <= model.size()) {
            // Writes start at or before the end, so the model never has a gap to fill. From
            // further out the step only repeats the tell check.
            uint8_t bytes[3] = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng()};
            uint32_t bw = 0;
            ASSERT_EQ(lv_fs_write(&f, bytes, sizeof(bytes), &bw), LV_FS_RES_OK);
            if(model.size() < pos + 3) model.resize(pos + 3);
            memcpy(model.data() + pos, bytes, 3);
            pos += 3;
        }
        // A fill leaves the driver ahead of the reader: after 3 bytes read from offset 0 the
        // driver stands at 8, the file at 3. The told position must be the reader's, and writes
        // must land there too, which the final comparison of the contents checks.
        uint32_t told = 0;
        lv_fs_tell(&f, &told);
        ASSERT_EQ(told, pos) << "step " << i;
    }
    EXPECT_EQ(fs.data, model);
    lv_fs_close(&f);
}

} // namespace
