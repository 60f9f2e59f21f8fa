// TarArchive: the stream operations over a storage file or a compressed
// stream, the format detection, and the walks that extract an archive into
// a directory or add a directory tree to one.
#include "tar/tar_archive.h"

#include "tar_archive_internal.h"

#include "compress/compress.h"
#include "text/path.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

// Connects the tar record layer to storage and builds whole-tree extraction and backup on top of
// it. Opening settles the format, opens the archive's single File and hands it to a TarStream with
// a table of operations, either straight over the file or through a decoder. Extraction pulls
// entries one by one, filters them, maps their names below the destination and copies their data
// out. Adding walks a directory recursively and sends each item through the public writing calls
// in the order header, data, finish. The presence of the TarStream is what marks an archive as
// open.
#define TAG "TarArch"

namespace {

constexpr size_t CopyBufferSize = 16384;
constexpr uint16_t HeatshrinkInputBufferSize = 16384;
// Ten attempts have nine pauses of 25 ms between them, so a file that stays held costs about 225
// ms of waiting before the open fails.
constexpr int OpenAttempts = 10;
constexpr uint32_t OpenRetryDelayMs = 25;
constexpr size_t NameBufferSize = 256;

constexpr uint32_t HeatshrinkMagic = 0x53445348; // "HSDS" as a little-endian word
constexpr size_t HeatshrinkHeaderSize = 7;
constexpr std::array<uint8_t, 3> GzipSignature = {0x1F, 0x8B, 0x08};
constexpr size_t TarSignatureOffset = 257;
constexpr char TarSignature[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
// 257 + 8 = 265 bytes, just enough to reach the end of the signature in the first tar header.
constexpr size_t DetectSize = TarSignatureOffset + sizeof(TarSignature);

// Filled field by field from the raw bytes: alignment pads this struct to 8 bytes on usual
// targets, while the header in the file takes 7.
struct HeatshrinkStreamHeader {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

// What the tar layer holds as its stream for compressed archives. It owns the decoder and itself;
// the File is only closed through it, as the object belongs to TarArchive.
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    // Where the compressed data starts in the file: 0 for gzip, 7 for heatshrink. A rewind goes to
    // this offset.
    uint32_t header_skip;
};

} // namespace

// stream is allocated once and serves the archive for its whole life. tar is NULL while the
// archive is closed and refers to stream, directly or through a CompressStream, while it is open.
struct TarArchive {
    Storage* storage;
    File* stream;
    std::unique_ptr<TarStream> tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// ---- operations over the storage file

int file_read(void* stream, void* data, unsigned size) {
    const size_t got = storage_file_read(static_cast<File*>(stream), data, size);
    return got == size ? int(got) : TarStreamErrorRead;
}

// A partial write, such as on a full card, is reported as an error and not as a smaller count.
int file_write(void* stream, const void* data, unsigned size) {
    const size_t written = storage_file_write(static_cast<File*>(stream), data, size);
    return written == size ? int(written) : TarStreamErrorWrite;
}

int file_seek(void* stream, unsigned offset) {
    File* file = static_cast<File*>(stream);
    // A file open for reading stops at its end: that is a failed seek here.
    if(!storage_file_seek(file, offset, true) || storage_file_tell(file) != offset) return TarStreamErrorSeek;
    return 0;
}

// Closes the file but does not free it; tar_archive_free releases the object.
int file_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return 0;
}

constexpr TarStreamOps file_ops = {file_read, file_write, file_seek, file_close};

// ---- operations over a compressed stream

int32_t compress_source_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t got = storage_file_read(file, buffer, size);
    return storage_file_get_error(file) == FSE_OK ? int32_t(got) : -1;
}

int compress_read(void* stream, void* data, unsigned size) {
    auto* compressed = static_cast<CompressStream*>(stream);
    const int32_t got = compress_stream_decoder_read(compressed->decoder, static_cast<uint8_t*>(data), size);
    return got < 0 ? TarStreamErrorRead : int(got);
}

// Offset 0 restarts the decoding, any other offset is left to the decoder. Offsets count
// decompressed bytes, not positions in the file.
int compress_seek(void* stream, unsigned offset) {
    auto* compressed = static_cast<CompressStream*>(stream);
    if(offset == 0) {
        // The file goes back first, so that the reset decoder finds the start of its data. For
        // heatshrink that is byte 7; from byte 0 the header itself would be decoded as data.
        const bool rewound = storage_file_seek(compressed->stream, compressed->header_skip, true) &&
                             compress_stream_decoder_reset(compressed->decoder);
        return rewound ? 0 : TarStreamErrorSeek;
    }
    return compress_stream_decoder_seek(compressed->decoder, offset) ? 0 : TarStreamErrorSeek;
}

