// LVGL's drive 'C' over the storage service: every image, font and
// animation path that LVGL opens goes through here.

#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"
#include "storage_api/storage_api.h"

namespace {

// Adapts LVGL's file system callbacks to storage calls. The init function fills this one driver
// and registers it, after which LVGL calls the functions below with the driver or with the handle
// an open returned. Each handle is a storage File allocated on open and freed on close, for files
// and directories alike. The storage service travels in the driver's user data, so it has to be
// set before LVGL can open a path.
lv_fs_drv_t lv_storage_fs_driver;

lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Any mode other than plain reading gets read and write access. FSOM_OPEN_EXISTING means that
    // opening for writing does not create a file that is absent.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        // A null return tells LVGL that the open failed, and it will not call close, so the handle
        // must be freed here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    // The handle is freed even if closing failed, so LVGL must not use it again whatever the
    // result.
    storage_file_free(file);
    return result_of(ok);
}

lv_fs_res_t fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = uint32_t(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = uint32_t(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint64_t target = 0;
    switch(whence) {
    case LV_FS_SEEK_SET:
        target = pos;
        break;
    case LV_FS_SEEK_CUR:
        target = storage_file_tell(file) + pos;
        break;
    case LV_FS_SEEK_END: {
        const uint64_t size = storage_file_size(file);
        // From the end, the position counts backwards: in a file of 100 bytes, 10 leads to 90 and
        // 0 to the end. A distance beyond the start, such as 150, is held at 0 so that the
        // unsigned subtraction cannot wrap.
        target = pos <= size ? size - pos : 0;
        break;
    }
    default:
        target = 0;
        break;
    }
    return result_of(storage_file_seek(file, uint32_t(target), true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = uint32_t(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    // Directories use the same File type as files but need the storage_dir calls, so this handle
    // must go back through fs_dir_close.
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    // Storage takes a 16-bit length: a larger buffer is used up to that, never
    // wrapped round to a smaller (or zero) length.
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : uint16_t(fn_len);
    return result_of(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t*, void* rddir_p) {
    File* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

} // namespace

extern "C" void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    // This resets the driver to defaults, so it has to come before the fields are filled in.
    lv_fs_drv_init(drv);
    drv->letter = LV_FS_DEFAULT_DRIVE_LETTER;
    drv->cache_size = LV_STORAGE_FS_CACHE_SIZE;
    drv->ready_cb = nullptr;
    drv->open_cb = fs_open;
    drv->close_cb = fs_close;
    drv->read_cb = fs_read;
    drv->write_cb = fs_write;
    drv->seek_cb = fs_seek;
    drv->tell_cb = fs_tell;
    drv->dir_open_cb = fs_dir_open;
    drv->dir_read_cb = fs_dir_read;
    drv->dir_close_cb = fs_dir_close;
    drv->user_data = rova_record_open(RECORD_STORAGE);
    // LVGL keeps the pointer instead of a copy, which is why the driver has static storage.
    // Registration comes last, when all callbacks and the user data are in place.
    lv_fs_drv_register(drv);
}
