// The netif "WL": lwIP's view of the co-processor's station. Frames leave
// on WifiData from lwIP's output and arrive from the intercom receive
// thread; the address comes from our DHCP client or a static configuration.
#include "wifi_internal.h"

#include "dhcp/dhcp_client.h"
#include "network/network.h"
#include "network/network_core_lock.h"

#include <lwip/etharp.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// Registers the station as an lwIP netif and carries Ethernet frames both ways between lwIP and
// the intercom data channel. wifi_netif_setup must come first: it adds the netif, creates the DHCP
// client and opens the channel. Received DHCP answers bypass lwIP's input and reach the client
// through a callback on lwIP's worker; the client then signals dhcp_semaphore, on which
// wifi_netif_up waits. Calls into the netif and the client are made under NetworkCoreLock, which
// must not be held during that wait.
constexpr const char* Tag = "WifiSrv";
constexpr uint32_t FrameTimeoutMs = 500;
constexpr const char* RecordUsbNetwork = "usb_network";

// lwIP keeps addresses in network byte order, the order of bytes[], so a plain copy is right on a
// CPU of either endianness.
ip4_addr_t to_lwip(const WifiIpv4& address) {
    ip4_addr_t out;
    memcpy(&out.addr, address.bytes, 4);
    return out;
}

WifiIpv4 from_lwip(const ip4_addr_t* address) {
    WifiIpv4 out;
    memcpy(out.bytes, &address->addr, 4);
    return out;
}

// lwIP's link output: the whole frame as one intercom message.
err_t link_output(struct netif* netif, struct pbuf* p) {
    // The state pointer is the Wifi object that wifi_netif_setup gave to netif_add.
    auto* wifi = static_cast<Wifi*>(netif->state);
    std::array<uint8_t, WIFI_FRAME_MAX> frame;
    if(p->tot_len > frame.size() || !wifi->data_channel) return ERR_IF;
    // A pbuf may be a chain of pieces; this joins them into one block, as the channel takes a
    // frame in one message.
    uint16_t size = pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
    if(intercom_tx(wifi->data_channel, frame.data(), size, FrameTimeoutMs) != size) {
        ROVA_LOG_W(Tag, "intercom_tx timeout or incomplete send");
        return ERR_IF;
    }
    return ERR_OK;
}