// The decoder goes first because its read context is the file closed next. The wrapper is deleted
// last, since both pointers are taken from it.
int compress_close(void* stream) {
    auto* compressed = static_cast<CompressStream*>(stream);
    compress_stream_decoder_free(compressed->decoder);
    storage_file_close(compressed->stream);
    delete compressed;
    return 0;
}

constexpr TarStreamOps compress_ops = {compress_read, nullptr, compress_seek, compress_close};

// ---- opening

TarOpenMode detect_mode(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::array<uint8_t, DetectSize> head{};
    size_t got = 0;
    const bool opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(opened) got = storage_file_read(file, head.data(), head.size());
    storage_file_free(file);
    if(!opened) {
        ROVA_LOG_E(TAG, "Cannot open file: %s", path);
        return TarOpenMode(0);
    }

    // Copied out because head has byte alignment only. The comparison expects a little-endian
    // machine, where the bytes "HSDS" load as this word.
    uint32_t magic = 0;
    std::memcpy(&magic, head.data(), sizeof(magic));
    if(got >= sizeof(magic) && magic == HeatshrinkMagic) {
        ROVA_LOG_D(TAG, "Heatshrink detected");
        return TarOpenModeReadHeatshrink;
    }
    // Each test also checks how much was read, since a short file leaves zeros in the rest of
    // head.
    if(got >= GzipSignature.size() && std::equal(GzipSignature.begin(), GzipSignature.end(), head.begin())) {
        ROVA_LOG_D(TAG, "Gzip detected");
        return TarOpenModeReadGzip;
    }
    if(got >= DetectSize && std::memcmp(head.data() + TarSignatureOffset, TarSignature, sizeof(TarSignature)) == 0) {
        ROVA_LOG_D(TAG, "Tarball detected");
        return TarOpenModeRead;
    }
    ROVA_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
    return TarOpenModeRead;
}

// The heatshrink decoder that the 7-byte header describes, reading the
// file after it; NULL when the header is short or foreign, or the sizes
// are refused.
CompressStreamDecoder* open_heatshrink_decoder(File* file) {
    // Reading the header moves the file on to byte 7, where the decoder allocated below must
    // begin.
    uint8_t raw[HeatshrinkHeaderSize];
    if(storage_file_read(file, raw, sizeof(raw)) != sizeof(raw)) return nullptr;
    HeatshrinkStreamHeader header{};
    std::memcpy(&header.magic, raw, sizeof(header.magic));
    header.version = raw[4];
    header.window_sz2 = raw[5];
    header.lookahead_sz2 = raw[6];
    if(header.magic != HeatshrinkMagic) return nullptr;
    // The two sizes come straight from the archive and are not checked here; a refusal by the
    // decoder shows as NULL and fails the opening.
    const CompressConfigHeatshrink config{header.window_sz2, header.lookahead_sz2, HeatshrinkInputBufferSize};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, compress_source_read, file);
}

// Takes a file that is already open and at offset 0. Without a decoder no tar stream exists that
// could close the file, so that path closes it here.
std::unique_ptr<TarStream> open_compressed(File* file, TarOpenMode mode) {
    CompressStreamDecoder* decoder = nullptr;
    uint32_t header_skip = 0;
    if(mode == TarOpenModeReadGzip) {
        decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, compress_source_read, file);
    } else {
        decoder = open_heatshrink_decoder(file);
        header_skip = HeatshrinkHeaderSize;
    }
    if(!decoder) {
        storage_file_close(file);
        return nullptr;
    }
    // From here the tar stream owns the compressed stream and closes it.
    return TarStream::open_read(&compress_ops, new CompressStream{file, decoder, header_skip});
}

// ---- extracting

