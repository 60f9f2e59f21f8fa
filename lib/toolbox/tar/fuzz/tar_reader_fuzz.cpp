// Fuzzes the tar reader over a stream in memory, plain or through the gzip
// and heatshrink decoders: it must end, keep every entry path it accepts
// inside the destination, and never hand out more data than an entry has.
//
// Input: byte 0 picks the framing (plain, gzip, heatshrink and its sizes),
// the rest is the archive.
#include "compress/compress.h"
#include "../tar_archive_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Feeds one fuzz input through the tar reader and aborts when an accepted path or the amount of
// data breaks its rule. The first byte picks the framing. The remaining bytes sit in a Memory
// cursor that the tar stream reads directly, or that a decoder drains while the tar stream reads
// the decoder. In either case walk takes the entries one after another and checks them. The stream
// objects are locals of the entry point and must outlive the tar stream that points to them.
struct Memory {
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

// All or nothing: a request past the end fails and leaves the offset alone. Since offset stays at
// or below size, the subtraction cannot wrap.
int memory_read(void* stream, void* data, unsigned size) {
    auto* memory = static_cast<Memory*>(stream);
    if(memory->size - memory->offset < size) return TarStreamErrorRead;
    std::memcpy(data, memory->data + memory->offset, size);
    memory->offset += size;
    return int(size);
}

// An offset equal to size is accepted; it is the end position, from which a read of one byte or
// more fails.
int memory_seek(void* stream, unsigned offset) {
    auto* memory = static_cast<Memory*>(stream);
    if(offset > memory->size) return TarStreamErrorSeek;
    memory->offset = offset;
    return 0;
}

int memory_close(void*) {
    return 0;
}

constexpr TarStreamOps memory_ops = {memory_read, nullptr, memory_seek, memory_close};

// The decoder gets the address of source as its context, so the object must stay where it is once
// the decoder exists.
struct Compressed {
    Memory source;
    CompressStreamDecoder* decoder;
};

// Unlike memory_read this gives what is left, down to 0 at the end of the input.
int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* memory = static_cast<Memory*>(context);
    const size_t n = std::min(size, memory->size - memory->offset);
    std::memcpy(buffer, memory->data + memory->offset, n);
    memory->offset += n;
    return int32_t(n);
}

int compressed_read(void* stream, void* data, unsigned size) {
    auto* compressed = static_cast<Compressed*>(stream);
    const int32_t got = compress_stream_decoder_read(compressed->decoder, static_cast<uint8_t*>(data), size);
    return got < 0 ? TarStreamErrorRead : int(got);
}

int compressed_seek(void* stream, unsigned offset) {
    auto* compressed = static_cast<Compressed*>(stream);
    return compress_stream_decoder_seek(compressed->decoder, offset) ? 0 : TarStreamErrorSeek;
}

int compressed_close(void* stream) {
    compress_stream_decoder_free(static_cast<Compressed*>(stream)->decoder);
    return 0;
}

constexpr TarStreamOps compressed_ops = {compressed_read, nullptr, compressed_seek, compressed_close};

// An empty piece counts only before a slash: "a//b" is reported, while "a/b/" passes because its
// empty last piece ends at path.size().
bool has_parent_piece(const std::string& path) {
    size_t start = 0;
    while(start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string piece = path.substr(start, end - start);
        if(piece == ".." || piece == "." || (piece.empty() && end < path.size())) return true;
        start = end + 1;
    }
    return false;
}

// Stops after 1000 entries, so an input with very many headers cannot hold up the run. Data is
// read even for entries whose path was refused.
void walk(TarStream& tar) {
    TarEntry entry;
    std::vector<uint8_t> buffer(4096);
    for(int entries = 0; entries < 1000 && tar.next(&entry) == TarNextResult::Entry; entries++) {
        std::string relative;
        if(tar_entry_relative_path(entry.name.c_str(), &relative)) {
            if(!relative.empty() && (relative[0] == '/' || has_parent_piece(relative))) std::abort();
        }
        if(entry.type != TarEntryType::File) continue;
        uint64_t total = 0;
        for(;;) {
            const int64_t got = tar.read_data(buffer.data(), buffer.size());
            // The end of the data and an error both stop the loop, so an entry may give less than
            // its size, only not more.
            if(got <= 0) break;
            total += uint64_t(got);
            if(total > entry.size) std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const uint8_t mode = data[0];
    Memory memory{data + 1, size - 1};
    if(mode % 3 == 0) {
        auto tar = TarStream::open_read(&memory_ops, &memory);
        if(tar) walk(*tar);
        return 0;
    }
    Compressed compressed{memory, nullptr};
    if(mode % 3 == 1) {
        compressed.decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &compressed.source);
    } else {
        // window is 4 to 15 and the second size runs from 3 to window - 1, so the modulus is at
        // least 1. Mode 200 gives 4 + 66 % 12 = 10 and 3 + 5 % 7 = 8.
        const uint16_t window = uint16_t(4 + (mode / 3) % 12);
        const CompressConfigHeatshrink config{window, uint16_t(3 + (mode / 36) % (window - 3)), 512};
        compressed.decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &compressed.source);
    }
    // The sizes above are meant to be acceptable, so a missing decoder counts as a finding, not as
    // a rejected input.
    if(!compressed.decoder) std::abort();
    // Declared after compressed, so it is destroyed first and its close operation still finds the
    // decoder's owner alive.
    auto tar = TarStream::open_read(&compressed_ops, &compressed);
    if(tar) walk(*tar);
    return 0;
}
