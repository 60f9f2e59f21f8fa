// The FatFs back end of both partitions.
#pragma once

#include "storage_internal.h"

// Attaches the back end to a partition on the given logical unit (0 "/bkp",
// 1 "/ext") and links the card's disk driver to it.
void storage_ext_init(StorageData* storage, uint8_t logical_unit);

// Brings up the storage device; 0 when it works.
int storage_ext_init_bsp(void);

// Re-partitions the whole device (256 MiB "/bkp", the rest "/ext") and
// makes an exFAT file system on each.
FS_Error storage_ext_make_partitions(void);
