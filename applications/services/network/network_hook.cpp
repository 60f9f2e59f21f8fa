// The network start-up hook and the DNS cell that follows the Wi-Fi state.
#include "mongoose_glue_internal.h"
#include "network_internal.h"

#include "rova/rova.h"
#include "wifi/wifi.h"

#define RECORD_NETWORK "network"

namespace {

// Lives for the whole uptime, as the record that publishes it.
MongooseDnsCell dns_cell{0};

void dns_follow_wifi(const void* value, void* context) {
    const auto* info = static_cast<const WifiInfo*>(value);
    static_cast<MongooseDnsCell*>(context)->store(info->ip_config.ip4.dns.addr, std::memory_order_release);
}

} // namespace

void mongoose_dns_startup(void) {
    auto* wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    // The subscription calls back at once: the cell starts with the current
    // server. Neither it nor the record "wifi" is ever given back.
    rova_state_subscribe(wifi_get_state(wifi), dns_follow_wifi, &dns_cell);
    rova_record_create(RECORD_MONGOOSE_DNS, &dns_cell);
}

void network_on_system_start(void) {
    network_stack_start();
    mg_init_early();
    // Its presence tells other threads that lwIP runs.
    rova_record_create(RECORD_NETWORK, nullptr);
    mongoose_dns_startup();
}
