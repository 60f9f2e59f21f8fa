// The Wi-Fi record's stand-in: one service object per process, of which only
// the state is used.
#include "wifi/testing/wifi_stand_in.h"

#include "../wifi_internal.h"

#include "rova/rova.h"

namespace wifi_test {

namespace {

Wifi& wifi() {
    static Wifi instance{};
    return instance;
}

} // namespace

WifiStandIn::WifiStandIn(const WifiInfo& info) {
    wifi().state = rova_state_alloc(sizeof(WifiInfo));
    rova_state_set(wifi().state, &info);
    rova_record_create(RECORD_WIFI, &wifi());
}

void WifiStandIn::set(const WifiInfo& info) {
    rova_state_set(wifi().state, &info);
}

} // namespace wifi_test
