// Frames from the interfaces into lwIP, with a prompt acknowledgement of a
// TCP segment that does not end its sender's push.
//
// lwIP holds the acknowledgement of a lone segment until its fast timer
// (up to 250 ms), hoping to send it with the reply. A segment without PSH
// says that its sender has more of the same message queued, which it often
// may not send before this acknowledgement (a sender in slow start from one
// segment, or one that waits on Nagle's rule): no reply can carry the
// acknowledgement before the rest has come, so holding it stalls the peer
// for the whole timer. Such a segment is acknowledged right after lwIP has
// taken it; a segment with PSH keeps the delayed acknowledgement, which the
// reply carries.
#include "network/network.h"

#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <cstdint>

namespace {

constexpr size_t EthernetHeader = 14;
constexpr size_t MinimumIpHeader = 20;
constexpr size_t MinimumTcpHeader = 20;
constexpr uint8_t ProtocolTcp = 6;
constexpr uint8_t FlagsThatEndAPush = TCP_PSH | TCP_FIN | TCP_SYN | TCP_RST;

uint16_t be16(const uint8_t* bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

// For an IPv4 TCP segment that carries data and none of the flags that end
// a push: its destination (our) port above its source port; 0 otherwise.
uintptr_t unpushed_segment_ports(const struct pbuf* p) {
    uint8_t head[EthernetHeader + 60 + MinimumTcpHeader];
    const u16_t got = pbuf_copy_partial(p, head, sizeof(head), 0);
    if(got < EthernetHeader + MinimumIpHeader + MinimumTcpHeader) return 0;
    if(be16(head + 12) != 0x0800) return 0;
    const uint8_t* ip = head + EthernetHeader;
    const size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    // A fragment's TCP header is not its own to read.
    if((ip[0] >> 4) != 4 || ip[9] != ProtocolTcp || ip_header < MinimumIpHeader || (be16(ip + 6) & 0x3FFF) != 0)
        return 0;
    if(EthernetHeader + ip_header + MinimumTcpHeader > got) return 0;
    const uint8_t* tcp = ip + ip_header;
    const size_t tcp_header = size_t(tcp[12] >> 4) * 4;
    if(be16(ip + 2) <= ip_header + tcp_header || (tcp[13] & FlagsThatEndAPush) != 0) return 0;
    return uintptr_t(be16(tcp + 2)) << 16 | be16(tcp);
}

// On lwIP's thread, after the segment: its connection's held
// acknowledgement goes out now.
void acknowledge_now(void* context) {
    const auto ports = reinterpret_cast<uintptr_t>(context);
    for(struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        if(pcb->local_port != (ports >> 16) || pcb->remote_port != (ports & 0xFFFF)) continue;
        if((pcb->flags & TF_ACK_DELAY) == 0) continue;
        tcp_ack_now(pcb);
        (void)tcp_output(pcb);
    }
}

} // namespace

err_t network_tcpip_input(struct pbuf* p, struct netif* inp) {
    const uintptr_t ports = unpushed_segment_ports(p);
    const err_t error = tcpip_input(p, inp);
    // Queued behind the frame; without room the timer still acknowledges.
    if(error == ERR_OK && ports != 0) (void)tcpip_try_callback(acknowledge_now, reinterpret_cast<void*>(ports));
    return error;
}
