// The proxy's door: which raw requests from the cloud go on to the API.
//
// The cloud is a remote party with the device's loopback trust once its
// request passes, so the door lets through only the families meant for it,
// and judges the request the server will really read: one whole request,
// nothing pipelined behind it, its path as the router would take it.
#include "mqtt_http_proxy_internal.h"

#include "mongoose.h"

#include <array>
#include <cstring>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// Method bits of the door's tables.
enum : uint32_t {
    Get = 1,
    Head = 2,
    Post = 4,
    Put = 8,
    Delete = 16,
    Options = 32,
    Patch = 64,
    Other = 128,
    Any = 0xFF,
};

struct MethodName {
    const char* name;
    uint32_t bit;
};

constexpr MethodName method_names[] = {
    {"GET", Get},       {"HEAD", Head},       {"POST", Post},   {"PUT", Put},
    {"DELETE", Delete}, {"OPTIONS", Options}, {"PATCH", Patch},
};

// The families the cloud may use: a route and every path below it. What is
// not here (access and tokens, storage writes and asset uploads, the account
// and network changes) never passes.
struct AllowedRoute {
    const char* route;
    uint32_t methods;
};

constexpr AllowedRoute allowed_routes[] = {
    {"version", Any},
    {"status", Get | Head | Options},
    {"screen", Get | Head | Options},
    {"display", Any},
    {"storage/list", Get | Head | Options},
    {"storage/read", Get | Head | Options},
    {"storage/status", Get | Head | Options},
    {"wifi/status", Get | Head | Options},
    {"ble", Any},
    {"time", Any},
    {"name", Any},
    {"audio", Any},
    {"input", Any},
    {"log_dump", Any},
    {"account/info", Get | Head | Options},
    {"account/status", Get | Head | Options},
    {"smart_home", Any},
    {"vexa", Any},
    {"update", Any},
};

// Exact paths refused on top of the families: the firmware upload, the
// account and the network changes.
struct BlockedRoute {
    const char* route;
    uint32_t method;
};

constexpr BlockedRoute mqtt_http_proxy_blocklist[] = {
    {"update", Post},       {"account", Delete},       {"account/link", Post}, {"account/backend", Put},
    {"wifi/connect", Post}, {"wifi/disconnect", Post}, {"wifi/networks", Get},
};

uint32_t method_bit(const struct mg_str& method) {
    for(const auto& m : method_names) {
        // The server reads methods regardless of case, so the door does too.
        if(method.len == strlen(m.name) && strncasecmp(method.buf, m.name, method.len) == 0) return m.bit;
    }
    return Other;
}

int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path as the router could come to read it: decoded, lower case, runs of
// "/" as one, without a trailing "/". Nothing when it cannot be decoded or
// decodes to a NUL, a dot segment or a backslash.
std::optional<std::string> normalised_path(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    for(size_t i = 0; i < uri.size(); i++) {
        char c = uri[i];
        if(c == '%') {
            if(i + 2 >= uri.size()) return std::nullopt;
            int hi = hex_value(uri[i + 1]), lo = hex_value(uri[i + 2]);
            if(hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        if(c == '\0' || c == '\\') return std::nullopt;
        c = char(std::tolower(static_cast<unsigned char>(c)));
        if(c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while(out.size() > 1 && out.back() == '/')
        out.pop_back();
    for(size_t start = 0; start <= out.size();) {
        size_t end = out.find('/', start);
        if(end == std::string::npos) end = out.size();
        std::string_view segment(out.data() + start, end - start);
        if(segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return out;
}

bool is_route_or_below(std::string_view path, std::string_view route) {
    return path == route ||
           (path.size() > route.size() && path.substr(0, route.size()) == route && path[route.size()] == '/');
}

bool path_is_allowed(std::string_view remainder, uint32_t method) {
    for(const auto& b : mqtt_http_proxy_blocklist) {
        if(remainder == b.route && method == b.method) return false;
    }
    for(const auto& a : allowed_routes) {
        if(is_route_or_below(remainder, a.route)) return (a.methods & method) != 0;
    }
    return false;
}

bool header_has_token(const struct mg_str* value, std::string_view token) {
    if(value == nullptr) return false;
    std::string_view text(value->buf, value->len);
    size_t start = 0;
    while(start <= text.size()) {
        size_t end = text.find(',', start);
        if(end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        while(!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while(!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if(part.size() == token.size() && strncasecmp(part.data(), token.data(), token.size()) == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

MqttHttpProxyCheck mqtt_http_proxy_check(const uint8_t* data, size_t size) {
    mg_http_message hm{};
    const char* text = reinterpret_cast<const char*>(data);
    if(data == nullptr || size == 0 || mg_http_parse(text, size, &hm) <= 0) return MqttHttpProxyCheckMalformed;
    // Exactly one request: what is checked is what the server reads, so a
    // second request behind it cannot pass unchecked.
    if(mg_http_get_header(&hm, "Transfer-Encoding") != nullptr) return MqttHttpProxyCheckMalformed;
    if(hm.message.len != size) return MqttHttpProxyCheckMalformed;
    if(header_has_token(mg_http_get_header(&hm, "Connection"), "upgrade") ||
       mg_http_get_header(&hm, "Upgrade") != nullptr) {
        return MqttHttpProxyCheckUpgrade;
    }
    std::optional<std::string> path = normalised_path(std::string_view(hm.uri.buf, hm.uri.len));
    constexpr std::string_view Api = "/api/";
    if(!path || path->size() <= Api.size() || path->compare(0, Api.size(), Api) != 0) return MqttHttpProxyCheckBlocked;
    std::string_view remainder = std::string_view(*path).substr(Api.size());
    if(!path_is_allowed(remainder, method_bit(hm.method))) return MqttHttpProxyCheckBlocked;
    return MqttHttpProxyCheckAllowed;
}

extern "C" bool mqtt_http_proxy_request_is_allowed(const uint8_t* data, size_t size) {
    return mqtt_http_proxy_check(data, size) == MqttHttpProxyCheckAllowed;
}
