/*
 * Forwards each basic stream call to the implementation's table, and builds rewinding and copying
 * on top of those calls. The copy functions therefore work between different kinds of stream.
 * vtable_of is the single way to the table and the place where a NULL stream is caught; table
 * entries are called unchecked, so an implementation has to fill in those that are used.
 */
#include "stream/stream_implementation.h"

#include "rova/rova.h"

#include <algorithm>
#include <memory>

namespace {

constexpr size_t CopyPieceSize = 512;

const StreamVTable* vtable_of(Stream* stream) {
    rova_check(stream);
    return stream->vtable;
}

} // namespace

void stream_free(Stream* stream) {
    vtable_of(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return vtable_of(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    vtable_of(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vtable_of(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return vtable_of(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return vtable_of(stream)->size(stream);
}

size_t stream_write(Stream* stream, const void* data, size_t size) {
    return vtable_of(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, void* data, size_t size) {
    return vtable_of(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return vtable_of(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    // Needed for a size of 0, where no stream call would follow to catch a NULL.
    rova_check(from && to);
    auto buffer = std::make_unique<uint8_t[]>(CopyPieceSize);
    size_t copied = 0;
    while(copied < size) {
        // 1300 bytes go out as 512, 512 and 276.
        const size_t piece = std::min(CopyPieceSize, size - copied);
        const size_t got = stream_read(from, buffer.get(), piece);
        // What a short read did bring still goes out, so the count stays
        // the number of bytes that really arrived.
        const size_t written = got > 0 ? stream_write(to, buffer.get(), got) : 0;
        copied += written;
        if(got != piece || written != got) break;
    }
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    // `from` is rewound first; if that fails, `to` has not been touched.
    if(!stream_rewind(from) || !stream_rewind(to)) return 0;
    return stream_copy(from, to, stream_size(from));
}
