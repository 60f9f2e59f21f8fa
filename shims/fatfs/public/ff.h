/* Our own code standing in for the FatFs library: the subset of its calls,
 * objects, flags and result codes that the firmware uses, kept under FatFs's
 * names so that the real library could replace it on the device. The volumes
 * are FAT12/16/32 and exFAT file systems in the partitions of the block device
 * linked to physical drive 0 (diskio.h); VolToPart says which partition each
 * volume is. FAT's rules on names, case, capacity and stale objects are kept,
 * and no path can reach outside its volume.
 *
 * Two volumes ("0:" and "1:"), long names in UTF-8, 64-bit file sizes. The
 * calls take one lock of the shim for their duration; FatFs itself is not
 * reentrant, so callers keep to one thread per volume anyway. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef char TCHAR;
typedef QWORD FSIZE_t;

#define FF_VOLUMES 2
#define FF_MAX_LFN 255
#define FF_MAX_SS 512
/* A long name of 255 UTF-16 units takes at most three UTF-8 bytes a unit. */
#define FF_LFN_BUF (FF_MAX_LFN * 3)

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

/* Open mode flags. */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* File attributes. */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

/* File-system types (FATFS.fs_type). */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* f_mkfs options. */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* Where a volume lives: physical drive and partition (1 to 4; 0 for the
 * whole drive). The volumes always take their partitions from this table. */
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
/* The board's table; a default maps volume n to partition n + 1 of drive 0. */
extern PARTITION VolToPart[FF_VOLUMES];

typedef struct {
    BYTE fs_type; /* 0: not mounted */
    BYTE pdrv;
    BYTE vol;
    WORD id;        /* mount generation; objects of an older one are stale */
    WORD csize;     /* sectors per cluster */
    WORD ssize;     /* always 512 */
    DWORD n_fatent; /* clusters + 2 */
    DWORD free_clst;
} FATFS;

typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    FSIZE_t objsize;
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;
    BYTE err;
    FSIZE_t fptr;
    DWORD slot; /* the shim's open object */
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD slot;
    DWORD index;
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
/* fno NULL rewinds; an empty fname marks the end. */
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
/* Renames or moves within one volume; the new name must not exist. */
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
/* au: cluster size in bytes, 0 for automatic; work: at least FF_MAX_SS bytes. */
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);
/* szt: four partition sizes, in sectors, or in percent when at most 100. */
FRESULT f_fdisk(BYTE pdrv, const DWORD* szt, void* work);
FRESULT f_setlabel(const TCHAR* label);
/* label: 34 bytes (11 characters in UTF-8 and a terminator); vsn may be NULL. */
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);

#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_rewinddir(dp) f_readdir((dp), 0)

#ifdef __cplusplus
}
#endif
