// The request table and the state machine against the simulated
// co-processor, with DHCP from its slirp network. Each case is a process of
// its own (the link and the service start once a process).
#include "wifi/testing/wifi_test_support.h"

#include <thread>

namespace {

using namespace wifi_test;

// Walks one network through its whole life on a single service, so the order matters: each refusal
// depends on the state the step before it left.
TEST(WifiRequestsTest, ConnectsWithDhcpRefusesByStateAndDisconnects) {
    LogCapture log;
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    EXPECT_EQ(wifi_disconnect(world.wifi()), WifiStatusAlreadyDisconnected);

    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    WifiInfo info = world.info();
    EXPECT_EQ(info.state, WifiStateConnected);
    EXPECT_STREQ(info.ssid, LabSsid);
    EXPECT_EQ(info.security_mode, WifiSecurityModeWpa2);
    EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(info.ip_config.ip4.address.addr, ipv4(10, 0, 2, 15).addr);
    EXPECT_EQ(info.ip_config.ip4.gateway.addr, ipv4(10, 0, 2, 2).addr);
    EXPECT_EQ(info.ip_config.ip4.mask.addr, ipv4(255, 255, 255, 0).addr);
    EXPECT_EQ(info.ip_config.ip4.dns.addr, ipv4(10, 0, 2, 3).addr);
    EXPECT_NE(log.text().find("IPv4 address:\t10.0.2.15"), std::string::npos);

    // Refusals by state come back at once.
    WifiScanResult results[4];
    uint8_t count = 0;
    EXPECT_EQ(wifi_scan(world.wifi(), results, &count, 4), WifiStatusScanNotPossible);
    // The same credentials that just worked are refused because of the state alone.
    EXPECT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusAlreadyConnected);
    // Forgetting needs Disconnected as well; the saved network read below is still there after
    // this refusal.
    EXPECT_EQ(wifi_forget(world.wifi()), WifiStatusError);
    EXPECT_NE(log.text().find("Request type: 1 failed with status: 5"), std::string::npos);

    // The network is saved; the passphrase is in the file and nowhere else.
    std::string saved = world.saved_settings();
    // The file is read without waiting, so the settings have to be on the card by the time
    // wifi_connect returns.
    EXPECT_NE(saved.find(LabSsid), std::string::npos);
    EXPECT_NE(saved.find(LabPassphrase), std::string::npos);
    EXPECT_NE(saved.find("\"management\""), std::string::npos);

    ASSERT_EQ(wifi_disconnect(world.wifi()), WifiStatusOk);
    info = world.info();
    EXPECT_EQ(info.state, WifiStateDisconnected);
    // A requested disconnect resets the whole info: an empty name and the signal value -99. A
    // failed connect, by contrast, keeps the name it tried.
    EXPECT_EQ(info.ssid[0], '\0');
    EXPECT_EQ(info.rssi, WIFI_RSSI_RESET);
    // Asks the simulated station itself, so a service that only changed its own state would not
    // pass.
    EXPECT_FALSE(CoprocessorWifi::instance().connected());

    ASSERT_EQ(wifi_forget(world.wifi()), WifiStatusOk);
    EXPECT_EQ(world.saved_settings().find(LabSsid), std::string::npos);
    // Checked last, so that it covers the log of the connect, the refusals and the forget
    // together.
    EXPECT_EQ(log.text().find(LabPassphrase), std::string::npos);
}

// A power-off leaves the network first; it stays saved for the next start.
TEST(WifiRequestsTest, APowerShutdownLeavesTheNetworkAndKeepsIt) {
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    ASSERT_TRUE(CoprocessorWifi::instance().connected());

    // The power service's shutdown, which storage follows too
    world.storage().shutdown();
    // Nobody called wifi_disconnect; the service has to leave the network on the shutdown event by
    // itself.
    EXPECT_TRUE(world.wait_state(WifiStateDisconnected));
    // Polled on its own, because the announced state says nothing about when the station has
    // dropped the link.
    EXPECT_TRUE(wait_for([] { return !CoprocessorWifi::instance().connected(); }, 5000));
    // Storage has shut down on the same event: the card as a computer reads it
    EXPECT_NE(world.storage().card().read("ext/apps_data/wifi/settings.json").find(LabSsid), std::string::npos);
}

