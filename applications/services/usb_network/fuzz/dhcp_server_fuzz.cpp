// Fuzzes the USB network's DHCP server with several messages a run against
// one lease table: each message a 16-bit length and its bytes (copied to a
// buffer of exactly that size). A reply must be a DHCP message a client can
// read, for an entry of the table, and no two clients may hold one address.
#include "../dhserv.h"

#include "dhcp/dhcp_message.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

ip4_addr_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ip4_addr_t out;
    const uint8_t bytes[4] = {a, b, c, d};
    memcpy(&out.addr, bytes, 4);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DhcpServerConfig config{nullptr, addr(0, 0, 0, 0), 67, addr(10, 0, 4, 1), "usb", 3};
    std::array<DhcpServerEntry, 3> entries{};
    DhcpServerLeases leases{&config, addr(10, 0, 4, 20), addr(255, 255, 255, 0), entries};
    dhserv_fill_entries(leases);
    std::array<uint8_t, DhcpMessageSize> buffer{};
    size_t at = 0;
    while(at + 2 <= size) {
        const size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if(length > size - at) break;
        std::vector<uint8_t> message(data + at, data + at + length);
        at += length;
        buffer.fill(0xA5);
        auto reply = dhserv_process(leases, message, buffer);
        if(!reply) continue;
        if(reply->entry < entries.data() || reply->entry >= entries.data() + entries.size()) std::abort();
        if(!dhcp::parse(buffer)) std::abort();
        if(reply->is_ack) dhserv_commit(*reply, buffer);
    }
    // One client an entry: a MAC never holds two addresses.
    for(size_t i = 0; i < entries.size(); i++)
        for(size_t j = i + 1; j < entries.size(); j++) {
            static constexpr uint8_t vacant[6] = {};
            if(memcmp(entries[i].mac, vacant, 6) != 0 && memcmp(entries[i].mac, entries[j].mac, 6) == 0) std::abort();
        }
    return 0;
}
