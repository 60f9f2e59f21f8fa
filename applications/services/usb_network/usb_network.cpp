// The netif "EX" over the USB CDC-NCM function, and its DHCP server.
#include "usb_network_internal.h"

#include "network/network.h"
#include "network/network_core_lock.h"
#include "rova_hal/rova_hal_version.h"
#include "tusb.h"

#include <lwip/etharp.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>

#include <cstring>

#define TAG "UsbNet"

namespace {

constexpr const char* RecordNetwork = "network";
constexpr uint16_t NetifMtu = 1514;
// The device's lwIP keeps two bytes in front of each frame so that the IP
// header is word-aligned; this build's lwIP has ETH_PAD_SIZE 0, so the pad
// is taken on receive and hidden before the frame reaches lwIP.
constexpr uint16_t FramePad = 2;
constexpr uint16_t DhcpServerPort = 67;
constexpr uint8_t DhcpLeaseCount = 3;
constexpr const char* DhcpDomain = "usb";
constexpr int DhcpStartAttempts = 10;

UsbNetwork* instance = nullptr;

ip4_addr_t to_lwip(const UsbNetworkIpAddress& address) {
    ip4_addr_t out;
    out.addr = address.value;
    return out;
}

void set_state(UsbNetwork* network, UsbNetworkState state) {
    const UsbNetworkInfo info{state};
    rova_state_set(network->state, &info);
}

err_t link_output(struct netif*, struct pbuf* p) {
    // ETH_PAD_SIZE bytes are hidden from the USB host and put back after.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_IF;
    if(tud_mounted() && tud_network_can_xmit(p->tot_len)) {
        tud_network_xmit(p, 0);
        result = ERR_OK;
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

err_t netif_init_callback(struct netif* netif) {
    netif->mtu = NetifMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    network_netif_assign_name(netif, NetworkNetifUsb);
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

void usb_network_alloc_netif(UsbNetwork* network) {
    NetworkCoreLock lock;
    struct netif* netif = &network->netif;
    // The host side's MAC is the USB MAC itself (string 5); ours differs in
    // the lowest bit of the last byte.
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, rova_hal_version_get_usb_mac(), 6);
    netif->hwaddr[5] ^= 0x01;
    const UsbNetworkIpConfig& ip = network->settings.ip_config;
    ip4_addr_t address = to_lwip(ip.address);
    ip4_addr_t netmask = to_lwip(ip.netmask);
    ip4_addr_t gateway = to_lwip(ip.gateway);
    if(!netif_add(netif, &address, &netmask, &gateway, nullptr, netif_init_callback, network_tcpip_input))
        rova_crash("Failed to add the USB netif");
    // netif_add clears the hardware address before the init callback.
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, rova_hal_version_get_usb_mac(), 6);
    netif->hwaddr[5] ^= 0x01;

    network->dhcp_config = {
        .netif = netif,
        .router = {0},
        .port = DhcpServerPort,
        .dns = {0},
        .domain = DhcpDomain,
        .max_lease_count = DhcpLeaseCount,
    };
    // lwIP's iperf server (port 5001) would start here; the installed lwIP
    // does not carry lwiperf.
}

UsbNetwork* usb_network_alloc() {
    auto* network = new UsbNetwork{};
    network->state = rova_state_alloc(sizeof(UsbNetworkInfo));
    usb_network_settings_load(&network->settings);
    usb_network_alloc_netif(network);
    return network;
}

void dhcp_server_start(UsbNetwork* network) {
    for(int attempt = 0; attempt < DhcpStartAttempts; attempt++) {
        if(dhserv_init(&network->dhcp_config)) return;
    }
    ROVA_LOG_E(TAG, "Failed to start DHCP server");
}

} // namespace

void usb_network_init(void) {
    rova_check(!instance);
    rova_record_open(RecordNetwork);
    instance = usb_network_alloc();
    rova_record_create(RECORD_USB_NETWORK, instance);
}

UsbNetwork* usb_network_instance(void) {
    return instance;
}

RovaState* usb_network_get_state(UsbNetwork* network) {
    rova_check(network);
    return network->state;
}

void usb_network_up(UsbNetwork* network) {
    rova_check(network);
    {
        NetworkCoreLock lock;
        netif_set_up(&network->netif);
        netif_set_link_up(&network->netif);
        dhcp_server_start(network);
    }
    set_state(network, UsbNetworkStateUp);
}

void usb_network_down(UsbNetwork* network) {
    rova_check(network);
    {
        NetworkCoreLock lock;
        dhserv_deinit();
        netif_set_link_down(&network->netif);
        netif_set_down(&network->netif);
    }
    set_state(network, UsbNetworkStateDown);
}

bool usb_network_rx(UsbNetwork* network, const uint8_t* data, uint16_t size) {
    rova_check(network);
    if(size == 0) {
        ROVA_LOG_W(TAG, "data_size == 0");
        tud_network_recv_renew();
        return true;
    }
    if(dhserv_input_unaddressed({data, size}, DhcpServerPort)) {
        tud_network_recv_renew();
        return true;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(size + FramePad), PBUF_POOL);
    if(!p) {
        ROVA_LOG_T(TAG, "pbuf_alloc() failed");
        tud_network_recv_renew();
        return true;
    }
    err_t error = pbuf_take_at(p, data, size, FramePad);
    if(error == ERR_OK) pbuf_remove_header(p, FramePad - ETH_PAD_SIZE);
    if(error != ERR_OK) {
        ROVA_LOG_D(TAG, "pbuf_take() failed with error: %d", int(error));
        pbuf_free(p);
    } else if((error = network->netif.input(p, &network->netif)) != ERR_OK) {
        ROVA_LOG_D(TAG, "netif->input() failed with error: %d", int(error));
        pbuf_free(p);
    }
    tud_network_recv_renew();
    return true;
}

uint16_t usb_network_tx(uint8_t* destination, void* reference, uint16_t) {
    auto* p = static_cast<struct pbuf*>(reference);
    return pbuf_copy_partial(p, destination, p->tot_len, 0);
}
