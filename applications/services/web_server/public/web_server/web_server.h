/*
 * The web server: the service thread "WebSrv" with one web-framework
 * manager, HTTP on port 80 of every interface, a short list of route
 * descriptors (the API's route that the layer above registers, then the web
 * UI from "/assets/www/").
 *
 * Everything here runs on the server thread, except web_srv_get_mgr,
 * web_server_get_api_version and web_server_set_api: other threads reach a
 * connection only through mg_wakeup(web_srv_get_mgr(), id, data, length),
 * which makes the server thread call the connection's on_wakeup.
 */
#pragma once

#include "mongoose.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HttpMethod;
enum {
    HttpMethodUnknown = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 4,
    HttpMethodPut = 8,
    HttpMethodDelete = 16,
    HttpMethodConnect = 32,
    HttpMethodOptions = 64,
    HttpMethodTrace = 128,
    HttpMethodPatch = 256,
    HttpMethodWebSocket = 512,
    HttpMethodAny = 0xFFFFFFFFu,
};

typedef uint8_t HttpHandlerType;
enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
};

/* A route's request or header-stage handler: the path after the route's
 * prefix (one leading "/" dropped), the request's one method bit. True when
 * it answered or took the connection over. */
typedef bool (*HttpHandlerCallback)(const char* path, HttpMethod method, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context);

/* A constant route descriptor; tables of them live in read-only data. */
typedef struct {
    const char* uri;   /* the path prefix */
    HttpMethod method; /* mask */
    HttpHandlerType type;
    union {
        struct {
            void* (*ctx_alloc)(void);
            void (*ctx_free)(void* context);
            HttpHandlerCallback on_request; /* required */
            HttpHandlerCallback on_headers; /* optional */
        } custom;
        struct {
            const char* path;              /* file, or directory root */
            const char* mime_types_custom; /* NULL: the default table */
            const char* extra_headers;     /* NULL: none */
        } file;
    };
} HttpHandler;

typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

/* Newest first: add the rows of a table from the last to the first. */
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList;

/* How long a request head may take to arrive, and a kept-alive connection
 * may stay idle, before the server closes the connection. */
#define WEB_SERVER_HEAD_TIMEOUT_MS 10000u
/* How long a request body (buffered for a route, or streamed to a file) may
 * pause between two pieces before the server answers 408 and closes. */
#define WEB_SERVER_BODY_IDLE_TIMEOUT_MS 3000u

/* The per-connection user area of a connection (its `data`), all NULL on a
 * fresh connection. A route fills it to take the connection over. */
typedef struct {
    union {
        struct {
            void (*on_open)(struct mg_connection* c);
            void (*on_message)(struct mg_connection* c, struct mg_ws_message* wm);
        } ws;
        struct {
            void (*on_data)(struct mg_connection* c, struct mg_iobuf* recv);
            void (*on_poll)(struct mg_connection* c);
        } raw;
    };
    void (*on_close)(struct mg_connection* c);
    void (*on_wakeup)(struct mg_connection* c, const void* data, size_t length);
    void* context;
    /* The server's own: by when the next request head must have arrived
     * (mg_millis), 0 while none is awaited; while a body is awaited, by when
     * its next piece must have arrived. */
    uint64_t head_deadline;
    bool awaiting_body;
} ConnectionContext;

#define HTTP_CORS_HEADERS "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"
#define HTTP_JSON_HEADERS_CLOSE HTTP_JSON_HEADERS "Connection: close\r\n"
#define HTTP_RESULT_OK "{\"result\":\"OK\"}\n"

#define WEB_SERVER_API_VERSION_MAJOR 27u
#define WEB_SERVER_API_VERSION_MINOR 5u
#define WEB_SERVER_API_VERSION_PATCH 0u

/* What the layer above the server gives it: the HTTP API. The server calls
 * it only on its own thread. */
typedef struct {
    /* Added ahead of the web UI when the server starts (its context is
     * allocated then, on the server thread); NULL: none. */
    const HttpHandler* route;
    /* Every request the server has answered or refused, with the status of
     * the reply queued (-1 when none is); NULL: nothing is logged. */
    void (*log_access)(struct mg_connection* c, struct mg_http_message* hm, int status);
    /* Once the server listens; NULL: nothing. */
    void (*on_listening)(void);
} WebServerApi;

/* Before the service starts (the firmware's start-up); `api` outlives the
 * server. NULL takes it back: "/api" is then the web UI's like any path. */
void web_server_set_api(const WebServerApi* api);

/* The service body: never returns. */
int32_t web_srv_start(void* context);

/* The server's manager, for mg_wakeup from any thread. */
struct mg_mgr* web_srv_get_mgr(void);

/* Whether two peers are the same client: the same IPv4 or IPv6 address,
 * whatever their ports. */
bool web_server_same_client(const struct mg_addr* a, const struct mg_addr* b);

/* "27.5.0" into `out` (at least 12 bytes). Any thread. */
void web_server_get_api_version(char* out, size_t size);

/* The connection's user area. */
ConnectionContext* http_connection_context(struct mg_connection* c);

void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);
/* Adds every row of a table, last row first, so iteration follows the table. */
void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count);
/* Releases the contexts and elements of `list`. */
void http_handlers_clear(HttpHandlersList* list);

bool http_handle_headers(const char* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm);
bool http_handle_request(const char* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm);

HttpMethod http_method_from_str(struct mg_http_message* hm);

void http_reply_405_method_not_allowed(struct mg_connection* c, HttpMethod allowed, bool close);
void http_reply_cors_preflight(struct mg_connection* c, HttpMethod allowed);
/* Replies {"error":"<text>"} (escaped) with the JSON headers. */
void http_reply_error(struct mg_connection* c, int status, const char* text, bool close);

/* The status of the reply queued on the connection, or -1. */
int http_reply_status(struct mg_connection* c);

/* Header stage: the reply is queued; drop the request head, leave HTTP and
 * close the connection once the reply is out. */
void http_connection_refuse(struct mg_connection* c, struct mg_http_message* hm);

/* Header stage only: the request's body goes to `path` (appended to it when
 * `append`). It is written under a temporary name beside it and renamed when
 * the whole announced length has arrived. */
void http_upload_start(struct mg_connection* c, struct mg_http_message* hm, const char* path, bool append);

#ifdef __cplusplus
}

#include <string>

/* A decoded static path that must not be served: "..", a backslash, a NUL,
 * or a dot still encoded after decoding. */
bool http_static_path_refused(const std::string& decoded);
#endif
