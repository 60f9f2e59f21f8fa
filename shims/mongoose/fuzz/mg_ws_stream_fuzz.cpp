// WebSocket frames into an upgraded server connection, in pieces of every
// size: lengths of every width, masks, fragments and control frames.
#include "mg_stream_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 4096) return 0;
    mgfuzz::ws_stream_all_pieces(data, size);
    return 0;
}