// Opens with retries: the file may be held for a moment elsewhere.
bool open_with_retries(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    for(int attempts_left = OpenAttempts - 1;; attempts_left--) {
        // Non-blocking, so that a path held for good (the archive itself)
        // fails after the retries instead of waiting for ever.
        if(storage_file_open(file, path, access, mode | FSOM_NONBLOCKING)) return true;
        // Brings the File back to closed after the failed attempt, so the next attempt, or the
        // caller, starts from a clean state.
        storage_file_close(file);
        // Tested before the delay, so the last failure returns at once. The counter runs from 9
        // down to 0, which makes ten attempts.
        if(attempts_left == 0) return false;
        ROVA_LOG_W(TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        rova_delay_ms(OpenRetryDelayMs);
    }
}

// "/ext/a/b.txt" makes "/ext/a". A path with no slash, or only a leading one as in "/b.txt", has
// no parent to make and succeeds.
bool make_parent_directory(Storage* storage, const std::string& path) {
    const size_t slash = path.rfind('/');
    if(slash == std::string::npos || slash == 0) return true;
    return storage_simply_mkpath(storage, path.substr(0, slash).c_str());
}

// Expects the tar stream to stand at this entry's data. Missing parents are made first because an
// archive may list a file without a record for its directory, and because a converter can move a
// file to a directory no entry names.
bool extract_file(TarArchive* archive, const TarEntry& entry, const std::string& path) {
    if(!make_parent_directory(archive->storage, path)) {
        ROVA_LOG_E(TAG, "Cannot make the directory of '%s'", path.c_str());
        return false;
    }
    File* out = storage_file_alloc(archive->storage);
    bool success = open_with_retries(out, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(success) {
        // On the heap because 16 KiB is a lot for a thread's stack.
        auto buffer = std::make_unique<uint8_t[]>(CopyBufferSize);
        uint64_t written = 0;
        // Runs until the size given in the header is reached, so an empty entry only creates its
        // file. If the data ends early, read_data gives 0, which counts as a failure and also
        // keeps the loop from running for ever.
        while(success && written < entry.size) {
            const int64_t got = archive->tar->read_data(buffer.get(), CopyBufferSize);
            success = got > 0 && storage_file_write(out, buffer.get(), size_t(got)) == size_t(got);
            written += got > 0 ? uint64_t(got) : 0;
        }
        if(!success) ROVA_LOG_E(TAG, "Failed to extract '%s': %s", path.c_str(), archive->tar->error_text());
    } else {
        ROVA_LOG_E(TAG, "Failed to open '%s'", path.c_str());
    }
    storage_file_free(out);
    return success;
}

// The destination path of an entry, or nothing when it would leave the
// destination (the whole extraction then fails: a hostile archive must not
// pass as unpacked).
bool entry_destination(const char* destination, const std::string& name, std::string* path, bool* is_root) {
    std::string relative;
    if(!tar_entry_relative_path(name.c_str(), &relative)) {
        ROVA_LOG_E(TAG, "refusing entry \"%s\": it leads out of '%s'", name.c_str(), destination);
        return false;
    }
    *is_root = relative.empty();
    // The result is copied into path before joined is freed, so no pointer into the released
    // string remains.
    RovaString* joined = rova_string_alloc();
    path_concat(destination, relative.c_str(), joined);
    *path = rova_string_get_cstr(joined);
    rova_string_free(joined);
    return true;
}

bool unpack_directory(TarArchive* archive, const char* destination, const TarEntry& entry) {
    std::string path;
    bool is_root = false;
    if(!entry_destination(destination, entry.name, &path, &is_root)) return false;
    // Archives often begin with an entry for "./". It names the destination itself, so there is
    // nothing to make and the extraction goes on.
    if(is_root) return true;
    if(!storage_simply_mkpath(archive->storage, path.c_str())) {
        ROVA_LOG_E(TAG, "Cannot make directory '%s'", path.c_str());
        return false;
    }
    return true;
}

// Only files pass through the converter; directory entries keep their names.
bool unpack_file(TarArchive* archive, const char* destination, const TarEntry& entry,
                 TarArchiveNameConverter converter) {
    ROVA_LOG_D(TAG, "Extracting %u bytes to '%s'", unsigned(entry.size), entry.name.c_str());
    RovaString* name = rova_string_alloc_set_str(entry.name.c_str());
    // The conversion comes before entry_destination, so the path check covers the name really
    // used, including any ".." a converter brings in.
    if(converter) converter(name);
    const std::string converted = rova_string_get_cstr(name);
    rova_string_free(name);
    std::string path;
    bool is_root = false;
    if(!entry_destination(destination, converted, &path, &is_root)) return false;
    // An empty relative path would make the destination directory itself the output file.
    if(is_root) {
        ROVA_LOG_E(TAG, "refusing entry \"%s\": a file cannot replace '%s'", converted.c_str(), destination);
        return false;
    }
    return extract_file(archive, entry, path);
}

// True means the walk may go on, not that something was extracted: filtered and unsupported
// entries return true as well. Their unread data is passed over by the next call to next().
bool unpack_entry(TarArchive* archive, const char* destination, const TarEntry& entry,
                  TarArchiveNameConverter converter) {
    // The callback sees the name as stored, before any conversion, and is asked about links and
    // devices too, with is_directory false.
    if(archive->unpack_cb &&
       !archive->unpack_cb(entry.name.c_str(), entry.type == TarEntryType::Directory, archive->unpack_cb_context)) {
        ROVA_LOG_W(TAG, "filter: skipping entry \"%s\"", entry.name.c_str());
        return true;
    }
    switch(entry.type) {
    case TarEntryType::Directory:
        return unpack_directory(archive, destination, entry);
    case TarEntryType::File:
        return unpack_file(archive, destination, entry, converter);
    case TarEntryType::Other:
        break;
    }
    ROVA_LOG_W(TAG, "not extracting unsupported type \"%s\"", entry.name.c_str());
    return true;
}

// ---- adding

bool add_tree(TarArchive* archive, const char* directory, const char* prefix);

// The name `name` gets below `prefix`, or the bare name without one.
std::string archive_name(const char* prefix, const char* name) {
    // With the prefix "apps" the file "a.txt" is stored as "apps/a.txt"; with an empty prefix it
    // stays "a.txt".
    if(*prefix == '\0') return name;
    RovaString* joined = rova_string_alloc_set_str(prefix);
    join_with_path_separator(joined, name);
    std::string result = rova_string_get_cstr(joined);
    rova_string_free(joined);
    return result;
}

// Carries two paths side by side: where the item lies on storage and what it is called in the
// archive. Both grow by the same name at each level of the recursion.
bool add_tree_entry(TarArchive* archive, const char* directory, const char* prefix, const char* name,
                    const FileInfo& info) {
    RovaString* source = rova_string_alloc();
    path_concat(directory, name, source);
    const std::string source_path = rova_string_get_cstr(source);
    rova_string_free(source);
    const std::string target = archive_name(prefix, name);
    if(file_info_is_dir(&info)) {
        // The directory's own record goes out before its contents, so a reader meets the parent
        // first. If it fails, the tree below is not visited.
        return tar_archive_dir_add_element(archive, target.c_str()) &&
               add_tree(archive, source_path.c_str(), target.c_str());
    }
    // The size travels on as int32_t, so a file above 2147483647 bytes is refused here; the cast
    // below would change its value.
    if(info.size > uint64_t(INT32_MAX)) {
        ROVA_LOG_E(TAG, "'%s' is too large", source_path.c_str());
        return false;
    }
    return tar_archive_add_file(archive, source_path.c_str(), target.c_str(), int32_t(info.size));
}

// Adds the contents of directory, without a record for directory itself. Every level of nesting
// keeps one directory open and a 256-byte name buffer on the stack, so depth costs handles and
// stack.
bool add_tree(TarArchive* archive, const char* directory, const char* prefix) {
    File* dir = storage_file_alloc(archive->storage);
    bool success = storage_dir_open(dir, directory);
    if(success) {
        char name[NameBufferSize];
        FileInfo info{};
        while(success && storage_dir_read(dir, &info, name, sizeof(name)))
            success = add_tree_entry(archive, directory, prefix, name, info);
        // The end of the directory, not an error, must have ended the loop.
        if(success && storage_file_get_error(dir) != FSE_NOT_EXIST && storage_file_get_error(dir) != FSE_OK)
            success = false;
    }
    storage_file_free(dir);
    return success;
}

// False for a closed archive as well as for one open for reading, so the writing calls return
// false in both cases and do not touch a missing stream.
bool writable(TarArchive* archive) {
    return archive->tar && archive->tar->is_writing();
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    rova_check(storage);
    // The File is allocated here and not at each opening, so a failed open can be followed by
    // another on the same archive.
    return new TarArchive{storage, storage_file_alloc(storage), nullptr, nullptr, nullptr};
}

void tar_archive_free(TarArchive* archive) {
    rova_check(archive);
    // Must come before the File is freed: destroying the tar stream runs its close operation,
    // which still uses that File.
    archive->tar.reset();
    storage_file_free(archive->stream);
    delete archive;
}

// Works in three steps: settle the mode, open the File, put a tar stream on it. Success is judged
// by archive->tar alone, so a failure in any step leaves it NULL and the archive counts as closed.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    rova_check(archive && path);
    rova_check(!archive->tar);
    if(mode == TarOpenModeReadAuto) {
        // Detection returns one of the three reading modes or 0, so TarOpenModeReadAuto does not
        // reach the switch below.
        mode = detect_mode(archive->storage, path);
        if(mode == TarOpenMode(0)) return false;
    }

    bool writing = false;
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeReadGzip:
    case TarOpenModeReadHeatshrink:
        break;
    case TarOpenModeWrite:
        writing = true;
        break;
    // Catches values outside the enum, which a C caller can pass, before the file is touched.
    default:
        return false;
    }

    File* file = archive->stream;
    const bool opened = writing ? storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)
                                : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!opened) {
        storage_file_close(file);
        return false;
    }

    if(mode == TarOpenModeReadGzip || mode == TarOpenModeReadHeatshrink) {
        archive->tar = open_compressed(file, mode);
    } else if(writing) {
        archive->tar = TarStream::open_write(&file_ops, file);
    } else {
        archive->tar = TarStream::open_read(&file_ops, file);
    }
    if(!archive->tar) ROVA_LOG_E(TAG, "Cannot open archive: %s", path);
    return archive->tar != nullptr;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    rova_check(archive);
    // A NULL callback removes the filter. The context is kept as a bare pointer, so it must stay
    // valid for as long as entries are extracted with it.
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

