// The tar record layer under TarArchive: libarchive's tar reader and writer
// over a table of stream operations (read, write, seek, close), and the rule
// that keeps an entry's path inside its destination. Internal to the tar
// module and its tests and fuzz target.
#pragma once

#include "rova/rova.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct archive;

// Results of the operations: a count or 0 on success, else one of these.
enum TarStreamError : int {
    TarStreamErrorRead = -3,
    TarStreamErrorWrite = -4,
    TarStreamErrorSeek = -5,
};

struct TarStreamOps {
    // The count when all `size` bytes were read, else TarStreamErrorRead.
    int (*read)(void* stream, void* data, unsigned size);
    // NULL for a stream that cannot be written.
    int (*write)(void* stream, const void* data, unsigned size);
    // To an absolute offset: 0 or TarStreamErrorSeek.
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
};

enum class TarEntryType {
    File,
    Directory,
    Other, // links, devices, FIFOs
};

struct TarEntry {
    std::string name;
    TarEntryType type;
    uint64_t size;
};

enum class TarNextResult {
    Entry,
    End,
    Error,
};

// One open archive: reading or writing, never both. Closing it (or
// destroying it) closes the stream through its operations.
class TarStream {
  public:
    static std::unique_ptr<TarStream> open_read(const TarStreamOps* ops, void* stream);
    static std::unique_ptr<TarStream> open_write(const TarStreamOps* ops, void* stream);
    ~TarStream();
    TarStream(const TarStream&) = delete;
    TarStream& operator=(const TarStream&) = delete;

    bool is_writing() const {
        return writing_;
    }

    // Reading: the next entry's header; its data follows through read_data
    // (what is not read is skipped by the next call). The first call starts
    // libarchive on the stream.
    TarNextResult next(TarEntry* entry);
    // Up to `size` bytes of the entry's data: 0 at its end, -1 on an error.
    int64_t read_data(void* data, size_t size);

    // Writing.
    bool write_header(const char* name, uint64_t size, bool is_directory);
    // The number of bytes taken, -1 on an error.
    int64_t write_data(const void* data, size_t size);
    bool finish_entry();
    bool finalize();

    // libarchive's text for the last failure.
    const char* error_text() const;

  private:
    TarStream(const TarStreamOps* ops, void* stream, bool writing);
    static long read_callback(struct archive*, void* context, const void** buffer);
    static int64_t skip_callback(struct archive*, void* context, int64_t request);
    static long write_callback(struct archive*, void* context, const void* buffer, size_t length);
    bool ended_with_null_record();

    const TarStreamOps* ops_;
    void* stream_;
    bool writing_;
    bool finalized_ = false;
    bool failed_ = false;
    bool read_opened_ = false;
    // The stream ran out under the reader, and whether the last record it
    // gave was all zeros.
    bool end_reached_ = false;
    bool last_record_null_ = false;
    struct archive* archive_ = nullptr;
    // Bytes handed to libarchive so far: where a skip starts.
    uint64_t position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

// The entry name as a path relative to the destination: leading "/" and
// "." pieces dropped, ".." resolved. False when the path would leave the
// destination (a ".." above it, or a "\", which the card takes as a
// separator). An empty result names the destination itself.
bool tar_entry_relative_path(const char* name, std::string* relative);
