// The file table helpers and mg_fs_posix (the host's own files, for tests).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mongoose.h"

// Opens, reads and replaces files through a table of function pointers, so the same helpers work
// over whatever storage the table reaches. An open handle pairs the backend's own pointer with its
// table, which must therefore outlive the handle. Whole-file reads and writes bypass that pair and
// call the table directly. The table at the end maps each operation onto stdio and POSIX calls.
struct mg_fd* mg_fs_open(struct mg_fs* fs, const char* path, int flags) {
    struct mg_fd* fd = (struct mg_fd*)calloc(1, sizeof(*fd));
    if(fd != NULL) {
        fd->fd = fs->op(path, flags);
        fd->fs = fs;
        if(fd->fd == NULL) {
            free(fd);
            fd = NULL;
        }
    }
    return fd;
}

void mg_fs_close(struct mg_fd* fd) {
    if(fd != NULL) {
        fd->fs->cl(fd->fd);
        free(fd);
    }
}

// The caller frees the returned buffer. An empty file gives a non-null buffer of length 0, while a
// failure gives a null one.
struct mg_str mg_file_read(struct mg_fs* fs, const char* path) {
    struct mg_str result = {NULL, 0};
    size_t size = 0;
    if(fs->st(path, &size, NULL) == 0 || size > MG_MAX_RECV_SIZE) return result;
    void* fd = fs->op(path, MG_FS_READ);
    if(fd == NULL) return result;
    // The extra zeroed byte keeps the content NUL-terminated, though len leaves it out.
    char* buf = (char*)calloc(1, size + 1);
    if(buf != NULL) {
        size_t got = 0;
        while(got < size) {
            size_t n = fs->rd(fd, buf + got, size - got);
            // A read of 0 means end or error; either way the size check below rejects a short
            // result.
            if(n == 0) break;
            got += n;
        }
        if(got == size) {
            result.buf = buf;
            result.len = size;
        } else {
            free(buf); // Shorter than it said: not the file it was
        }
    }
    fs->cl(fd);
    return result;
}

bool mg_file_write(struct mg_fs* fs, const char* path, const void* buf, size_t len) {
    // Through a temporary name, so a failed write leaves the old file whole
    char tmp[512];
    mg_snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    void* fd = fs->op(tmp, MG_FS_WRITE);
    if(fd == NULL) return false;
    size_t n = fs->wr(fd, buf, len);
    // Closed before the rename, since stdio may still hold buffered bytes until then.
    fs->cl(fd);
    if(n != len || !fs->mv(tmp, path)) {
        fs->rm(tmp);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// mg_fs_posix

static int p_stat(const char* path, size_t* size, time_t* mtime) {
    struct stat st;
    if(stat(path, &st) != 0) return 0;
    if(size) *size = (size_t)st.st_size;
    if(mtime) *mtime = st.st_mtime;
    // Never 0 for an existing path, which callers rely on; the read and write bits don't reflect
    // its real permissions.
    return MG_FS_READ | MG_FS_WRITE | (S_ISDIR(st.st_mode) ? MG_FS_DIR : 0);
}

static void p_list(const char* dir, void (*fn)(const char*, void*), void* userdata) {
    DIR* d = opendir(dir);
    if(d == NULL) return;
    struct dirent* dp;
    while((dp = readdir(d)) != NULL) {
        if(strcmp(dp->d_name, ".") == 0 || strcmp(dp->d_name, "..") == 0) continue;
        fn(dp->d_name, userdata);
    }
    closedir(d);
}

static void* p_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) return NULL;
    // Write alone truncates, so a leftover temporary file is overwritten; read with write keeps
    // the content, and every write lands at the end whatever the seek position.
    const char* mode = (flags & MG_FS_WRITE) ? ((flags & MG_FS_READ) ? "a+b" : "wb") : "rb";
    return (void*)fopen(path, mode);
}

static void p_close(void* fp) {
    fclose((FILE*)fp);
}

static size_t p_read(void* fp, void* buf, size_t len) {
    return fread(buf, 1, len, (FILE*)fp);
}

static size_t p_write(void* fp, const void* buf, size_t len) {
    return fwrite(buf, 1, len, (FILE*)fp);
}

static size_t p_seek(void* fp, size_t offset) {
    // Offsets count from the start of the file; failure gives the largest size_t.
    if(fseeko((FILE*)fp, (off_t)offset, SEEK_SET) != 0) return (size_t)~0;
    return offset;
}

static bool p_rename(const char* from, const char* to) {
    return rename(from, to) == 0;
}

static bool p_remove(const char* path) {
    return remove(path) == 0;
}

static bool p_mkdir(const char* path) {
    // Also false when the directory already exists or its parent is missing.
    return mkdir(path, 0755) == 0;
}

// Filled by position, so the order must match the fields of struct mg_fs.
struct mg_fs mg_fs_posix = {p_stat, p_list, p_open, p_close, p_read, p_write, p_seek, p_rename, p_remove, p_mkdir};