// Stops at the first entry that fails; what was extracted before it stays on storage. A closed
// archive or one open for writing gives false, while a NULL argument stops the system.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    rova_check(archive && destination);
    if(!archive->tar || archive->tar->is_writing()) return false;
    ROVA_LOG_I(TAG, "Restoring '%s'", destination);
    TarEntry entry;
    for(;;) {
        switch(archive->tar->next(&entry)) {
        case TarNextResult::End:
            return true;
        case TarNextResult::Error:
            ROVA_LOG_E(TAG, "Cannot read the archive: %s", archive->tar->error_text());
            return false;
        case TarNextResult::Entry:
            if(!unpack_entry(archive, destination, entry, converter)) return false;
            break;
        }
    }
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    rova_check(archive && dirpath);
    return writable(archive) && archive->tar->write_header(dirpath, 0, true);
}

// Begins an entry. data_len is a promise: the data blocks that follow should add up to it before
// tar_archive_file_finalize is called. A negative length is refused before the cast to unsigned
// could turn it into a huge size.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len) {
    rova_check(archive && path);
    return writable(archive) && data_len >= 0 && archive->tar->write_header(path, uint64_t(data_len), false);
}

// May be called repeatedly for one entry, between its header and its finalize call. A count below
// block_len is a failure, since part of the block was not taken.
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, int32_t block_len) {
    rova_check(archive && data_block);
    return writable(archive) && block_len >= 0 &&
           archive->tar->write_data(data_block, size_t(block_len)) == int64_t(block_len);
}

