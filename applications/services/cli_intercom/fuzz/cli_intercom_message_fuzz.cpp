// Fuzzes the tunnel's receiver: whatever a message from the co-processor
// holds, it queues at most one event, passes on only the text a Data message
// carries, and never waits.
#include "../cli_intercom_internal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CliIntercom* tunnel = cli_intercom_alloc_detached(true);
    cli_intercom_receive(data, size, tunnel);
    uint32_t events = 0;
    size_t text = cli_intercom_drain(tunnel, &events);
    bool data_message =
        size >= 2 && (data[0] >> 6) == CliIntercomMessageTypeData && size == size_t(1 + (data[0] & 0x3F));
    if(events > 1 || (text > 0 && !data_message) || text > CLI_INTERCOM_DATA_MAX) abort();
    if(data_message && text != size - 1) abort();
    return 0;
}