// The network's DHCP server sees the device's name, also after a rename.
TEST(WifiRequestsTest, DhcpHostNameFollowsTheDeviceName) {
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    // The device still has its default name, which equals the product name and is therefore not
    // repeated.
    EXPECT_EQ(CoprocessorWifi::instance().dhcp_host_name(), "Ovrelta");

    RovaString* kitchen = rova_string_alloc_set_str("Kitchen");
    ASSERT_EQ(device_name_set(world.device_name(), kitchen), DeviceNameErrorNone);
    rova_string_free(kitchen);
    // The host name reaches the server with the DHCP exchange, so the test joins again before it
    // looks for the new one.
    ASSERT_EQ(wifi_disconnect(world.wifi()), WifiStatusOk);
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    EXPECT_EQ(CoprocessorWifi::instance().dhcp_host_name(), "Ovrelta Kitchen");
}

TEST(WifiRequestsTest, ScanCopiesAtMostTheCallersCount) {
    WorldOptions options;
    // Removes the default networks, so that the scan finds just the 28 made here.
    options.station.networks.clear();
    // Name, signal and last address byte all follow the index, so a result out of order or mixed
    // up with another would show.
    for(uint8_t i = 0; i < 28; i++)
        options.station.networks.push_back(
            {"Net " + std::to_string(i), WifiSecurityModeWpa2, "x", uint8_t(40 + i), 1, {2, 0, 0, 0, 0, i}});
    WifiWorld world(options);
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));

    // Starts as zeros: results[5] can only stay empty if the scan wrote nothing beyond the five
    // asked for.
    WifiScanResult results[8] = {};
    uint8_t count = 0;
    ASSERT_EQ(wifi_scan(world.wifi(), results, &count, 5), WifiStatusOk);
    EXPECT_EQ(count, 5);
    for(uint8_t i = 0; i < 5; i++) {
        EXPECT_EQ(std::string(results[i].ssid), "Net " + std::to_string(i));
        EXPECT_EQ(results[i].rssi, 40 + i);
    }
    EXPECT_EQ(results[5].ssid[0], '\0'); // nothing past max_count

    // The largest count a caller can ask for; the answer is then limited by the 28 networks in
    // range.
    WifiScanResult all[255];
    ASSERT_EQ(wifi_scan(world.wifi(), all, &count, 255), WifiStatusOk);
    EXPECT_EQ(count, 28);
}

TEST(WifiRequestsTest, FailedConnectsKeepTheSsidAndLeaveTheSettingsAlone) {
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiIpConfig dhcp = dhcp_config();
    struct Case {
        WifiCredentials credentials;
        WifiStatus status;
    };
    // One wrong thing at a time: an unknown name, a wrong passphrase, then security modes that do
    // not fit the network. Only the unknown name is reported as not found.
    const Case cases[] = {
        {credentials("Nowhere", "x", WifiSecurityModeWpa2), WifiStatusAccessPointNotFound},
        {credentials(LabSsid, "wrong", WifiSecurityModeWpa2), WifiStatusAuthenticationFailed},
        // The right passphrase with a security the network does not offer.
        {credentials(LabSsid, LabPassphrase, WifiSecurityModeOpen), WifiStatusAuthenticationFailed},
        {credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa3), WifiStatusAuthenticationFailed},
        {credentials(OpenSsid, "", WifiSecurityModeWpa2), WifiStatusAuthenticationFailed},
    };
    for(const Case& c : cases) {
        // Every failure has to end in Disconnected, or the next case would be refused by state
        // instead of getting its own status.
        EXPECT_EQ(wifi_connect(world.wifi(), &c.credentials, &dhcp), c.status) << c.credentials.ssid;
        WifiInfo info = world.info();
        EXPECT_EQ(info.state, WifiStateDisconnected);
        EXPECT_STREQ(info.ssid, c.credentials.ssid);
    }
    // The right name was tried three times without success, so finding it here would mean that a
    // failed connect had been saved.
    EXPECT_EQ(world.saved_settings().find(LabSsid), std::string::npos);
    // A scripted failure status is passed on as it is.
    EXPECT_EQ(world.control("wifi-connect 1"), "ok");
    // These credentials would be accepted without the scripted answer, so the error can come only
    // from it.
    const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
    EXPECT_EQ(wifi_connect(world.wifi(), &open, &dhcp), WifiStatusError);
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
}

TEST(WifiRequestsTest, DhcpSilenceFailsTheConnectAndDisconnects) {
    WorldOptions options;
    // The station still joins the open network, but no lease is ever offered. That separates a
    // failed configuration from a failed join.
    options.station.slirp.dhcp = false;
    // Short, so that the test does not sit out the usual 5 s.
    options.dhcp_timeout_ms = 500;
    LogCapture log;
    WifiWorld world(options);
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
    const WifiIpConfig dhcp = dhcp_config();
    EXPECT_EQ(wifi_connect(world.wifi(), &open, &dhcp), WifiStatusConfigurationFailed);
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
    // The radio link had been made before DHCP failed, so the service has to undo it and not
    // merely report the error.
    EXPECT_FALSE(CoprocessorWifi::instance().connected());
    EXPECT_NE(log.text().find("Failed to receive IP configuration"), std::string::npos);
    EXPECT_EQ(world.saved_settings().find(OpenSsid), std::string::npos);
}

