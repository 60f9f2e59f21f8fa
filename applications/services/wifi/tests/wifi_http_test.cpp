// A real HTTP request from the host: curl on the forwarded loopback port,
// through the co-processor's slirp network, WifiData frames and the netif
// "WL", to a route of the web framework on the device.
#include "wifi/testing/wifi_test_support.h"

#include "mongoose.h"

#include <cstdio>
#include <thread>

namespace {

using namespace wifi_test;

// Runs inside mg_mgr_poll on the test's own thread. Events other than a complete HTTP message are
// ignored, and a path other than the test's gets a 404, which would show in the compared reply.
void route(struct mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<struct mg_http_message*>(ev_data);
    if(mg_match(hm->uri, mg_str("/wifi-test"), nullptr))
        mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "device says hello over %s", "WL");
    else
        mg_http_reply(c, 404, "", "none\n");
}

// Returns what the command prints. Its exit status is not passed on, so a failed curl shows only
// as a reply that does not match.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return "<no curl>";
    char buffer[256];
    size_t got;
    while((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

TEST(WifiHttpTest, HostRequestReachesADeviceRouteThroughTheForwardedPort) {
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);

    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    ASSERT_NE(mg_http_listen(&mgr, "http://0.0.0.0:80", route, nullptr), nullptr);
    std::atomic<bool> done{false};
    std::string reply;
    // curl blocks until it is answered, so it needs its own thread while this one polls the
    // server.
    std::thread host([&] {
        reply = run("curl -s --max-time 20 -w ' %{http_code}' http://127.0.0.1:" + std::to_string(world.http_port()) +
                    "/wifi-test");
        done = true;
    });
    // Up to 2500 polls of 10 ms are about 25 s, longer than curl's limit of 20 s, so the join
    // below does not wait on an unserved request.
    for(int i = 0; i < 2500 && !done; i++)
        mg_mgr_poll(&mgr, 10);
    host.join();
    // The trailing " 200" is added by curl's -w option after the body.
    EXPECT_EQ(reply, "device says hello over WL 200");
    mg_mgr_free(&mgr);
}

} // namespace
