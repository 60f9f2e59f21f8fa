// The whole road of a synchronisation: the Wi-Fi service joins the
// simulated network, its connection starts an exchange with the maker's
// server name, which that network resolves to the host, where chronyd
// answers on a loopback port; the wrong RTC comes out right.
#include "../time_srv_internal.h"

#include "network/mongoose_glue.h"
#include "mongoose/testing/mqtt_sntp_peers.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "wifi/testing/wifi_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace wifi_test;

int64_t host_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(TimeWifiPath, ConnectionSetsTheRtcFromChronyThroughTheSimulatedNetwork) {
    peers::NtpServer chrony;
    if(!chrony.up()) GTEST_SKIP() << "chronyd did not start: " << chrony.log();

    WifiWorld world;
    mg_init_early();
    mongoose_dns_startup();
    const std::string settings =
        "{\"version\":1,\"values\":{\"server_address\":\"udp://time.ovrelta.test:" + std::to_string(chrony.port()) +
        "\"}}";
    // The world's device name service may have made "/ext/apps_data".
    ASSERT_TRUE(storage_simply_mkpath(world.storage().storage(), "/ext/apps_data/time"));
    ASSERT_TRUE(storage_test::write_file(world.storage().storage(), "/ext/apps_data/time/settings.json", settings));

    DateTime wrong{};
    wrong.year = 2020;
    wrong.month = 1;
    wrong.dayofmonth = 1;
    const RovaHalRtcDateTime reading = datetime_to_rtc(&wrong);
    rova_hal_rtc_set_datetime(&reading);
    start_service_thread("TimeSrv", "time", time_srv);
    rova_record_open(RECORD_TIME);

    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);

    ASSERT_TRUE(wait_for([] { return std::llabs(time_get_timestamp_ms() - host_now_ms()) < 5000; }, 20000))
        << "RTC " << time_get_timestamp_ms() << " host " << host_now_ms();
}

} // namespace