TEST(WifiRequestsTest, StaticConfigurationIsUsedAsGiven) {
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
    // Clearing the struct also selects IPv4, whose type value is 0.
    WifiIpConfig config{};
    config.mgmt = WifiIpManagementStatic;
    config.ip4 = {ipv4(10, 0, 2, 50), ipv4(10, 0, 2, 2), ipv4(255, 255, 255, 0), ipv4(10, 0, 2, 3)};
    ASSERT_EQ(wifi_connect(world.wifi(), &open, &config), WifiStatusOk);
    WifiInfo info = world.info();
    EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(info.ip_config.ip4.address.addr, config.ip4.address.addr);
    EXPECT_EQ(info.ip_config.ip4.gateway.addr, config.ip4.gateway.addr);
    EXPECT_EQ(info.ip_config.ip4.dns.addr, config.ip4.dns.addr);
    std::string saved = world.saved_settings();
    EXPECT_NE(saved.find("\"static\""), std::string::npos);
    EXPECT_NE(saved.find("10.0.2.50"), std::string::npos);
}

TEST(WifiRequestsTest, LostAnswerTimesOutAndFreesTheService) {
    WorldOptions options;
    // Shorter than the default of 3 s, so the lost answer is given up soon.
    options.response_timeout_ms = 400;
    WifiWorld world(options);
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    // Affects one connect only: the second one below is answered normally.
    EXPECT_EQ(world.control("wifi-connect silent"), "ok");
    const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
    const WifiIpConfig dhcp = dhcp_config();
    EXPECT_EQ(wifi_connect(world.wifi(), &open, &dhcp), WifiStatusTimeout);
    // The timeout must bring the state back from Connecting, since a new connect is accepted only
    // while Disconnected.
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
    // The service is free again for the next request.
    EXPECT_EQ(wifi_connect(world.wifi(), &open, &dhcp), WifiStatusOk);
}

// A second caller waits for the API lock at most 5 s, less than the answer
// of the request that holds it may take: it gives up first, and the first
// request ends on its own.
TEST(WifiRequestsTest, SecondCallerGivesUpOnTheApiLock) {
    WorldOptions options;
    // One second more than the 5 s a caller waits for the lock. With a shorter limit the first
    // request would end in time and the scan would get its turn.
    options.response_timeout_ms = 6000;
    WifiWorld world(options);
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    EXPECT_EQ(world.control("wifi-connect silent"), "ok");
    const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
    const WifiIpConfig dhcp = dhcp_config();
    // Starts at a value that is no result, so an unwritten status cannot pass for one.
    WifiStatus first = WifiStatusMax;
    Worker holder([&] { first = wifi_connect(world.wifi(), &open, &dhcp); });
    // Connecting shows that the first caller already holds the lock. Without this wait the scan
    // could take it first and succeed.
    ASSERT_TRUE(wait_for([&] { return world.info().state == WifiStateConnecting; }, 5000));
    WifiScanResult results[4];
    uint8_t count = 0;
    const uint32_t asked = rova_get_tick();
    // A scan that got the lock would be refused with WifiStatusScanNotPossible in this state, so a
    // timeout proves that it ended while waiting for the lock.
    EXPECT_EQ(wifi_scan(world.wifi(), results, &count, 4), WifiStatusTimeout);
    const uint32_t waited = rova_get_tick() - asked;
    // Leaves 100 below the full 5000 for tick rounding.
    EXPECT_GE(waited, 4900u);
    // The first request has about a second left at this point. Its status is read only after the
    // worker has finished writing it.
    ASSERT_TRUE(holder.wait_finished(10000));
    EXPECT_EQ(first, WifiStatusTimeout);
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
}

