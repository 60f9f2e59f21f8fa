// C++ holders for the storage record and for file handles, so that every way
// out of a scope closes the record and frees the handle (which also closes
// whatever the handle had open).
#pragma once

#include "storage_api/storage_api.h"

#include <memory>

// The storage record, open for the holder's lifetime.
class StorageRecord {
  public:
    StorageRecord() : storage_(static_cast<Storage*>(rova_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() {
        rova_record_close(RECORD_STORAGE);
    }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const {
        return storage_;
    }

  private:
    Storage* storage_;
};

struct StorageFileFree {
    void operator()(File* file) const {
        storage_file_free(file);
    }
};

// A file or directory handle of storage_file_alloc.
using StorageFileHandle = std::unique_ptr<File, StorageFileFree>;
