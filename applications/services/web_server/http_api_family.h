/*
 * What the route families under "/api" share: a family is one row of the
 * API root's list that holds a list of its own routes, built once from a
 * constant table when the web server starts; and the small replies and
 * body readers every family uses.
 *
 * Everything here runs on the web server thread.
 */
#pragma once

#include "rova.h"
#include "web_server.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

/* A family's context: its own route list. */
struct HttpApiFamily {
    HttpHandlersList list;
};

void* http_api_family_alloc(const HttpHandler* table, size_t count);
void http_api_family_free(void* context);
/* Hands the request to the family's routes. A route's own methods answer a
 * preflight and a wrong method (405 with its own Allow list). */
bool http_api_family_request(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                             void* context);

/* The API root's row of a family. Every method but a WebSocket upgrade
 * goes on to the family, so that a preflight or a wrong method is answered
 * with the methods of the route asked for (the root answers those of other
 * rows from the row's mask). */
constexpr HttpMethod HttpApiFamilyMethods = HttpMethodAny & ~HttpMethodWebSocket;
constexpr HttpHandler http_api_family_row(const char* uri, void* (*alloc)(void),
                                          HttpHandlerCallback on_request = http_api_family_request) {
    return HttpHandler{.uri = uri,
                       .method = HttpApiFamilyMethods,
                       .type = HttpHandlerCustom,
                       .custom = {alloc, http_api_family_free, on_request, nullptr}};
}

/* A route of a family that answers only its own name (empty remainder). */
constexpr HttpHandler http_api_route(const char* uri, HttpMethod methods, HttpHandlerCallback on_request) {
    return HttpHandler{
        .uri = uri, .method = methods, .type = HttpHandlerCustom, .custom = {nullptr, nullptr, on_request, nullptr}};
}

/* The families of this tree: each alloc builds that family's list. */
void* http_api_wifi_alloc(void);
void* http_api_ble_alloc(void);
void* http_api_time_alloc(void);
bool http_api_time_request(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context);
void* http_api_name_alloc(void);
void* http_api_audio_alloc(void);
void* http_api_input_alloc(void);
void* http_api_log_alloc(void);
void* http_api_account_alloc(void);
bool http_api_account_request(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                              void* context);
void* http_api_smart_home_alloc(void);
void* http_api_vexa_alloc(void);

/* The request body parsed as JSON; NULL when it is not JSON. Free with
 * cJSON_Delete. */
cJSON* http_api_body_json(const struct mg_http_message* hm);

/* A JSON document as the body, sent as text (never read as a format). */
void http_api_reply_json(struct mg_connection* c, int status, const cJSON* json, bool formatted);
/* A text as the body with a "\n" after it. */
void http_api_reply_text(struct mg_connection* c, int status, const char* text);
void http_api_reply_ok(struct mg_connection* c);

/* A query variable. Absent or empty: false. Longer than size - 1 bytes
 * after decoding, or holding an encoded NUL: false as well, so a value
 * never reads as a shorter one. */
bool http_api_query_var(const struct mg_http_message* hm, const char* name, char* out, size_t size);
/* True when the query names the variable at all (any value, even one that
 * does not fit). */
bool http_api_query_has(const struct mg_http_message* hm, const char* name);

/* A record that may be missing (a service that has not started or stopped):
 * opened when it exists, else NULL without waiting. Close it with
 * rova_record_close. */
void* http_api_record_open_if_exists(const char* name);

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