TEST(WifiRequestsTest, SavedNetworkIsJoinedAfterInit) {
    WorldOptions options;
    // With DHCP the zero IPv4 addresses are not needed, and the "x" texts, which are no IPv6
    // addresses, must not keep the saved network from being used.
    options.settings_json = R"({"version": 1, "values": {"credentials": {"ssid": "Ovrelta Lab",
        "passphrase": "lab-passphrase", "security": "wpa2"}, "ip_config": {"management": "dhcp", "type": "v4",
        "ipv4": {"address": "0.0.0.0", "mask": "0.0.0.0", "gateway": "0.0.0.0"},
        "ipv6": {"local": "x", "global": "x", "gateway": "x"}}}})";
    WifiWorld world(options);
    // The test makes no request; the service joins from the settings alone.
    ASSERT_TRUE(world.wait_state(WifiStateConnected));
    EXPECT_STREQ(world.info().ssid, LabSsid);
}

TEST(WifiRequestsTest, FailedAutomaticConnectInformsNobody) {
    WorldOptions options;
    options.settings_json = R"({"version": 1, "values": {"credentials": {"ssid": "Ovrelta Lab",
        "passphrase": "stale", "security": "wpa2"}, "ip_config": {"management": "dhcp", "type": "v4",
        "ipv4": {"address": "1.2.3.256", "mask": "0.0.0.0", "gateway": "0.0.0.0"}}}})";
    LogCapture log;
    WifiWorld world(options);
    // No caller waits for the outcome of an automatic connect, so the log is the one place to see
    // its status.
    ASSERT_TRUE(wait_for([&] { return log.text().find("failed with status: 7") != std::string::npos; }));
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
    EXPECT_EQ(log.text().find("stale"), std::string::npos);
    // The service still serves callers.
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    // This caller has to get the answer to its own request, not what is left of the automatic one.
    EXPECT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
}

TEST(WifiRequestsTest, LinkLostReconnectsThroughTheBackendReports) {
    LogCapture log;
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);

    // Acts on the station and not through a request, so the service learns of the loss from the
    // co-processor's report.
    EXPECT_EQ(world.control("wifi-link lost"), "ok");
    ASSERT_TRUE(world.wait_state(WifiStateReconnecting));
    EXPECT_NE(log.text().find("Disconnected from \"Ovrelta Lab\", trying to reconnect"), std::string::npos);
    WifiInfo info = world.info();
    // A reset info would hold channel 0 and a signal of -99; channel 6 and -42 show that the
    // values stay filled in while the service reconnects.
    EXPECT_EQ(info.channel, 6);
    EXPECT_EQ(info.rssi, -42);

    EXPECT_EQ(world.control("wifi-link up"), "ok");
    ASSERT_TRUE(world.wait_state(WifiStateConnected));
    info = world.info();
    // Connected is announced with the address in place, so the configuration can be read as soon
    // as the state is seen.
    EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(info.ip_config.ip4.address.addr, ipv4(10, 0, 2, 15).addr);
    EXPECT_NE(log.text().find("Reconnected to \"Ovrelta Lab\""), std::string::npos);

    // The radio gives up: the station ends disconnected.
    EXPECT_EQ(world.control("wifi-link lost"), "ok");
    ASSERT_TRUE(world.wait_state(WifiStateReconnecting));
    EXPECT_EQ(world.control("wifi-link idle"), "ok");
    // Nobody is waiting in a request here either, so the report alone has to move the state on
    // from Reconnecting.
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
}

TEST(WifiRequestsTest, CoprocessorRecordsOutOfTurnAreDropped) {
    LogCapture log;
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    Coprocessor& peer = Coprocessor::install();
    // Begins with a valid request type but has only 10 bytes, so it is its size that gets it
    // dropped.
    const uint8_t short_record[10] = {WifiRequestTypeScan};
    ASSERT_TRUE(peer.send(IntercomChannelIdWifiControl, short_record));
    // The opposite case: the full size, but no connect is pending for it to answer.
    WifiResponse unasked{};
    unasked.type = WifiRequestTypeConnect;
    ASSERT_TRUE(peer.send(IntercomChannelIdWifiControl, {reinterpret_cast<const uint8_t*>(&unasked), sizeof(unasked)}));
    // Both records go over the same channel in order, so once the second is logged, the line for
    // the first can be checked without another wait.
    ASSERT_TRUE(wait_for([&] { return log.text().find("Dropped a response of type 2") != std::string::npos; }));
    EXPECT_NE(log.text().find("Dropped a Wi-Fi record of 10 bytes"), std::string::npos);
    EXPECT_EQ(world.info().state, WifiStateDisconnected);
    // The service goes on serving.
    WifiScanResult results[2];
    uint8_t count = 0;
    // Neither stray record may be taken for the answer to this scan, though the first one carried
    // the scan type.
    EXPECT_EQ(wifi_scan(world.wifi(), results, &count, 2), WifiStatusOk);
    EXPECT_EQ(count, 2);
}

} // namespace
