// What the route families share: replies, query and body readers, records
// and replies that wait for another service. Server thread only.
#include "http_api_families.h"

#include "rova/rova.h"

#include <cstdlib>
#include <cstring>

cJSON* http_api_body_json(const struct mg_http_message* hm) {
    if(hm->body.buf == nullptr || hm->body.len == 0) return nullptr;
    // Its strings would end at the NUL, and a route would act on the part
    // before it
    if(http_api_body_has_encoded_nul(hm)) return nullptr;
    // The body is a slice of the received message with no terminating NUL of its own, so the parse
    // has to be bounded by its length.
    return cJSON_ParseWithLength(hm->body.buf, hm->body.len);
}

// Decodes one character per round: the lead byte gives the number of continuation bytes and the
// smallest code that length may carry. E2 82 AC starts at 0x02 and builds up to 0x20AC, which is
// above 0x800 and passes; C0 AF gives 0x2F, below 0x80, and is refused. Empty text is valid.
bool http_api_utf8_valid(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while(i < length) {
        const uint8_t b = p[i];
        size_t extra = 0;
        uint32_t code = 0, min = 0;
        if(b < 0x80) {
            i++;
            continue;
        } else if((b & 0xE0) == 0xC0) {
            extra = 1, code = b & 0x1F, min = 0x80;
        } else if((b & 0xF0) == 0xE0) {
            extra = 2, code = b & 0x0F, min = 0x800;
        } else if((b & 0xF8) == 0xF0) {
            extra = 3, code = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Compares by subtraction before any continuation byte is read, so a character cut off at
        // the end is refused without reading past the buffer: with E2 82 alone, 2 <= 2 fails.
        if(length - i <= extra) return false;
        for(size_t k = 1; k <= extra; k++) {
            if((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past Unicode's end
        if(code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool http_api_body_has_encoded_nul(const struct mg_http_message* hm) {
    const char* b = hm->body.buf;
    const size_t n = b == nullptr ? 0 : hm->body.len;
    // Length of the backslash run directly before the current byte. One backslash before u0000 is
    // an escape, while two are an escaped backslash followed by plain text.
    size_t backslashes = 0;
    for(size_t i = 0; i < n; i++) {
        if(b[i] == '\\') {
            backslashes++;
            continue;
        }
        // An odd run of backslashes makes this "u" an escape
        if(b[i] == 'u' && backslashes % 2 == 1 && i + 4 < n && memcmp(b + i + 1, "0000", 4) == 0) return true;
        backslashes = 0;
    }
    return false;
}

void http_api_reply_json(struct mg_connection* c, int status, const cJSON* json, bool formatted) {
    char* text = formatted ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
    rova_check(text != nullptr);
    mg_http_reply(c, status, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
}

void http_api_reply_text(struct mg_connection* c, int status, const char* text) {
    mg_http_reply(c, status, HTTP_JSON_HEADERS, "%s\n", text);
}

// The constant is itself the format string here, so it must not hold a percent sign that would
// read as a conversion.
void http_api_reply_ok(struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, HTTP_RESULT_OK);
}

void http_api_reply_bad_request(struct mg_connection* c) {
    http_reply_error(c, 400, "Bad Request", false);
}

// The limit is checked after each digit, so a long input stops early: with max 255, "256" reaches
// 25 * 10 + 6 = 256 and fails. Leading zeros are accepted, and out is written only on success.
bool http_api_parse_decimal(const char* text, uint32_t max, uint32_t* out) {
    if(text[0] == '\0') return false;
    uint32_t value = 0;
    for(const char* p = text; *p != '\0'; p++) {
        if(*p < '0' || *p > '9') return false;
        value = value * 10 + uint32_t(*p - '0');
        if(value > max) return false;
    }
    *out = value;
    return true;
}

std::string http_api_user_asset_path(const char* app, const char* path) {
    std::string file = std::string(HTTP_API_USER_ASSETS_DIR "/") + app + "/" + path;
    // The check runs on the joined path, so a ".." in either app or path is caught.
    if(!mg_path_is_sane(mg_str_n(file.data(), file.size())) || file.find('\\') != std::string::npos) return {};
    return file;
}

std::string http_api_stock_file(const char* dir, const char* stock) {
    const char* slash = strrchr(stock, '/');
    const std::string name = slash == nullptr ? stock : slash + 1;
    // The name alone must stay inside the stock directory
    if(name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return {};
    // Joined without a separator, so dir must end in "/". A stock of "a/b.png" adds only "b.png".
    return dir + name;
}

bool http_api_query_var(const struct mg_http_message* hm, const char* name, char* out, size_t size) {
    out[0] = '\0';
    if(hm->query.len == 0) return false;
    int n = mg_http_get_var(&hm->query, name, out, size);
    // An encoded NUL would cut the value short: "ok%00x" is not "ok"
    if(n <= 0 || strlen(out) != size_t(n)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool http_api_query_has(const struct mg_http_message* hm, const char* name) {
    if(hm->query.len == 0) return false;
    // For "name=" the value is empty but its pointer is set, so this is true where
    // http_api_query_given is false.
    return mg_http_var(hm->query, mg_str(name)).buf != nullptr;
}

bool http_api_query_given(const struct mg_http_message* hm, const char* name) {
    if(hm->query.len == 0) return false;
    return mg_http_var(hm->query, mg_str(name)).len > 0;
}

void* http_api_record_open_if_exists(const char* name) {
    // A record that exists now stays: the services of these routes are
    // never torn down while the web server runs, so the open cannot wait
    return rova_record_exists(name) ? rova_record_open(name) : nullptr;
}

void http_api_timer_free(struct mg_timer* timer) {
    if(timer == nullptr) return;
    mg_timer_free(&web_srv_get_mgr()->timers, timer);
    free(timer);
}

// The name is kept as a pointer and used again here, so the string must outlive this object.
HttpApiRecord::~HttpApiRecord() {
    if(record_ != nullptr) rova_record_close(name_);
}

HttpApiDeferredReply::~HttpApiDeferredReply() {
    // The subscriber may run until unsubscribe returns (the hub's lock)
    if(sub_ != nullptr) rova_pubsub_unsubscribe(pubsub_, sub_);
    http_api_timer_free(timer_);
}

void HttpApiDeferredReply::start(struct mg_connection* c, RovaPubSub* pubsub, RovaPubSubCallback callback) {
    conn_ = c;
    conn_id_ = c->id;
    ConnectionContext* cc = http_connection_context(c);
    cc->on_close = closed_cb;
    cc->on_wakeup = woken_cb;
    cc->context = this;
    pubsub_ = pubsub;
    // Subscribing comes last because the callback may run on another thread at once, and wake
    // needs conn_id_ already set.
    sub_ = rova_pubsub_subscribe(pubsub, callback, this);
}

void HttpApiDeferredReply::arm_timeout(uint64_t ms) {
    timer_ = mg_timer_add(web_srv_get_mgr(), ms, MG_TIMER_ONCE, timeout_cb, this);
}

void HttpApiDeferredReply::cancel() {
    // The connection must forget this object before it is freed, or its close would reach a
    // deleted pointer.
    release_connection();
    delete this;
}

// Uses the id and not conn_, since this may run on another thread while the server thread closes
// the connection.
void HttpApiDeferredReply::wake(const void* data, size_t length) const {
    mg_wakeup(web_srv_get_mgr(), conn_id_, data, length);
}

void HttpApiDeferredReply::release_connection() {
    ConnectionContext* cc = http_connection_context(conn_);
    cc->on_close = nullptr;
    cc->on_wakeup = nullptr;
    cc->context = nullptr;
}

void HttpApiDeferredReply::woken_cb(struct mg_connection* c, const void* data, size_t length) {
    auto* self = static_cast<HttpApiDeferredReply*>(http_connection_context(c)->context);
    if(self == nullptr || self->replied_) return;
    // Wake-up and timeout both run on the server thread, so a plain flag is enough to let the
    // first one win. The object lives on until the connection closes, and later events return
    // early.
    self->replied_ = true;
    self->on_woken(c, data, length);
}

void HttpApiDeferredReply::timeout_cb(void* arg) {
    auto* self = static_cast<HttpApiDeferredReply*>(arg);
    if(self->replied_) return;
    self->replied_ = true;
    self->on_timeout(self->conn_);
}

void HttpApiDeferredReply::closed_cb(struct mg_connection* c) {
    auto* self = static_cast<HttpApiDeferredReply*>(http_connection_context(c)->context);
    if(self == nullptr) return;
    // Clears the hooks while conn_ is still valid; the delete then unsubscribes and frees the
    // timer, so neither can reach the closed connection.
    self->release_connection();
    delete self;
}

void http_api_reply_and_close(struct mg_connection* c, int status, const char* body) {
    mg_http_reply(c, status, HTTP_JSON_HEADERS_CLOSE, "%s", body);
    c->is_draining = 1;
}
