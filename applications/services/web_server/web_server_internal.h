/*
 * Inside the web server: the pieces its sources share. Server thread only.
 */
#pragma once

#include "web_server/web_server.h"

#include <array>
#include <string>

#define WEB_SERVER_TAG "WebSrv"
#define HTTP_SRV_TAG "HttpSrv"

/* The web UI's directory and its 404 page. */
#define WEB_SERVER_WWW_ROOT "/assets/www/"
#define WEB_SERVER_404_PAGE "/assets/www/404.html"

struct HttpMethodName {
    const char* name;
    HttpMethod method;
};

// Parsing and listing order.
inline constexpr std::array<HttpMethodName, 9> HttpMethods = {{
    {"GET", HttpMethodGet},
    {"POST", HttpMethodPost},
    {"DELETE", HttpMethodDelete},
    {"PUT", HttpMethodPut},
    {"OPTIONS", HttpMethodOptions},
    {"HEAD", HttpMethodHead},
    {"CONNECT", HttpMethodConnect},
    {"PATCH", HttpMethodPatch},
    {"TRACE", HttpMethodTrace},
}};

/* The upload journal: one file for each upload in flight, naming its target. */
#define WEB_SERVER_UPLOAD_JOURNAL "/ext/apps_data/web_server/uploads"

/* Finishes or undoes the uploads a reset cut off (see web_server_upload.cpp).
 * Called at the server's start, before it listens. Blocks on storage. */
void http_upload_recover(void);

/* The server's event handler: a listener's `fn_data` is the HttpHandlersList
 * its connections are routed through. */
void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data);

bool http_handle_file(struct mg_connection* c, struct mg_http_message* hm, const HttpHandler* handler);
bool http_handle_dir(struct mg_connection* c, struct mg_http_message* hm, const HttpHandler* handler);

/* The request's path (URI without query) as a string. */
std::string http_request_path(const struct mg_http_message* hm);

/* "GET, POST" for the mask (WebSocket read as GET). */
std::string http_methods_list(HttpMethod mask);

/* The server's own routes into `list`: the registered API's route (its
 * context allocated here), then the web UI's directory, which takes every
 * path. */
void web_server_add_routes(HttpHandlersList* list);
