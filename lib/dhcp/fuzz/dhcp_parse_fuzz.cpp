// Fuzzes what the DHCP client reads from the network: any frame through the
// client-port filter, and any datagram through the message parser. The
// payload must lie inside the frame, and the input is copied to a buffer of
// its exact size so that a read past it is caught.
#include "dhcp/dhcp_message.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if(auto payload = dhcp::client_port_payload(bytes)) {
        if(payload->data() < bytes.data() || payload->data() + payload->size() > bytes.data() + bytes.size())
            std::abort();
        dhcp::parse(*payload);
    }
    dhcp::parse(bytes);
    return 0;
}
