// What the API gives the web server: its route under "/api", the access log
// of every request, and the server's announcement once it listens.
#include "http_api/http_api.h"
#include "http_api_root.h"

#include "discovery/discovery.h"
#include "rova/rova.h"

namespace {

constexpr HttpHandler ApiRoute = {
    .uri = "/api",
    .method = HttpMethodAny,
    .type = HttpHandlerCustom,
    .custom = {http_api_root_alloc, http_api_root_free, http_api_root_callback, http_api_root_hdr_callback},
};

void discovery_txt(DiscoveryRequest* request, void* context) {
    (void)context;
    discovery_request_feed_txt(request, "path=/");
}

void announce_server() {
    static const DiscoveryInfo info = {
        .name = "httpd",
        .service = "_http",
        .transport = DiscoveryTransportTcp,
        .port = 80,
        .txt = discovery_txt,
    };
    Discovery* discovery = static_cast<Discovery*>(rova_record_open(RECORD_DISCOVERY));
    discovery_service_add(discovery, &info, nullptr);
    rova_record_close(RECORD_DISCOVERY);
}

constexpr WebServerApi Api = {
    .route = &ApiRoute,
    .log_access = http_api_log_access,
    .on_listening = announce_server,
};

} // namespace

void http_api_register(void) {
    web_server_set_api(&Api);
}
