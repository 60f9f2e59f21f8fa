/*
 * The operations table behind a Stream, for implementations (the file
 * stream of the storage API): each embeds Stream as its first member and
 * points it at its own constant table.
 */
#pragma once

#include "stream/stream.h"

struct StreamVTable {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const void* data, size_t size);
    size_t (*read)(Stream* stream, void* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
};

struct Stream {
    const StreamVTable* vtable;
};
