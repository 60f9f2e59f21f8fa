// The Wi-Fi record as other modules' tests need it without the service: only
// its state, which the test sets as the service would announce it. The
// record exists once per process.
#pragma once

#include "wifi/wifi_internal.h"

#include "rova/rova.h"

namespace wifi_test {

class WifiStandIn {
  public:
    // Creates the record with a state holding `info`.
    explicit WifiStandIn(const WifiInfo& info = {}) {
        wifi_.state = rova_state_alloc(sizeof(WifiInfo));
        rova_state_set(wifi_.state, &info);
        rova_record_create(RECORD_WIFI, &wifi_);
    }
    void set(const WifiInfo& info) {
        rova_state_set(wifi_.state, &info);
    }

  private:
    static inline Wifi wifi_{};
};

} // namespace wifi_test
