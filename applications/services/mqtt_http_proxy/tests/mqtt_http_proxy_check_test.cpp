// The proxy's door on its own: which raw requests from the cloud reach the
// API, under the spellings the router would take for the same route.
#include "../mqtt_http_proxy_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length comes from the string, not from a terminator, so the empty request arrives as size 0
// with a valid pointer.
MqttHttpProxyCheck check(const std::string& raw) {
    return mqtt_http_proxy_check(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

// Builds a raw request with a fixed Host line. Whatever is passed in `headers` must end each of
// its lines with CRLF, because the next header or the closing blank line is appended straight
// after it.
std::string request(const std::string& method, const std::string& uri, const std::string& body = "",
                    const std::string& headers = "") {
    std::string head = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // Only a non-empty body gets a length: "{}" yields "Content-Length: 2". Without a body the
    // header is left out, which lets the chunked case below add its own framing by hand.
    if(!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// Each row is sent without a body or extra headers, so method and URI alone decide the result.
TEST(MqttHttpProxyDoor, TakesTheCloudsFamiliesAndRefusesTheRest) {
    struct Case {
        const char* method;
        const char* uri;
        MqttHttpProxyCheck expected;
    };
    // The method counts as much as the path: GET on /api/update passes while POST is refused. In
    // the respelled rows %75 is "u" and %41 is "A", so they decode to /api/update and /api/Access.
    // A broken escape such as %zz is expected as Blocked too, not as Malformed.
    const Case cases[] = {
        {"GET", "/api/status", MqttHttpProxyCheckAllowed},
        {"GET", "/api/update", MqttHttpProxyCheckAllowed},
        {"POST", "/api/update/check", MqttHttpProxyCheckAllowed},
        {"PUT", "/api/vexa/snapshot", MqttHttpProxyCheckAllowed},
        {"POST", "/api/audio/volume?volume=40", MqttHttpProxyCheckAllowed},
        {"GET", "/api/storage/read?path=/ext/a.txt", MqttHttpProxyCheckAllowed},
        {"GET", "/api/wifi/status", MqttHttpProxyCheckAllowed},
        // The listed changes of firmware, account and network
        {"POST", "/api/update", MqttHttpProxyCheckBlocked},
        {"POST", "/api/wifi/connect/", MqttHttpProxyCheckBlocked},
        {"POST", "/api/wifi/disconnect", MqttHttpProxyCheckBlocked},
        {"GET", "/api/wifi/networks", MqttHttpProxyCheckBlocked},
        {"DELETE", "/api/account", MqttHttpProxyCheckBlocked},
        {"POST", "/api/account/link", MqttHttpProxyCheckBlocked},
        {"PUT", "/api/account/backend", MqttHttpProxyCheckBlocked},
        // Families the cloud never gets: access, tokens, storage writes
        {"POST", "/api/access?mode=enabled", MqttHttpProxyCheckBlocked},
        {"POST", "/api/access/tokens", MqttHttpProxyCheckBlocked},
        {"POST", "/api/storage/write?path=/ext/x", MqttHttpProxyCheckBlocked},
        {"DELETE", "/api/storage/remove?path=/ext", MqttHttpProxyCheckBlocked},
        {"POST", "/api/assets/upload?application_name=a&file=b", MqttHttpProxyCheckBlocked},
        {"POST", "/api/storage/read", MqttHttpProxyCheckBlocked},
        // Spellings of a refused route
        {"post", "/api/update", MqttHttpProxyCheckBlocked},
        {"POST", "/API/Update", MqttHttpProxyCheckBlocked},
        {"POST", "/api//update", MqttHttpProxyCheckBlocked},
        {"POST", "/api/%75pdate", MqttHttpProxyCheckBlocked},
        {"POST", "/api/%41ccess", MqttHttpProxyCheckBlocked},
        {"POST", "/api/status/../access", MqttHttpProxyCheckBlocked},
        {"POST", "/api/update%2f", MqttHttpProxyCheckBlocked},
        {"POST", "/api/update%00", MqttHttpProxyCheckBlocked},
        {"POST", "/api/upd%zzate", MqttHttpProxyCheckBlocked},
        // Nothing under "/api/", or outside it
        {"GET", "/api/", MqttHttpProxyCheckBlocked},
        {"GET", "/api", MqttHttpProxyCheckBlocked},
        {"GET", "/index.html", MqttHttpProxyCheckBlocked},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(check(request(c.method, c.uri)), c.expected) << c.method << " " << c.uri;
    }
}

TEST(MqttHttpProxyDoor, ChecksExactlyTheOneRequestTheServerWouldRead) {
    // The head announces two bytes and "{}" supplies exactly two; the cases below disturb this
    // balance.
    const std::string allowed = request("POST", "/api/audio/volume?volume=5", "{}");
    EXPECT_EQ(check(allowed), MqttHttpProxyCheckAllowed);
    // A forbidden request pipelined behind an allowed one
    EXPECT_EQ(check(allowed + request("POST", "/api/access?mode=enabled")), MqttHttpProxyCheckMalformed);
    // The first request has no Content-Length, so its body counts as empty and the whole second
    // request is surplus.
    EXPECT_EQ(check(request("GET", "/api/status") + request("POST", "/api/update", "x")), MqttHttpProxyCheckMalformed);
    // Any byte after the body, a body shorter than announced, a chunked body
    EXPECT_EQ(check(allowed + "\r\n"), MqttHttpProxyCheckMalformed);
    // Cuts off the closing brace: one byte is left of the two announced.
    EXPECT_EQ(check(allowed.substr(0, allowed.size() - 1)), MqttHttpProxyCheckMalformed);
    // The chunks themselves are well formed, a two-byte chunk and the final empty one, so it is
    // the framing that is refused.
    EXPECT_EQ(check(request("POST", "/api/name", "", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n"),
              MqttHttpProxyCheckMalformed);
    // The head stops after its last header line, without the blank line that would end it.
    EXPECT_EQ(check("GET /api/status HTTP/1.1\r\nHost: x\r\n"), MqttHttpProxyCheckMalformed);
    EXPECT_EQ(check("not http at all"), MqttHttpProxyCheckMalformed);
    EXPECT_EQ(check(""), MqttHttpProxyCheckMalformed);
}

TEST(MqttHttpProxyDoor, RefusesUpgrades) {
    // Upgrade is the second item of the Connection list, so comparing the whole header value with
    // one word would miss it.
    const std::string ws = "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: x\r\n";
    EXPECT_EQ(check(request("GET", "/api/status/ws", "", ws)), MqttHttpProxyCheckUpgrade);
    // The Connection token is enough on its own, in any case, even with no Upgrade header beside
    // it.
    EXPECT_EQ(check(request("GET", "/api/status", "", "Connection: UPGRADE\r\n")), MqttHttpProxyCheckUpgrade);
    // The counterpart: the same route with a harmless Connection value passes, so the header's
    // mere presence is no ground for refusal.
    EXPECT_EQ(check(request("GET", "/api/status", "", "Connection: close\r\n")), MqttHttpProxyCheckAllowed);
}

} // namespace