bool tar_archive_file_finalize(TarArchive* archive) {
    rova_check(archive);
    return writable(archive) && archive->tar->finish_entry();
}

// Comes once, after the last entry. Adding files or trees does not call it, so several of them can
// go into one archive first.
bool tar_archive_finalize(TarArchive* archive) {
    rova_check(archive);
    return writable(archive) && archive->tar->finalize();
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size) {
    rova_check(archive && fs_file_path && archive_fname);
    File* source = storage_file_alloc(archive->storage);
    // The source is opened before the header is written, so a file that cannot be opened leaves no
    // header without data in the archive.
    bool success = open_with_retries(source, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
                   tar_archive_file_add_header(archive, archive_fname, file_size);
    if(success) {
        auto buffer = std::make_unique<uint8_t[]>(CopyBufferSize);
        int64_t total = 0;
        for(;;) {
            const size_t got = storage_file_read(source, buffer.get(), CopyBufferSize);
            // Checked before the count: a failed read can also give 0 bytes, and would otherwise
            // pass for the end of the file.
            if(storage_file_get_error(source) != FSE_OK) success = false;
            if(!success || got == 0) break;
            // got is at most CopyBufferSize, 16384, so the cast to int32_t keeps its value.
            success = tar_archive_file_add_data_block(archive, buffer.get(), int32_t(got));
            total += int64_t(got);
        }
        // A file that changed size since its header was written would
        // leave an entry padded with zeros or cut.
        if(success && total != file_size) {
            ROVA_LOG_E(TAG, "'%s' has %lld bytes, not %ld", fs_file_path, static_cast<long long>(total),
                       long(file_size));
            success = false;
        }
        // The entry is finished only when every byte arrived and the total matched. After a
        // failure it stays unfinished, and the caller should give up the archive.
        success = success && tar_archive_file_finalize(archive);
    }
    if(!success) ROVA_LOG_E(TAG, "Failed to add '%s'", fs_file_path);
    storage_file_free(source);
    return success;
}

// With "/ext/apps" and the prefix "apps", the file "/ext/apps/x/y" is stored as "apps/x/y", after
// a record for "apps/x". No record is written for "apps" itself.
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    rova_check(archive && fs_full_path);
    rova_check(path_prefix);
    ROVA_LOG_I(TAG, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    return add_tree(archive, fs_full_path, path_prefix);
}
