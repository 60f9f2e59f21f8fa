// The server's own routes over lwIP's loopback: with no API registered a
// path under "/api" is the web UI's like any other (a plain "not found" on a
// card without the 404 page); a registered API's route takes "/api" ahead
// of the web UI, and the API's access log hears of every request.
#include "../web_server_internal.h"

#include "network/testing/network_test_support.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<int> logged;

bool api_request(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    mg_http_reply(c, 200, "", "api:%s\n", path);
    return true;
}

constexpr HttpHandler ApiRoute = {
    .uri = "/api",
    .method = HttpMethodAny,
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, api_request, nullptr},
};

constexpr WebServerApi StandIn = {
    .route = &ApiRoute,
    .log_access = [](struct mg_connection*, struct mg_http_message*, int status) { logged.push_back(status); },
    .on_listening = nullptr,
};

struct Client {
    std::string received;
    bool closed = false;
};

void client(struct mg_connection* c, int ev, void*) {
    auto* x = static_cast<Client*>(c->fn_data);
    if(ev == MG_EV_READ) {
        x->received.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
        c->recv.len = 0;
    } else if(ev == MG_EV_CLOSE) {
        x->closed = true;
    }
}

bool poll_until(struct mg_mgr* mgr, const std::function<bool()>& done) {
    for(int i = 0; i < 500 && !done(); i++)
        mg_mgr_poll(mgr, 10);
    return done();
}

// The status line's code and the body of one GET.
std::pair<int, std::string> get(struct mg_mgr* mgr, const std::string& url, const char* path) {
    Client x;
    struct mg_connection* c = mg_connect(mgr, url.c_str(), client, &x);
    if(c == nullptr) return {-1, ""};
    mg_printf(c, "GET %s HTTP/1.1\r\nHost: x\r\n\r\n", path);
    auto whole = [&] {
        struct mg_http_message hm;
        int n = mg_http_parse(x.received.data(), x.received.size(), &hm);
        return n > 0 && x.received.size() >= size_t(n) + hm.body.len;
    };
    bool done = poll_until(mgr, whole);
    c->is_closing = 1;
    poll_until(mgr, [&] { return x.closed; });
    if(!done) return {-1, x.received};
    struct mg_http_message hm;
    int n = mg_http_parse(x.received.data(), x.received.size(), &hm);
    return {mg_http_status(&hm), x.received.substr(size_t(n), hm.body.len)};
}

} // namespace

TEST(WebServerRoutes, TheApiRouteIsTheRegisteredOne) {
    storage_test::StorageService service;
    network_test_start();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);

    struct Case {
        const WebServerApi* api;
        const char* path;
        int status;
        const char* body;
    };
    constexpr Case cases[] = {
        {nullptr, "/api/version", 404, "Not found\n"},
        {&StandIn, "/api/version", 200, "api:version\n"},
        {&StandIn, "/index.html", 404, "Not found\n"},
    };
    for(const Case& k : cases) {
        logged.clear();
        web_server_set_api(k.api);
        HttpHandlersList handlers{};
        web_server_add_routes(&handlers);
        struct mg_connection* lsn = mg_http_listen(&mgr, "http://127.0.0.1:0", web_server_event_handler, &handlers);
        ASSERT_NE(lsn, nullptr);
        const std::string url = "tcp://127.0.0.1:" + std::to_string(mg_ntohs(lsn->loc.port));

        auto [status, body] = get(&mgr, url, k.path);
        EXPECT_EQ(status, k.status) << k.path;
        EXPECT_EQ(body, k.body) << k.path;
        // Only a registered API logs, and then every request
        EXPECT_EQ(logged, k.api == nullptr ? std::vector<int>{} : std::vector<int>{k.status}) << k.path;

        lsn->is_closing = 1;
        mg_mgr_poll(&mgr, 0);
        http_handlers_clear(&handlers);
    }
    web_server_set_api(nullptr);
    mg_mgr_free(&mgr);
}
