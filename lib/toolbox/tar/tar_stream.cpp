// libarchive's tar format over a table of stream operations. The reader
// pulls whole 512-byte records, as a tar reader does, so an operation table
// whose read succeeds only for complete requests ends cleanly at a record
// boundary; libarchive itself tells a complete archive from a cut one.
#include "tar_archive_internal.h"

#include "text/path.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

static_assert(std::is_same_v<la_ssize_t, long> && std::is_same_v<la_int64_t, int64_t>);

namespace {

constexpr unsigned RecordSize = 512;
constexpr unsigned ReadBufferRecords = 8;
constexpr mode_t FileMode = 0644;
constexpr mode_t DirectoryMode = 0755;

} // namespace

TarStream::TarStream(const TarStreamOps* ops, void* stream, bool writing)
    : ops_(ops), stream_(stream), writing_(writing) {}

TarStream::~TarStream() {
    if(writing_) {
        // Without finalize the archive is abandoned: no end records that
        // would make a cut archive look complete.
        if(!finalized_) archive_write_fail(archive_);
        archive_write_free(archive_);
    } else {
        archive_read_free(archive_);
    }
    ops_->close(stream_);
}

std::unique_ptr<TarStream> TarStream::open_read(const TarStreamOps* ops, void* stream) {
    rova_check(ops && ops->read && ops->seek && ops->close);
    std::unique_ptr<TarStream> tar(new TarStream(ops, stream, false));
    tar->buffer_ = std::make_unique<uint8_t[]>(RecordSize * ReadBufferRecords);
    tar->archive_ = archive_read_new();
    rova_check(tar->archive_);
    archive_read_support_format_tar(tar->archive_);
    return tar;
}

std::unique_ptr<TarStream> TarStream::open_write(const TarStreamOps* ops, void* stream) {
    rova_check(ops && ops->write && ops->close);
    std::unique_ptr<TarStream> tar(new TarStream(ops, stream, true));
    tar->archive_ = archive_write_new();
    rova_check(tar->archive_);
    // ustar records; an extended header only for what ustar cannot hold
    // (long or non-ASCII names), which GNU tar reads too.
    archive_write_set_format_pax_restricted(tar->archive_);
    archive_write_add_filter_none(tar->archive_);
    if(archive_write_open2(tar->archive_, tar.get(), nullptr, write_callback, nullptr, nullptr) != ARCHIVE_OK)
        return nullptr;
    return tar;
}

long TarStream::read_callback(struct archive*, void* context, const void** buffer) {
    auto* self = static_cast<TarStream*>(context);
    if(self->failed_) return ARCHIVE_FATAL;
    unsigned filled = 0;
    while(filled < RecordSize * ReadBufferRecords) {
        uint8_t* record = self->buffer_.get() + filled;
        if(self->ops_->read(self->stream_, record, RecordSize) != int(RecordSize)) {
            self->end_reached_ = true;
            break;
        }
        self->last_record_null_ = std::all_of(record, record + RecordSize, [](uint8_t b) { return b == 0; });
        filled += RecordSize;
    }
    self->position_ += filled;
    *buffer = self->buffer_.get();
    return long(filled);
}

int64_t TarStream::skip_callback(struct archive*, void* context, int64_t request) {
    auto* self = static_cast<TarStream*>(context);
    const uint64_t target = self->position_ + uint64_t(request);
    // Offsets are 32-bit; beyond that libarchive reads through instead.
    if(self->failed_ || request <= 0 || target > UINT32_MAX) return 0;
    if(self->ops_->seek(self->stream_, unsigned(target)) != 0) {
        // Where the stream stands now is unknown: nothing more is read.
        self->failed_ = true;
        return 0;
    }
    self->position_ = target;
    self->last_record_null_ = false;
    return request;
}

long TarStream::write_callback(struct archive*, void* context, const void* buffer, size_t length) {
    auto* self = static_cast<TarStream*>(context);
    const int written = self->ops_->write(self->stream_, buffer, unsigned(length));
    return written == int(length) ? long(length) : ARCHIVE_FATAL;
}

