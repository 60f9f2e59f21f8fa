// Our own code standing in for LVGL 9.2: file-system drivers by drive
// letter, with paths without a letter going to the default drive.

#include <cstring>

#include "lv_internal.h"

namespace {

std::vector<lv_fs_drv_t*> drivers;

// "C:/x" -> ('C', "/x"); "/x" -> (default, "/x").
bool resolve(const char* path, char* letter, const char** real)
{
    if (path == nullptr) return false;
    if (path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        *letter = path[0];
        *real = path + 2;
        return true;
    }
    *letter = LV_FS_DEFAULT_DRIVE_LETTER;
    *real = path;
    return true;
}

}  // namespace

namespace lvgl_internal {
void fs_deinit(void) { drivers.clear(); }
}  // namespace lvgl_internal

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) { memset(drv, 0, sizeof(*drv)); }

void lv_fs_drv_register(lv_fs_drv_t* drv)
{
    LV_ASSERT_NULL(drv);
    for (auto& d : drivers) {
        if (d->letter == drv->letter) {
            d = drv;
            return;
        }
    }
    drivers.push_back(drv);
}

lv_fs_drv_t* lv_fs_get_drv(char letter)
{
    for (lv_fs_drv_t* d : drivers) {
        if (d->letter == letter) return d;
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t* d = lv_fs_get_drv(letter);
    return d && (d->ready_cb == nullptr || d->ready_cb(d));
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode)
{
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    char letter;
    const char* real;
    if (!resolve(path, &letter, &real)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* fd = drv->open_cb(drv, real, mode);
    if (fd == nullptr) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = fd;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p)
{
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br)
{
    uint32_t dummy;
    if (br == nullptr) br = &dummy;
    *br = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
    // A driver that claims more than was asked is not trusted with it.
    if (*br > btr) *br = btr;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw)
{
    uint32_t dummy;
    if (bw == nullptr) bw = &dummy;
    *bw = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence)
{
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos)
{
    *pos = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path)
{
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    char letter;
    const char* real;
    if (!resolve(path, &letter, &real)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, real);
    if (d == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len)
{
    if (fn_len == 0) return LV_FS_RES_INV_PARAM;
    fn[0] = '\0';
    if (rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if (rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
    fn[fn_len - 1] = '\0';
    return res;
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p)
{
    if (rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res =
        rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d) : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}

const char* lv_fs_get_ext(const char* fn)
{
    const char* dot = strrchr(fn, '.');
    if (dot == nullptr) return "";
    // A dot in a directory name is not an extension.
    if (strchr(dot, '/') || strchr(dot, '\\')) return "";
    return dot + 1;
}

}  // extern "C"
