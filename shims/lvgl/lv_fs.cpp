// Our own code standing in for LVGL 9.2: file-system drivers by drive
// letter, with paths without a letter going to the default drive, and the
// per-file read cache of drivers that ask for one.

#include <cstring>

#include "lv_internal.h"

namespace {

std::vector<lv_fs_drv_t*> drivers;

// "C:/x" -> ('C', "/x"); "/x" -> (default, "/x").
bool resolve(const char* path, char* letter, const char** real) {
    if(path == nullptr) return false;
    if(path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        *letter = path[0];
        *real = path + 2;
        return true;
    }
    *letter = LV_FS_DEFAULT_DRIVE_LETTER;
    *real = path;
    return true;
}

// The read cache. Its window is kept as first and last offset, with an
// empty window marked explicitly (not by end = start - 1, which wraps when a
// read at offset 0 gets nothing and would make every offset look cached).
constexpr uint32_t kNoWindowStart = UINT32_MAX;
constexpr uint32_t kNoWindowEnd = UINT32_MAX - 1;

void window_clear(lv_fs_file_cache_t* c) {
    c->start = kNoWindowStart;
    c->end = kNoWindowEnd;
}

void window_set(lv_fs_file_cache_t* c, uint32_t start, uint32_t count) {
    if(count == 0 || count - 1 > UINT32_MAX - start) {
        window_clear(c);
        return;
    }
    c->start = start;
    c->end = start + count - 1;
}

bool window_holds(const lv_fs_file_cache_t* c, uint32_t pos) {
    return c->start <= c->end && c->start <= pos && pos <= c->end;
}

lv_fs_res_t drv_seek(lv_fs_file_t* f, uint32_t pos, lv_fs_whence_t whence) {
    if(f->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
}

lv_fs_res_t drv_read(lv_fs_file_t* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = 0;
    lv_fs_res_t res = f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
    // A driver that claims more than was asked is not trusted with it.
    if(*br > btr) *br = btr;
    return res;
}

// Refills the window from `pos` (the driver already there); the count read.
lv_fs_res_t fill_window(lv_fs_file_t* f, uint32_t pos, uint32_t* got) {
    lv_fs_file_cache_t* c = f->cache;
    if(c->buffer == nullptr) {
        c->buffer = lv_malloc(f->drv->cache_size);
        LV_ASSERT_MALLOC(c->buffer);
    }
    lv_fs_res_t res = drv_read(f, c->buffer, f->drv->cache_size, got);
    if(res != LV_FS_RES_OK) *got = 0;
    window_set(c, pos, *got);
    return res;
}

// Reads at the cache's position: from the window where it holds the bytes,
// the rest from the driver; a request larger than the cache bypasses it.
lv_fs_res_t read_cached(lv_fs_file_t* f, uint8_t* buf, uint32_t btr, uint32_t* br) {
    lv_fs_file_cache_t* c = f->cache;
    const uint32_t size = f->drv->cache_size;
    const uint32_t pos = c->file_position;
    uint32_t have = 0;
    uint32_t from = pos;
    if(window_holds(c, pos)) {
        const uint32_t left = c->end - pos + 1;
        have = btr < left ? btr : left;
        memcpy(buf, static_cast<uint8_t*>(c->buffer) + (pos - c->start), have);
        if(have == btr) {
            *br = btr;
            c->file_position += btr;
            return LV_FS_RES_OK;
        }
        from = c->end + 1;
    }
    lv_fs_res_t res = drv_seek(f, from, LV_FS_SEEK_SET);
    uint32_t got = 0;
    const uint32_t rest = btr - have;
    if(res == LV_FS_RES_OK && rest > size) {
        res = drv_read(f, buf + have, rest, &got);
    } else if(res == LV_FS_RES_OK) {
        res = fill_window(f, from, &got);
        if(got > rest) got = rest;
        memcpy(buf + have, c->buffer, got);
    }
    *br = have + got;
    if(res == LV_FS_RES_OK) c->file_position += *br;
    return res;
}

lv_fs_res_t seek_cached(lv_fs_file_t* f, uint32_t pos, lv_fs_whence_t whence) {
    lv_fs_file_cache_t* c = f->cache;
    if(whence == LV_FS_SEEK_SET || whence == LV_FS_SEEK_CUR) {
        const uint32_t target = whence == LV_FS_SEEK_SET ? pos : c->file_position + pos;
        c->file_position = target;
        // Inside the window the driver is moved only when bytes beyond it are needed.
        return window_holds(c, target) ? LV_FS_RES_OK : drv_seek(f, target, LV_FS_SEEK_SET);
    }
    // Only the driver knows the size (and what it makes of another origin).
    lv_fs_res_t res = drv_seek(f, pos, whence);
    if(res != LV_FS_RES_OK) return res;
    if(f->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    uint32_t at = 0;
    res = f->drv->tell_cb(f->drv, f->file_d, &at);
    if(res == LV_FS_RES_OK) c->file_position = at;
    return res;
}

} // namespace

namespace lvgl_internal {
void fs_deinit(void) {
    drivers.clear();
}
} // namespace lvgl_internal

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    memset(drv, 0, sizeof(*drv));
}

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    for(auto& d : drivers) {
        if(d->letter == drv->letter) {
            d = drv;
            return;
        }
    }
    drivers.push_back(drv);
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(lv_fs_drv_t* d : drivers) {
        if(d->letter == letter) return d;
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* d = lv_fs_get_drv(letter);
    return d && (d->ready_cb == nullptr || d->ready_cb(d));
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    char letter;
    const char* real;
    if(!resolve(path, &letter, &real)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* fd = drv->open_cb(drv, real, mode);
    if(fd == nullptr) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = fd;
    if(drv->cache_size > 0) {
        file_p->cache = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        LV_ASSERT_MALLOC(file_p->cache);
        window_clear(file_p->cache);
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    if(file_p->cache != nullptr) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
        file_p->cache = nullptr;
    }
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t dummy;
    if(br == nullptr) br = &dummy;
    *br = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    if(file_p->cache != nullptr) return read_cached(file_p, static_cast<uint8_t*>(buf), btr, br);
    return drv_read(file_p, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t dummy;
    if(bw == nullptr) bw = &dummy;
    *bw = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_file_cache_t* c = file_p->cache;
    if(c == nullptr) return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
    // The driver may stand elsewhere after cached reads.
    lv_fs_res_t res = drv_seek(file_p, c->file_position, LV_FS_SEEK_SET);
    if(res != LV_FS_RES_OK) return res;
    res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
    if(*bw > btw) *bw = btw;
    // Cached bytes the write touched are stale.
    if(*bw > 0 && c->start <= c->end && c->file_position <= c->end && c->file_position + (*bw - 1) >= c->start) {
        window_clear(c);
    }
    if(res == LV_FS_RES_OK) c->file_position += *bw;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    if(file_p->cache != nullptr) return seek_cached(file_p, pos, whence);
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->cache != nullptr) {
        *pos = file_p->cache->file_position;
        return LV_FS_RES_OK;
    }
    if(file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    char letter;
    const char* real;
    if(!resolve(path, &letter, &real)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, real);
    if(d == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    fn[0] = '\0';
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
    fn[fn_len - 1] = '\0';
    return res;
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res =
        rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d) : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}

const char* lv_fs_get_ext(const char* fn) {
    const char* dot = strrchr(fn, '.');
    if(dot == nullptr) return "";
    // A dot in a directory name is not an extension.
    if(strchr(dot, '/') || strchr(dot, '\\')) return "";
    return dot + 1;
}

} // extern "C"