TarNextResult TarStream::next(TarEntry* entry) {
    rova_check(!writing_);
    // libarchive reads its first records when it opens: that waits for the
    // walk, so that an archive that is no tar opens and then fails there.
    if(!read_opened_) {
        read_opened_ = true;
        if(archive_read_open2(archive_, this, nullptr, read_callback, skip_callback, nullptr) != ARCHIVE_OK)
            failed_ = true;
    }
    if(failed_) return TarNextResult::Error;
    struct archive_entry* header = nullptr;
    const int result = archive_read_next_header(archive_, &header);
    if(result == ARCHIVE_EOF) return ended_with_null_record() ? TarNextResult::End : TarNextResult::Error;
    if(result < ARCHIVE_WARN) return TarNextResult::Error;
    const char* name = archive_entry_pathname(header);
    if(!name) return TarNextResult::Error;
    entry->name = name;
    entry->size = archive_entry_size_is_set(header) ? uint64_t(archive_entry_size(header)) : 0;
    const mode_t type = archive_entry_filetype(header);
    // A hard link comes as a regular file that names another entry.
    if(type == AE_IFREG && !archive_entry_hardlink(header)) {
        entry->type = TarEntryType::File;
    } else if(type == AE_IFDIR) {
        entry->type = TarEntryType::Directory;
    } else {
        entry->type = TarEntryType::Other;
    }
    return TarNextResult::Entry;
}

// libarchive also takes the end of the stream at a record boundary for the
// end of the archive; here only the null record counts, so that an archive
// cut between two entries does not pass as complete.
bool TarStream::ended_with_null_record() {
    // It stopped before what it was given ran out: it met the null record.
    if(!end_reached_ || uint64_t(archive_filter_bytes(archive_, -1)) < position_) return true;
    if(last_record_null_) return true;
    archive_set_error(archive_, EINVAL, "the archive ends without its end-of-archive record");
    return false;
}

int64_t TarStream::read_data(void* data, size_t size) {
    rova_check(!writing_);
    const la_ssize_t got = archive_read_data(archive_, data, size);
    return got < 0 ? -1 : int64_t(got);
}

bool TarStream::write_header(const char* name, uint64_t size, bool is_directory) {
    rova_check(writing_);
    struct archive_entry* header = archive_entry_new();
    rova_check(header);
    archive_entry_set_pathname(header, name);
    archive_entry_set_filetype(header, is_directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(header, is_directory ? DirectoryMode : FileMode);
    archive_entry_set_size(header, is_directory ? 0 : int64_t(size));
    const int result = archive_write_header(archive_, header);
    archive_entry_free(header);
    return result == ARCHIVE_OK;
}

int64_t TarStream::write_data(const void* data, size_t size) {
    rova_check(writing_);
    const la_ssize_t written = archive_write_data(archive_, data, size);
    return written < 0 ? -1 : int64_t(written);
}

bool TarStream::finish_entry() {
    rova_check(writing_);
    return archive_write_finish_entry(archive_) == ARCHIVE_OK;
}

bool TarStream::finalize() {
    rova_check(writing_);
    finalized_ = true;
    return archive_write_close(archive_) == ARCHIVE_OK;
}

const char* TarStream::error_text() const {
    const char* text = archive_error_string(archive_);
    return text ? text : "no message";
}

bool tar_entry_relative_path(const char* name, std::string* relative) {
    rova_check(name && relative);
    for(const char* c = name; *c; c++)
        if(*c == '\\') return false;
    while(*name == '/')
        name++;
    RovaString* normalized = rova_string_alloc();
    // Escapes are kept so that they can be seen and refused.
    path_normalize(name, normalized, true);
    *relative = rova_string_get_cstr(normalized);
    rova_string_free(normalized);
    return *relative != ".." && relative->rfind("../", 0) != 0;
}
