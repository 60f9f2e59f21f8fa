/*
 * A depth-first walk over a directory tree that holds only one directory
 * open at a time: going back up re-reads the parent up to where the walk
 * left it, so no list of visited entries is kept.
 *
 * A walker belongs to one thread. Every call that touches storage blocks
 * until the storage service has answered; opening a directory also waits
 * while another handle holds that path.
 */
#pragma once

#include "storage_api/storage_api.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,    /* an entry is returned */
    DirWalkError = 1, /* dir_walk_get_error says why */
    DirWalkLast = 2,  /* the walk is complete */
} DirWalkResult;

/* True to return the entry. A rejected directory is still descended into.
 * Called on the walker's thread. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

/* Recursive, without a filter. */
DirWalk* dir_walk_alloc(Storage* storage);
/* Closes the open directory, if any. */
void dir_walk_free(DirWalk* dir_walk);

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);

/* Starts a walk at `path`; false when it cannot be opened. */
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/* The next entry: `return_path` (may be NULL) gets its full path, `fileinfo`
 * (may be NULL) its info. A directory comes before its contents. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, RovaString* return_path, FileInfo* fileinfo);
/* The storage error of the walker's last step. */
FS_Error dir_walk_get_error(DirWalk* dir_walk);
/* Ends the walk; the walker can be opened again. */
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