// Runs inside netif_add. etharp_output finds the hardware address of the next hop and then sends
// through linkoutput.
err_t netif_init_callback(struct netif* netif) {
    netif->mtu = WIFI_NETIF_MTU;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

void on_dhcp_bound(void* context) {
    rova_semaphore_release(static_cast<Wifi*>(context)->dhcp_semaphore);
}

// A DHCP answer, handed to the client on lwIP's worker so that the intercom
// receive thread never waits for the core lock.
struct DhcpDelivery {
    Wifi* wifi;
    // An owned copy, since the worker reads it after the receive callback may have returned.
    std::vector<uint8_t> payload;
};

void deliver_to_dhcp(void* context) {
    // Takes back the ownership that pass_to_dhcp gave up, so the delivery is freed on return.
    std::unique_ptr<DhcpDelivery> delivery(static_cast<DhcpDelivery*>(context));
    if(delivery->wifi->dhcp) dhcp_client_input(delivery->wifi->dhcp, delivery->payload);
}

void pass_to_dhcp(Wifi* wifi, std::span<const uint8_t> payload) {
    auto delivery = std::make_unique<DhcpDelivery>(DhcpDelivery{wifi, {payload.begin(), payload.end()}});
    // Does not wait for room in lwIP's queue. Ownership is given up only once the callback is
    // queued; on failure the unique_ptr frees the delivery. The worker may delete it before
    // release() runs, which is harmless as release() only forgets the pointer.
    if(tcpip_try_callback(deliver_to_dhcp, delivery.get()) == ERR_OK)
        delivery.release();
    else
        ROVA_LOG_W(Tag, "Dropped a DHCP message: lwIP is busy");
}

// Intercom receive thread: one Ethernet frame from the station.
void on_frame(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The upper limit also keeps the uint16_t casts below from cutting the size.
    if(size == 0 || size > WIFI_FRAME_MAX) return;
    // lwIP drops datagrams to a netif without an address, so DHCP answers
    // go to our client directly.
    if(auto payload = dhcp::client_port_payload({data, size})) {
        pass_to_dhcp(wifi, *payload);
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(size), PBUF_POOL);
    if(!p) {
        ROVA_LOG_E(Tag, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_take(p, data, uint16_t(size));
    // On ERR_OK lwIP owns the pbuf and frees it; on an error it is still ours to free.
    err_t error = wifi->netif.input(p, &wifi->netif);
    if(error != ERR_OK) {
        ROVA_LOG_W(Tag, "netif->input failed with error: %d", int(error));
        pbuf_free(p);
    }
}

} // namespace

void wifi_netif_setup(Wifi* wifi, const uint8_t mac[6]) {
    // The USB adapter's netif is added first wherever it exists.
    if(rova_record_exists(RecordUsbNetwork)) {
        rova_record_open(RecordUsbNetwork);
        rova_record_close(RecordUsbNetwork);
    }
    {
        NetworkCoreLock lock;
        // The netif and the client are made once. A later call only renews the default netif and
        // the MAC address.
        if(!wifi->netif_added) {
            if(!netif_add(&wifi->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, wifi, netif_init_callback,
                          network_tcpip_input))
                rova_crash("Failed to add the Wi-Fi netif");
            wifi->netif_added = true;
            wifi->dhcp = dhcp_client_alloc(&wifi->netif, on_dhcp_bound, wifi);
            dhcp_client_set_host_name(wifi->dhcp, wifi->dhcp_host_name.data());
        }
        netif_set_default(&wifi->netif);
        wifi->netif.hwaddr_len = 6;
        memcpy(wifi->netif.hwaddr, mac, 6);
    }
    // Opened last, because on_frame may run from here on and needs the netif and the client in
    // place.
    if(!wifi->data_channel)
        wifi->data_channel = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, on_frame, wifi);
}

bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    rova_check(wifi->netif_added);
    const bool dynamic = ip_config->mgmt == WifiIpManagementDynamic;
    {
        // This block ends before the wait below: lwIP's worker needs the core lock to deliver the
        // very answer being waited for.
        NetworkCoreLock lock;
        if(dynamic) {
            wifi->dns = {};
        } else {
            ip4_addr_t address = to_lwip(ip_config->ip4.address);
            ip4_addr_t mask = to_lwip(ip_config->ip4.mask);
            ip4_addr_t gateway = to_lwip(ip_config->ip4.gateway);
            netif_set_addr(&wifi->netif, &address, &mask, &gateway);
            wifi->dns = ip_config->ip4.dns;
        }
        netif_set_link_up(&wifi->netif);
        netif_set_up(&wifi->netif);
        if(!dynamic) return true;
        // An earlier bound signal must not count for this start.
        rova_semaphore_acquire(wifi->dhcp_semaphore, 0);
        if(!dhcp_client_start(wifi->dhcp)) rova_crash("Failed to start the DHCP client");
    }
    ROVA_LOG_I(Tag, "Waiting for IP configuration");
    // On a timeout the netif stays up and the client started; wifi_netif_down takes both back.
    if(rova_semaphore_acquire(wifi->dhcp_semaphore, wifi->dhcp_timeout_ms) != RovaStatusOk) {
        ROVA_LOG_E(Tag, "Failed to receive IP configuration");
        return false;
    }
    NetworkCoreLock lock;
    dhcp::Ipv4 dns = dhcp_client_dns(wifi->dhcp);
    memcpy(wifi->dns.bytes, dns.data(), 4);
    return true;
}

void wifi_netif_down(Wifi* wifi) {
    if(!wifi->netif_added) return;
    NetworkCoreLock lock;
    // The client goes first, while the netif is still up and can carry its release message.
    dhcp_client_release_and_stop(wifi->dhcp);
    netif_set_down(&wifi->netif);
    netif_set_link_down(&wifi->netif);
    wifi->dns = {};
}

void wifi_netif_read_config(Wifi* wifi, WifiIpConfig* config) {
    *config = {};
    config->type = WifiIpTypeV4;
    NetworkCoreLock lock;
    // The mode is read from where the address came from, not from the configuration that was asked
    // for. Needs the client made by wifi_netif_setup.
    config->mgmt = dhcp_client_supplied_address(wifi->dhcp) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    config->ip4.address = from_lwip(netif_ip4_addr(&wifi->netif));
    config->ip4.mask = from_lwip(netif_ip4_netmask(&wifi->netif));
    config->ip4.gateway = from_lwip(netif_ip4_gw(&wifi->netif));
    config->ip4.dns = wifi->dns;
}
