/*
 * The route families under "/api" beside the root's own routes. Each family
 * keeps its table in a file of its own; a route is one row of the API root's
 * list, added when the root starts, so a wrong method or a preflight is
 * answered with the methods of that row. The small replies, query and body
 * readers and record helpers every family uses are here too.
 *
 * Everything here runs on the web server thread.
 */
#pragma once

#include "rova/rova.h"
#include "web_server/web_server.h"

#include <cjson/cJSON.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Each adds its family's rows to the root's list. A row whose prefix is
 * another row's too (a family root beside its routes) comes after it. */
/* Device, firmware, system and power status; the screen frames. */
void http_api_status_register(HttpHandlersList* list);
/* The state stream over WebSocket, a row of the status family. */
void* http_api_status_ws_alloc(void);
void http_api_status_ws_free(void* context);
bool http_api_status_ws_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context);
/* Remote drawing through the canvas service; display brightness. */
void http_api_display_register(HttpHandlersList* list);
/* Files under "/ext"; application assets under "/ext/user_assets". */
void http_api_storage_register(HttpHandlersList* list);
/* Wi-Fi station and BLE. */
void http_api_wifi_register(HttpHandlersList* list);
/* Clock and zone, device name, audio, key input, log dumps. */
void http_api_system_register(HttpHandlersList* list);
/* Cloud account and the smart home (Matter) switch. */
void http_api_account_register(HttpHandlersList* list);
/* The work/rest timer's snapshot and profiles. */
void http_api_timer_register(HttpHandlersList* list);
/* Update check, install, automatic-update window and bundle upload. */
void http_api_update_register(HttpHandlersList* list);

/* A row of a family: `uri` and whatever follows it, for `methods`; its
 * callbacks share a context of their own, allocated when the root starts and
 * freed (with `ctx_free`, when given) when it stops. `on_headers` (optional)
 * runs at the header stage, before a body arrives (an upload). */
constexpr HttpHandler http_api_route_with_context(const char* uri, HttpMethod methods, void* (*ctx_alloc)(void),
                                                  void (*ctx_free)(void* context), HttpHandlerCallback on_request,
                                                  HttpHandlerCallback on_headers = nullptr) {
    return HttpHandler{.uri = uri,
                       .method = methods,
                       .type = HttpHandlerCustom,
                       .custom = {ctx_alloc, ctx_free, on_request, on_headers}};
}

/* A row without a context. */
constexpr HttpHandler http_api_route(const char* uri, HttpMethod methods, HttpHandlerCallback on_request,
                                     HttpHandlerCallback on_headers = nullptr) {
    return http_api_route_with_context(uri, methods, nullptr, nullptr, on_request, on_headers);
}

/* "%02lud %02luh %02lum %02lus" of a time in seconds. */
std::string http_api_status_uptime_text(uint64_t seconds);

/* A storage path from a query, as sent ("/ext" or below), with one trailing
 * "/" dropped; empty when it is refused: outside "/ext", a ".." component, a
 * backslash, a NUL or a dot still encoded after decoding. */
std::string http_api_storage_path(const char* decoded, size_t length);

/* True when `path` (a storage path as http_api_storage_path gives it) names
 * one of the device's private files or directories, which only the USB door
 * may reach; with `with_parents`, a directory that holds one counts too (for
 * a remove or rename). Names compare as the card finds them: case, doubled
 * "/" and trailing dots or spaces do not matter. */
bool http_api_storage_private_path(const char* path, bool with_parents);

/* The same for the files that every door may read but only the USB door may
 * change: the device's web page, the trusted certificates and the settings
 * that name a server or a door. */
bool http_api_storage_write_protected_path(const char* path, bool with_parents);

/* An asset upload's names: the application directory name (1 to 31 of
 * letters, digits, ".", "_", "-"; not "." or "..") and the file (1 to 64 of
 * those and "/", no "/" at either end, no empty, "." or ".." component). */
bool http_api_asset_app_name_valid(const char* name);
bool http_api_asset_file_name_valid(const char* name);

/* The request body parsed as JSON; NULL when it is not JSON or holds an
 * encoded NUL. Free with cJSON_Delete. */
cJSON* http_api_body_json(const struct mg_http_message* hm);
/* True when a JSON body holds the escape of a NUL ("\u0000"), which its
 * strings would end at. */
bool http_api_body_has_encoded_nul(const struct mg_http_message* hm);
/* True when the bytes are well-formed UTF-8 (no overlong form, surrogate or
 * value past U+10FFFF). */
bool http_api_utf8_valid(const char* text, size_t length);

/* A JSON document as the body, sent as text (never read as a format). */
void http_api_reply_json(struct mg_connection* c, int status, const cJSON* json, bool formatted);
/* A text as the body with a "\n" after it. */
void http_api_reply_text(struct mg_connection* c, int status, const char* text);
void http_api_reply_ok(struct mg_connection* c);
/* {"error":"Bad Request"} with 400. */
void http_api_reply_bad_request(struct mg_connection* c);

