// The HTTP server's side of a connection, fed in pieces of every size:
// heads, chunked bodies, query variables, ranges and Accept-Encoding.
#include "mg_stream_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 4096) return 0; // Pieces of every size: keep each run short
    mgfuzz::http_stream_all_pieces(data, size);
    return 0;
}
