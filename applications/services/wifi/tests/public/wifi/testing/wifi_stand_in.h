// The Wi-Fi record as other modules' tests need it without the service: only
// its state, which the test sets as the service would announce it. The
// record exists once per process.
#pragma once

#include "wifi/wifi.h"

namespace wifi_test {

class WifiStandIn {
  public:
    // Creates the record with a state holding `info`.
    explicit WifiStandIn(const WifiInfo& info = {});
    void set(const WifiInfo& info);
};

} // namespace wifi_test