/* A query variable. Absent or empty: false. Longer than size - 1 bytes
 * after decoding, or holding an encoded NUL: false as well, so a value
 * never reads as a shorter one. */
bool http_api_query_var(const struct mg_http_message* hm, const char* name, char* out, size_t size);
/* True when the query names the variable at all (any value, even one that
 * does not fit). */
bool http_api_query_has(const struct mg_http_message* hm, const char* name);
/* True when the query gives the variable a value that is not empty (as
 * sent, before decoding): with http_api_query_var false, one that does not
 * fit or holds a NUL. */
bool http_api_query_given(const struct mg_http_message* hm, const char* name);

/* Decimal digits only (no sign, no space), at most `max`. */
bool http_api_parse_decimal(const char* text, uint32_t max, uint32_t* out);

/* Where an application's own uploaded assets live. */
#define HTTP_API_USER_ASSETS_DIR "/ext/user_assets"

/* A file of an application's assets named by a request: "<assets>/<app>/
 * <path>", empty when it would leave them (a ".." component, a backslash). */
std::string http_api_user_asset_path(const char* app, const char* path);
/* A built-in file named by a request: its last component alone, in `dir`;
 * empty when that names no file ("", ".", "..", a backslash). */
std::string http_api_stock_file(const char* dir, const char* stock);

/* Ends a timer of mg_timer_add on the server's manager: unlinked, then
 * freed, since unlinking alone leaves its memory taken. Server thread;
 * NULL does nothing. */
void http_api_timer_free(struct mg_timer* timer);

/* A record that may be missing (a service that has not started or stopped):
 * opened when it exists, else NULL without waiting. Close it with
 * rova_record_close. */
void* http_api_record_open_if_exists(const char* name);

/* The record of a service that lives as long as the system, opened at the
 * first call and held from then on (one record a type). */
template <typename T> T* http_api_record_held(const char* name) {
    static T* const record = static_cast<T*>(rova_record_open(name));
    return record;
}

/* Closes the record at the end of the scope. */
class HttpApiRecord {
  public:
    explicit HttpApiRecord(const char* name) : name_(name), record_(http_api_record_open_if_exists(name)) {}
    ~HttpApiRecord();
    HttpApiRecord(const HttpApiRecord&) = delete;
    HttpApiRecord& operator=(const HttpApiRecord&) = delete;
    template <typename T> T* get() const {
        return static_cast<T*>(record_);
    }
    explicit operator bool() const {
        return record_ != nullptr;
    }
    /* The record, or NULL after replying 503 with `unavailable`. */
    template <typename T> T* get_or_reply(struct mg_connection* c, const char* unavailable) const {
        if(record_ == nullptr) http_reply_error(c, 503, unavailable, false);
        return get<T>();
    }

  private:
    const char* name_;
    void* record_;
};

/* A reply that waits for another service's event (an audio stop, a link
 * PIN): the event's subscriber, on the other service's thread, only wakes
 * the connection by its id; the reply, a timeout on the server's manager
 * and the clean-up on close run on the server thread.
 *
 * A subclass fills in the two replies; start takes the connection over and
 * the object then belongs to it (freed when the connection closes). */
class HttpApiDeferredReply {
  public:
    virtual ~HttpApiDeferredReply();
    HttpApiDeferredReply(const HttpApiDeferredReply&) = delete;
    HttpApiDeferredReply& operator=(const HttpApiDeferredReply&) = delete;

    /* Subscribes `callback` (whose context is this object) and takes the
     * connection's close and wake-up. Server thread. */
    void start(struct mg_connection* c, RovaPubSub* pubsub, RovaPubSubCallback callback);
    /* Starts the one-shot timeout; the wait is then bounded. */
    void arm_timeout(uint64_t ms);
    /* Undoes start before anything was replied; frees this object. */
    void cancel();
    /* From the event's subscriber, on any thread: wakes the connection. */
    void wake(const void* data, size_t length) const;

  protected:
    HttpApiDeferredReply() = default;
    /* Server thread, at most one of the two, once. */
    virtual void on_woken(struct mg_connection* c, const void* data, size_t length) = 0;
    virtual void on_timeout(struct mg_connection* c) = 0;

  private:
    static void woken_cb(struct mg_connection* c, const void* data, size_t length);
    static void closed_cb(struct mg_connection* c);
    static void timeout_cb(void* arg);
    void release_connection();

    struct mg_connection* conn_ = nullptr;
    unsigned long conn_id_ = 0;
    RovaPubSub* pubsub_ = nullptr;
    RovaPubSubSubscription* sub_ = nullptr;
    struct mg_timer* timer_ = nullptr;
    bool replied_ = false;
};

/* The closing JSON headers, then the connection ends once the reply is out. */
void http_api_reply_and_close(struct mg_connection* c, int status, const char* body);
