// Replies and connection hand-offs shared by the server and its routes.
#include "web_server_internal.h"

#include <cstring>
#include <string>

ConnectionContext* http_connection_context(struct mg_connection* c) {
    return reinterpret_cast<ConnectionContext*>(c->data);
}

std::string http_methods_list(HttpMethod mask) {
    if(mask & HttpMethodWebSocket) mask = (mask & ~HttpMethodWebSocket) | HttpMethodGet;
    std::string out;
    for(const auto& m : HttpMethods) {
        if(m.method != HttpMethodGet && m.method != HttpMethodPost && m.method != HttpMethodPut &&
           m.method != HttpMethodDelete)
            continue;
        if((mask & m.method) == 0) continue;
        if(!out.empty()) out += ", ";
        out += m.name;
    }
    return out;
}

void http_reply_405_method_not_allowed(struct mg_connection* c, HttpMethod allowed, bool close) {
    std::string headers = std::string(HTTP_JSON_HEADERS) + "Allow: " + http_methods_list(allowed) + "\r\n";
    if(close) headers += "Connection: close\r\n";
    mg_http_reply(c, 405, headers.c_str(), "{\"error\":\"Method Not Allowed\"}\n");
}

void http_reply_cors_preflight(struct mg_connection* c, HttpMethod allowed) {
    std::string headers =
        std::string(HTTP_CORS_HEADERS) + "Access-Control-Allow-Methods: " + http_methods_list(allowed) + "\r\n";
    mg_http_reply(c, 200, headers.c_str(), "");
}

void http_reply_error(struct mg_connection* c, int status, const char* text, bool close) {
    mg_http_reply(c, status, close ? HTTP_JSON_HEADERS_CLOSE : HTTP_JSON_HEADERS, "{\"error\":\"%M\"}\n", MG_ESC(text));
}

int http_reply_status(struct mg_connection* c) {
    const char* b = reinterpret_cast<const char*>(c->send.buf);
    if(c->send.len < 12 || strncmp(b, "HTTP/1.", 7) != 0 || b[8] != ' ') return -1;
    int status = 0;
    for(int i = 9; i < 12; i++) {
        if(b[i] < '0' || b[i] > '9') return -1;
        status = status * 10 + (b[i] - '0');
    }
    return status;
}

void http_connection_refuse(struct mg_connection* c, struct mg_http_message*) {
    // The received bytes stay where they are: the request's views into them
    // are still read after this (the access log's line), and a connection
    // without a reader drops whatever else arrives.
    c->pfn = nullptr;
    c->is_draining = 1;
}
