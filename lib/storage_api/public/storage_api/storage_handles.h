// C++ holders for the storage record and for file handles, so that every way
// out of a scope closes the record and frees the handle (which also closes
// whatever the handle had open).
#pragma once

#include "rova/core/lock.h"
#include "storage_api/storage_api.h"

#include <memory>

// The storage record, open for the holder's lifetime (waits until the
// storage service publishes it).
class StorageRecord : public RovaRecord<Storage> {
  public:
    StorageRecord() : RovaRecord(RECORD_STORAGE) {}
};

struct StorageFileFree {
    void operator()(File* file) const {
        storage_file_free(file);
    }
};

// A file or directory handle of storage_file_alloc.
using StorageFileHandle = std::unique_ptr<File, StorageFileFree>;
