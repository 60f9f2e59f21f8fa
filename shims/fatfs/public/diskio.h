/* Our stand-in for FatFs's disk interface: each call goes to the block driver
 * linked to the physical drive (only drive 0 exists). */
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;
typedef enum { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR } DRESULT;

#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

/* A block device's driver, as the board links it to a physical drive. Each
 * call gets the logical unit the driver was linked with. */
typedef struct {
    DSTATUS (*initialize)(BYTE lun);
    DSTATUS (*status)(BYTE lun);
    DRESULT (*read)(BYTE lun, BYTE* buff, DWORD sector, UINT count);
    DRESULT (*write)(BYTE lun, const BYTE* buff, DWORD sector, UINT count);
    DRESULT (*ioctl)(BYTE lun, BYTE cmd, void* buff);
} DiskioDriver;

/* Links `driver` to physical drive `pdrv` with logical unit `lun`; a second
 * link of the same drive replaces the first. 0 on success, 1 when `pdrv` is
 * not a drive of ours or `driver` is NULL. */
BYTE disk_link_driver(BYTE pdrv, const DiskioDriver* driver, BYTE lun);

#ifdef __cplusplus
}
#endif
