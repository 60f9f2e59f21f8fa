// Everything under "/api": access control and the version check at the
// header stage, the access and token routes, the family list, the access
// log. Server thread only.
#include "http_api_root.h"
#include "http_api_families.h"

#include "api_tokens/api_tokens.h"
#include "datetime/datetime.h"
#include "json_config/json_config.h"
#include "rova/rova.h"
#include "digest/sha256_calc.h"
#include "sysctl/sysctl.h"
#include "time/time_srv.h"

#include <cjson/cJSON.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

// Each request passes two stages. http_api_root_hdr_callback asks http_api_access_status for a
// grant and then checks the client's API version; a refusal there is answered, logged and closed
// off before the request stage. http_api_root_callback then serves what passed, trying the
// RootRoutes table first and the handler list after it. One ApiRootCtx carries the state between
// them: the access mode and key, the token store and the per-address failure slots. Because a
// grant is not handed from stage to stage, the routes that change access settings or tokens call
// http_api_access_status again to learn how the caller got in.
#define TAG "HttpApi"

namespace {

// Holds the longest mode word, "disabled", with room to spare for its NUL.
constexpr size_t ModeBufferSize = 11;
// Ten digits, the longest key http_api_validate_access_key accepts, plus the NUL.
constexpr size_t KeyBufferSize = 11;
// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr size_t DigestLength = 64;

// Wrong credentials from one address: after FailuresAllowed of them, each
// further one closes the door to that address for a doubling time.
constexpr uint32_t FailuresAllowed = 5;
constexpr uint64_t BackoffFirstMs = 1000;
constexpr uint64_t BackoffMaxMs = 60000;
// The table has a fixed size, so a seventeenth failing address takes over a slot and the count
// kept there is lost.
constexpr size_t BackoffSlots = 16;

// One client's run of wrong credentials. Both times are mg_millis values; last_failure also
// decides which slot is given up when the table is full.
struct BackoffSlot {
    bool used;
    struct mg_addr address; // ip and is_ip6 only
    uint32_t failures;
    uint64_t blocked_until;
    uint64_t last_failure;
};

// Created by http_api_root_alloc and deleted by http_api_root_free. The tokens pointer is borrowed
// from an open record, so it is closed there and not deleted.
struct ApiRootCtx {
    HttpHandlersList handlers;
    ApiAccessMode access_mode;
    std::string access_key; // digest, or a legacy plain key
    ApiTokens* tokens;
    std::array<BackoffSlot, BackoffSlots> backoff;
    struct mg_timer* flush_timer;
};

// A path and the methods it is open to without credentials. The path must match whole: the
// "access" row covers neither "access/tokens" nor a POST to "access".
struct WhitelistEntry {
    const char* path;
    HttpMethod methods;
};

constexpr WhitelistEntry ApiAccessWhitelist[] = {
    {"version", HttpMethodGet},
    {"access", HttpMethodGet},
    {"transport", HttpMethodGet},
};

// Declared ahead of its body because the constexpr table below needs its name.
bool http_api_version_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                               void* context);
bool http_api_transport_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context);

// The root's own routes; each family adds its rows when the root starts.
constexpr HttpHandler HandlersApiRoot[] = {
    http_api_route("version", HttpMethodGet, http_api_version_callback),
    http_api_route("transport", HttpMethodGet, http_api_transport_callback),
};

// Copies, since an mg_str is a view without a closing NUL. The null test matters because building
// a std::string from a null pointer is undefined.
std::string str_of(struct mg_str s) {
    return s.buf == nullptr ? std::string() : std::string(s.buf, s.len);
}

// Tells the two stored forms apart by shape: a plain key has at most 10 digits, a digest 64
// characters. Upper-case hex is refused, as key_matches compares digests letter by letter.
bool is_digest(const std::string& s) {
    if(s.size() != DigestLength) return false;
    for(char ch : s) {
        if(!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

// The text is copied into a std::string before the RovaString that owns it is freed.
std::string digest_of(const std::string& key) {
    RovaString* out = rova_string_alloc();
    sha256_string_calc_buffer(key.data(), key.size(), out);
    std::string digest = rova_string_get_cstr(out);
    rova_string_free(out);
    return digest;
}

// An empty string, the state before a key was ever set, fails both tests.
bool stored_key_valid(const std::string& stored) {
    return is_digest(stored) || http_api_validate_access_key(stored.c_str());
}

// The presented text must itself look like a key, 4 to 10 digits, before anything is compared. So
// sending the stored 64-character digest does not match, and an API token with letters in it is
// turned down here without being hashed.
bool key_matches(const ApiRootCtx* ctx, const char* presented) {
    if(!http_api_validate_access_key(presented) || !stored_key_valid(ctx->access_key)) return false;
    if(is_digest(ctx->access_key)) return digest_of(presented) == ctx->access_key;
    return ctx->access_key == presented; // legacy plain key, digested at the next write
}

// These are the same words access_post accepts, so a client can send back what it read. A value
// outside the enum reads as "disabled".
const char* mode_name(ApiAccessMode mode) {
    switch(mode) {
    case ApiAccessEnabled:
        return "enabled";
    case ApiAccessKeyRequired:
        return "key";
    default:
        return "disabled";
    }
}

// Starts from disabled and moves away from it only for a readable, sensible setting, so a failed
// open or a bad value leaves access over the network shut. The file itself is not corrected.
void load_access_settings(ApiRootCtx* ctx) {
    ctx->access_mode = ApiAccessDisabled;
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError) {
        int mode = 0;
        const int mode_default = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        RovaString* key = rova_string_alloc();
        if(json_config_read_str(config, "access_key", key, nullptr) == JsonConfigStatusOk) {
            ctx->access_key = rova_string_get_cstr(key);
        }
        rova_string_free(key);
        // The range is tested on the int, before the cast to the 8-bit ApiAccessMode. A stored 258
        // would otherwise wrap to 2 and pass for "key".
        if(mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired) ctx->access_mode = ApiAccessMode(mode);
        // Mode "key" without a usable key could let nobody in by key, so it falls back to
        // disabled. A file with mode 2 and key "12" ends up here.
        if(ctx->access_mode == ApiAccessKeyRequired && !stored_key_valid(ctx->access_key)) {
            ctx->access_mode = ApiAccessDisabled;
        }
    }
    json_config_free(config);
}

// The client's slot (IPv4 or IPv6 alike); with `create`, the one used
// longest ago is taken over when the client has none.
BackoffSlot* backoff_slot(ApiRootCtx* ctx, struct mg_connection* c, bool create) {
    BackoffSlot* oldest = &ctx->backoff[0];
    for(BackoffSlot& s : ctx->backoff) {
        if(s.used && web_server_same_client(&s.address, &c->rem)) return &s;
        // A free slot beats any used one: once oldest points at a free slot, a used slot can no
        // longer replace it. Among used slots the smallest last_failure wins. With slots 0 to 2
        // taken and the rest free, the walk ends on slot 15.
        if(!s.used || (oldest->used && s.last_failure < oldest->last_failure)) oldest = &s;
    }
    // Lookups pass false, so asking about a client or accepting its key does not push another
    // client out.
    if(!create) return nullptr;
    *oldest = BackoffSlot{};
    oldest->used = true;
    // The port stays zero, as a client's next connection usually comes from a different one.
    oldest->address.is_ip6 = c->rem.is_ip6;
    memcpy(oldest->address.ip, c->rem.ip, sizeof(oldest->address.ip));
    return oldest;
}

// A client without a slot is not held back. The door opens again exactly at blocked_until, and the
// slot keeps its count, so the next wrong try waits longer.
bool backed_off(ApiRootCtx* ctx, struct mg_connection* c) {
    BackoffSlot* s = backoff_slot(ctx, c, false);
    return s != nullptr && mg_millis() < s->blocked_until;
}

// Called for credentials that were checked and found wrong. Requests refused during a wait do not
// come here, so they neither raise the count nor extend the wait.
void note_failure(ApiRootCtx* ctx, struct mg_connection* c) {
    BackoffSlot* s = backoff_slot(ctx, c, true);
    s->failures++;
    s->last_failure = mg_millis();
    if(s->failures >= FailuresAllowed) {
        // The fifth failure gives steps 0 and a wait of 1000 ms, the sixth 2000 ms, the tenth
        // 32000 ms. From the eleventh on it is 60000 ms, as 1000 << 6 would already be 64000.
        // Stopping at 6 also keeps the shift from overflowing however high the count goes.
        uint32_t steps = s->failures - FailuresAllowed;
        uint64_t wait = steps >= 6 ? BackoffMaxMs : BackoffFirstMs << steps;
        if(wait > BackoffMaxMs) wait = BackoffMaxMs;
        s->blocked_until = s->last_failure + wait;
        // Long enough for an IPv6 address in full with its brackets.
        char who[48];
        mg_snprintf(who, sizeof(who), "%M", mg_print_ip, &c->rem);
        ROVA_LOG_W(TAG, "%" PRIu32 " wrong credentials from %s, next try in %" PRIu64 " ms", s->failures, who, wait);
    }
}

// Only the access key itself clears the count: whatever a token grants, its
// holder may still be guessing the key between its requests.
void note_key_accepted(ApiRootCtx* ctx, struct mg_connection* c) {
    BackoffSlot* s = backoff_slot(ctx, c, false);
    // Resetting the whole slot also frees it for another address.
    if(s != nullptr) *s = BackoffSlot{};
}

// A grant without credentials must not be usable by a web page of another
// site driving the visitor's browser: such a request carries an Origin that
// is not this device's own.
bool foreign_origin(struct mg_http_message* hm) {
    struct mg_str* origin = mg_http_get_header(hm, "Origin");
    // Clients that are not browsers usually send no Origin, so its absence counts as not foreign.
    if(origin == nullptr) return false;
    std::string o = str_of(*origin);
    size_t scheme = o.find("://");
    // Cuts the scheme, leaving host and port to compare with Host. Without "://" the whole value
    // is compared, so the Origin "null" that browsers send for opaque pages counts as foreign for
    // a normally named host.
    std::string host_part = scheme == std::string::npos ? o : o.substr(scheme + 3);
    struct mg_str* host = mg_http_get_header(hm, "Host");
    // A request with an Origin but no Host cannot be shown to be the device's own, so it counts as
    // foreign.
    return host == nullptr || mg_strcasecmp(mg_str_n(host_part.data(), host_part.size()), *host) != 0;
}

// Wraps the two grants that rest on no credentials, mode "enabled" and the USB door, and turns
// them into a denial for a foreign page.
HttpApiAccessStatus credential_less(HttpApiAccessStatus grant, struct mg_http_message* hm) {
    if(foreign_origin(hm)) {
        ROVA_LOG_W(TAG, "Refused a credential-less request from another site's page");
        return HttpApiAccessStatusDenied;
    }
    return grant;
}

// Builds one token's JSON object, which the caller owns. Times go out as strings because cJSON
// keeps numbers as doubles, which are exact only up to 2^53.
cJSON* token_info(const ApiTokensEntry* e) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "short_id", e->short_id);
    cJSON_AddStringToObject(o, "display_id", e->display_id);
    cJSON_AddStringToObject(o, "name", e->owner);
    char number[24];
    snprintf(number, sizeof(number), "%lld", (long long)e->created_at);
    cJSON_AddStringToObject(o, "created_at", number);
    // The buffer can be reused, as cJSON_AddStringToObject has already copied the first number.
    snprintf(number, sizeof(number), "%lld", (long long)e->last_used_at);
    cJSON_AddStringToObject(o, "last_used_at", number);
    // The token's full text is added just for an entry of the full type that carries it; otherwise
    // the client sees the ids alone.
    if(e->type == ApiApiTokensEntryTypeFull && e->full_token != nullptr) {
        cJSON_AddStringToObject(o, "token", e->full_token);
    }
    return o;
}

// Callback for api_tokens_mint, with the connection as its context. It sends the success reply
// itself while the entry is at hand, which is why tokens_route sends nothing after a successful
// mint.
void mint_reply(const ApiTokensEntry* entry, void* context) {
    auto* c = static_cast<struct mg_connection*>(context);
    cJSON* o = token_info(entry);
    http_api_reply_json(c, 200, o, true);
    cJSON_Delete(o);
}

void list_append(const ApiTokensEntry* entry, void* context) {
    // The array takes ownership of the object, so deleting the list's root in tokens_route frees
    // it too.
    cJSON_AddItemToArray(static_cast<cJSON*>(context), token_info(entry));
}

void flush_tokens(void* arg) {
    api_tokens_flush(static_cast<ApiTokens*>(arg));
}

// This path is on the whitelist, so it answers without credentials. It tells whether a usable key
// is stored, not the key or its digest.
void access_get(ApiRootCtx* ctx, struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n", mode_name(ctx->access_mode),
                  stored_key_valid(ctx->access_key) ? "true" : "false");
}

void access_post(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    // Repeats the header stage's check to learn the kind of grant, side effects included: a
    // token's use is recorded again. In mode "enabled" credentials are not read, so the grant is
    // then not a token's, except over USB, where they still are.
    HttpApiAccessStatusEx access = http_api_access_status(ctx, "access", HttpMethodPost, c, hm);
    if(access.status == HttpApiAccessStatusGrantedViaToken) {
        // A token is for using the API, not for changing who may
        http_reply_error(c, 403, "Forbidden", false);
        return;
    }
    char mode[ModeBufferSize], key[KeyBufferSize];
    bool has_mode = http_api_query_var(hm, "mode", mode, sizeof(mode));
    bool has_key = http_api_query_var(hm, "key", key, sizeof(key));
    ApiAccessMode new_mode;
    // A key too long for its field is a wrong key, not none
    if(!has_mode || (!has_key && http_api_query_given(hm, "key"))) {
        http_reply_error(c, 400, "Bad Request", false);
        return;
    }
    if(strcmp(mode, "disabled") == 0) {
        new_mode = ApiAccessDisabled;
    } else if(strcmp(mode, "enabled") == 0) {
        new_mode = ApiAccessEnabled;
    } else if(strcmp(mode, "key") == 0) {
        new_mode = ApiAccessKeyRequired;
    } else {
        http_reply_error(c, 400, "Bad Request", false);
        return;
    }
    // Switching to "key" needs the key in the same request, even when one is stored. A key sent
    // with another mode must be valid as well and is stored for later: mode=enabled&key=1234 is
    // accepted, mode=disabled&key=12 gets 400. All checks end here, so a 400 leaves the settings
    // untouched.
    if((new_mode == ApiAccessKeyRequired && !has_key) || (has_key && !http_api_validate_access_key(key))) {
        http_reply_error(c, 400, "Bad Request", false);
        return;
    }
    if(has_key) {
        ctx->access_key = digest_of(key);
        // The key is written before the mode. Cut off between the two, the file holds a new key
        // under the old mode; the other order could leave mode "key" without a key, which the next
        // load turns into disabled.
        json_config_write_single_str(HTTP_API_ACCESS_FILE, "access_key", ctx->access_key.c_str());
    } else if(!ctx->access_key.empty() && !is_digest(ctx->access_key)) {
        // A plain key left from before is turned into its digest on this occasion. The same digits
        // still open the door, now through the digest branch of key_matches.
        ctx->access_key = digest_of(ctx->access_key);
        json_config_write_single_str(HTTP_API_ACCESS_FILE, "access_key", ctx->access_key.c_str());
    }
    // In force from the next request on, without a reload of the file.
    ctx->access_mode = new_mode;
    json_config_write_single_int(HTTP_API_ACCESS_FILE, "access_mode", int(new_mode));
    ROVA_LOG_I(TAG, "Access mode %s", mode_name(new_mode));
    http_api_reply_ok(c);
}

// A revoked token is refused from now on even when the file could not be
// written; the client hears that the card is behind.
void reply_token_change(struct mg_connection* c, ApiTokensChangeStatus status) {
    if(status == ApiTokensChangeStatusOk) {
        http_api_reply_ok(c);
    } else if(status == ApiTokensChangeStatusNotFound) {
        http_reply_error(c, 404, "Not Found", false);
    } else {
        http_reply_error(c, 503, "Failed to save tokens", false);
    }
}

// Shared by the route's row and its 405 reply, so a preflight and a refusal name the same methods.
constexpr HttpMethod AccessMethods = HttpMethodGet | HttpMethodPost;

// The row matches exactly, so rest is empty here; the parameter is there to fit RootRoute's
// function pointer.
void access_route(ApiRootCtx* ctx, const std::string& rest, HttpMethod method, struct mg_connection* c,
                  struct mg_http_message* hm) {
    (void)rest;
    if(method == HttpMethodGet) {
        access_get(ctx, c);
    } else if(method == HttpMethodPost) {
        access_post(ctx, c, hm);
    } else {
        http_reply_405_method_not_allowed(c, AccessMethods, false);
    }
}

// Here rest is whatever follows "access/tokens", leading slash included. GET and POST work on the
// whole collection and take no rest; DELETE reads an id from it.
void tokens_route(ApiRootCtx* ctx, const std::string& rest, HttpMethod method, struct mg_connection* c,
                  struct mg_http_message* hm) {
    if(method == HttpMethodGet || method == HttpMethodPost) {
        if(!rest.empty()) {
            http_reply_error(c, 404, "Not Found", false);
            return;
        }
    }
    if(method == HttpMethodGet) {
        cJSON* root = cJSON_CreateObject();
        cJSON* list = cJSON_AddArrayToObject(root, "tokens");
        api_tokens_list(ctx->tokens, list_append, list);
        http_api_reply_json(c, 200, root, true);
        cJSON_Delete(root);
    } else if(method == HttpMethodPost) {
        // As in access_post, a token may not create further tokens.
        HttpApiAccessStatusEx access = http_api_access_status(ctx, "access/tokens", method, c, hm);
        if(access.status == HttpApiAccessStatusGrantedViaToken) {
            http_reply_error(c, 403, "Forbidden", false);
            return;
        }
        // A NUL inside the decoded name would end the C string early and store a shortened name,
        // so such a body is refused first. The string is allocated by mg_json_get_str, so each
        // path below frees it.
        char* name = http_api_body_has_encoded_nul(hm) ? nullptr : mg_json_get_str(hm->body, "$.name");
        if(name == nullptr) {
            http_reply_error(c, 400, "Bad Request", false);
            return;
        }
        // The name is shown in lists and pages as text
        if(!http_api_utf8_valid(name, strlen(name))) {
            free(name);
            http_reply_error(c, 400, "Name must be UTF-8 text", false);
            return;
        }
        ApiTokensMintStatus status = api_tokens_mint(ctx->tokens, name, mint_reply, c);
        free(name);
        // These branches answer the failures alone. On success mint_reply has already replied, and
        // another reply here would put a second response on the connection.
        if(status == ApiTokensMintStatusTooMany) {
            http_reply_error(c, 409, "Too many tokens", false);
        } else if(status == ApiTokensMintStatusOwnerTooLong) {
            http_reply_error(c, 400, "Name must be 1 to 64 bytes", false);
        } else if(status == ApiTokensMintStatusNotSaved) {
            http_reply_error(c, 503, "Failed to save tokens", false);
        }
    } else if(method == HttpMethodDelete) {
        HttpApiAccessStatusEx access = http_api_access_status(ctx, "access/tokens", method, c, hm);
        bool via_token = access.status == HttpApiAccessStatusGrantedViaToken;
        size_t slash = rest.rfind('/');
        // The id is what follows the last slash: "/ab12" gives "ab12".
        std::string id = slash == std::string::npos ? rest : rest.substr(slash + 1);
        // An empty id means every token. Both the bare path and one ending in a slash come here.
        if(id.empty()) {
            if(via_token) {
                http_reply_error(c, 403, "Forbidden", false);
                return;
            }
            reply_token_change(c, api_tokens_reset_all(ctx->tokens));
            return;
        }
        // A token may revoke itself and no other. Its first API_TOKEN_SHORT_ID_LENGTH characters
        // are its short id, so no lookup is needed.
        if(via_token && id != std::string(access.token).substr(0, API_TOKEN_SHORT_ID_LENGTH)) {
            http_reply_error(c, 403, "Forbidden", false);
            return;
        }
        reply_token_change(c, api_tokens_revoke(ctx->tokens, id.c_str()));
    } else {
        // These methods are spelled out a second time in the RootRoutes row and must be kept in
        // step with it.
        mg_http_reply(c, 405, "Allow: GET, POST, DELETE\r\n", "{\"error\":\"Method Not Allowed\"}\n");
    }
}

// The root's own routes, ahead of the families' rows: the first row the path
// falls to answers a preflight with the row's methods and any other method
// through its callback, which sorts the methods out itself.
enum class RootMatch { Exact, Prefix };

// One row of the root's table. The callback gets the path with uri cut off its front.
struct RootRoute {
    const char* uri;
    RootMatch match;
    HttpMethod methods;
    void (*on_request)(ApiRootCtx* ctx, const std::string& rest, HttpMethod method, struct mg_connection* c,
                       struct mg_http_message* hm);
};

// "access" must match exactly: as a prefix it would also catch "access/tokens", since the first
// matching row wins.
constexpr RootRoute RootRoutes[] = {
    {"access", RootMatch::Exact, AccessMethods, access_route},
    {"access/tokens", RootMatch::Prefix, HttpMethodGet | HttpMethodPost | HttpMethodDelete, tokens_route},
};

const RootRoute* root_route(const std::string& path) {
    for(const RootRoute& route : RootRoutes) {
        const size_t length = strlen(route.uri);
        // The prefix test does not ask for a slash, so "access/tokensX" also lands on the tokens
        // row with "X" as its rest, and a GET for it gets 404 there. A path shorter than the uri
        // does not match.
        if(route.match == RootMatch::Exact ? path == route.uri : path.compare(0, length, route.uri) == 0) {
            return &route;
        }
    }
    return nullptr;
}

bool http_api_version_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                               void* context) {
    (void)method, (void)hm, (void)context;
    // The path here is what follows the row's own. Returning false disowns a longer one, and
    // http_api_root_callback answers 400 if no row takes it.
    if(path[0] != '\0') return false;
    char version[16];
    web_server_get_api_version(version, sizeof(version));
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"api_semver\":\"%s\"}\n", version);
    return true;
}

bool http_api_transport_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context) {
    (void)method, (void)hm, (void)context;
    if(path[0] != '\0') return false;
    // Any door other than Wi-Fi is reported as "usb", loopback included.
    bool wifi = http_api_connection_door(c) == HttpApiDoorWifi;
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"type\":\"%s\"}\n", wifi ? "wifi" : "usb");
    return true;
}

// A client's text as the log may show it: control bytes, quotes and
// backslashes as \xNN, so that no request can write lines of its own.
std::string loggable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for(const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes.
        // The cast keeps them out, so UTF-8 text passes unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        if(byte < 0x20 || byte == 0x7f || ch == '"' || ch == '\\') {
            // Backslash, x, two digits and the NUL. A line feed becomes \x0a.
            char escaped[5];
            snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

// The query with the values of credentials left out.
std::string loggable_query(struct mg_str query) {
    std::string out;
    std::string q = str_of(query);
    size_t start = 0;
    // Goes entry by entry: "a=1&key=1234&b" becomes "a=1&key=&b". The test is <= so that the empty
    // entry after a trailing "&" is still visited and the "&" kept.
    while(start <= q.size()) {
        size_t end = q.find('&', start);
        if(end == std::string::npos) end = q.size();
        std::string entry = q.substr(start, end - start);
        size_t eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        // An entry without "=" has no value to hide and stays as it is.
        if(eq != std::string::npos &&
           (strcasecmp(name.c_str(), "x-api-token") == 0 || strcasecmp(name.c_str(), "key") == 0)) {
            entry = name + "=";
        }
        if(start > 0) out += '&';
        out += entry;
        if(end == q.size()) break;
        start = end + 1;
    }
    return out;
}

} // namespace

// The key must not be null. Digits are compared as ASCII characters, so the result does not depend
// on the locale.
bool http_api_validate_access_key(const char* key) {
    size_t n = strlen(key);
    if(n < 4 || n > 10) return false;
    for(size_t i = 0; i < n; i++) {
        if(key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

void* http_api_root_alloc(void) {
    // The parentheses matter: they zero the struct, which marks every back-off slot as unused.
    auto* ctx = new ApiRootCtx();
    // Rows are tried in the order they are added, so the root's own stand ahead of the families'.
    http_handlers_add_table(&ctx->handlers, HandlersApiRoot, std::size(HandlersApiRoot));
    http_api_status_register(&ctx->handlers);
    http_api_display_register(&ctx->handlers);
    http_api_storage_register(&ctx->handlers);
    http_api_wifi_register(&ctx->handlers);
    http_api_system_register(&ctx->handlers);
    http_api_account_register(&ctx->handlers);
    http_api_timer_register(&ctx->handlers);
    http_api_update_register(&ctx->handlers);
    load_access_settings(ctx);
    // Opened before the timer is added, because the timer is handed this pointer by value.
    ctx->tokens = static_cast<ApiTokens*>(rova_record_open(RECORD_API_TOKENS));
    // Token flushes wait on storage: they run here on the server thread, not
    // on the kernel's timer thread
    ctx->flush_timer =
        mg_timer_add(web_srv_get_mgr(), API_TOKENS_FLUSH_PERIOD_MS, MG_TIMER_REPEAT, flush_tokens, ctx->tokens);
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // The timer goes first: its callback uses the token store, whose record is closed below.
    http_api_timer_free(ctx->flush_timer);
    http_handlers_clear(&ctx->handlers);
    rova_record_close(RECORD_API_TOKENS);
    delete ctx;
}

// Decides in a fixed order: preflight, open paths, loopback, then the access mode, then the
// credentials. The mode applies to every door but USB, and a denial by mode comes before any
// credential is read, so it counts as no failure.
HttpApiAccessStatusEx http_api_access_status(void* context, const char* path, HttpMethod method,
                                             struct mg_connection* c, struct mg_http_message* hm) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    HttpApiAccessStatusEx out{};
    out.status = HttpApiAccessStatusMax;
    if(method == HttpMethodOptions) {
        // Browsers send preflights without credentials, so asking for them would break every
        // cross-origin call. The grant runs no route.
        out.status = HttpApiAccessStatusGranted;
        return out;
    }
    for(const WhitelistEntry& w : ApiAccessWhitelist) {
        if(strcmp(w.path, path) == 0 && (w.methods & method) != 0) {
            out.status = HttpApiAccessStatusGrantedViaEndpointWhitelist;
            return out;
        }
    }
    HttpApiDoor door = http_api_connection_door(c);
    if(door == HttpApiDoorLoopback) {
        out.status = HttpApiAccessStatusGrantedViaNetifWhitelist;
        return out;
    }
    bool usb = door == HttpApiDoorUsb;
    if(!usb) {
        if(ctx->access_mode == ApiAccessDisabled) {
            out.status = HttpApiAccessStatusDenied;
            return out;
        }
        if(ctx->access_mode == ApiAccessEnabled) {
            // Credentials sent in this mode are not looked at, so a wrong key is not counted and
            // out.token stays empty.
            out.status = credential_less(HttpApiAccessStatusGrantedToAll, hm);
            return out;
        }
    }
    size_t length = 0;
    // A browser's WebSocket API cannot set request headers, so an upgrade carries its token in the
    // query.
    if(method == HttpMethodWebSocket) {
        int n = mg_http_get_var(&hm->query, "x-api-token", out.token, sizeof(out.token));
        // Longer than any token (or badly escaped): a wrong one, not none
        length = n > 0 ? size_t(n) : n == -3 ? API_TOKEN_LENGTH + 1 : 0;
        if(n <= 0) out.token[0] = '\0';
    } else {
        struct mg_str* header = mg_http_get_header(hm, "X-API-Token");
        if(header != nullptr) {
            length = header->len;
            // Copies what fits and closes it with a NUL, while length keeps the header's real
            // size. An overlong header is thus refused by its length below and not judged by its
            // first 32 characters.
            size_t copy = length < sizeof(out.token) - 1 ? length : sizeof(out.token) - 1;
            memcpy(out.token, header->buf, copy);
            out.token[copy] = '\0';
        }
    }
    if(length == 0) {
        // No credentials, or an empty header: enough over USB, not elsewhere. This comes before
        // the back-off test, so a USB client that is waiting still gets in by sending none.
        out.status = usb ? credential_less(HttpApiAccessStatusGrantedViaNetifWhitelist, hm)
                         : HttpApiAccessStatus(HttpApiAccessStatusDenied);
        return out;
    }
    // Tested before the credentials are compared, so even the right key has to wait until the time
    // is up.
    if(backed_off(ctx, c)) {
        out.status = HttpApiAccessStatusDenied;
        out.backed_off = true;
        return out;
    }
    if(length > API_TOKEN_LENGTH) {
        out.status = HttpApiAccessStatusDenied;
    } else if(key_matches(ctx, out.token)) {
        out.status = HttpApiAccessStatusGrantedViaUserPassword;
    } else if(api_tokens_validate_and_record_usage(ctx->tokens, out.token)) {
        out.status = HttpApiAccessStatusGrantedViaToken;
    } else {
        out.status = HttpApiAccessStatusDenied;
    }
    // A token grant falls through both branches and leaves the address's count as it was.
    if(out.status == HttpApiAccessStatusDenied) {
        note_failure(ctx, c);
    } else if(out.status == HttpApiAccessStatusGrantedViaUserPassword) {
        note_key_accepted(ctx, c);
    }
    return out;
}

bool http_api_is_version_allowed(HttpMethod method, struct mg_connection* c, struct mg_http_message* hm) {
    std::string version;
    if(method == HttpMethodWebSocket) {
        char buf[8];
        const int n = mg_http_get_var(&hm->query, "x-api-sem-ver", buf, sizeof(buf));
        if(n > 0) version = buf;
        // Too long for its field: a version that cannot be ours, not none
        if(n == -3) version = "-";
    } else {
        struct mg_str* header = mg_http_get_header(hm, "X-API-Sem-Ver");
        if(header != nullptr) version = str_of(*header);
    }
    // A client that names no version is let through.
    if(version.empty()) return true;
    // The version route answers whatever the client claims, so that a mismatched client can still
    // find out what the device speaks.
    if(mg_match(hm->uri, mg_str("#/version"), nullptr)) return true;
    // Only the part before the first dot counts: "2.1.0" gives "2". A major that is not a number,
    // or does not fit a byte, such as "300", gets 400; a well-formed but different one gets 405.
    std::string major = version.substr(0, version.find('.'));
    uint8_t number = 0;
    if(!mg_str_to_num(mg_str_n(major.data(), major.size()), 10, &number, sizeof(number))) {
        http_reply_error(c, 400, "Bad Request", true);
        return false;
    }
    if(number != WEB_SERVER_API_VERSION_MAJOR) {
        http_reply_error(c, 405, "Incompatible API version", true);
        return false;
    }
    return true;
}

// Returns true when the request has been answered here and false to let it go on to the request
// stage. Access comes before the version, so a client without a grant gets its 403 or 429 whatever
// version it names.
bool http_api_root_hdr_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    HttpApiAccessStatusEx access = http_api_access_status(ctx, path, method, c, hm);
    // Every granted value shares bit 1, so one test covers all kinds: 18 & 2 is 2, while denied,
    // 1, gives 0.
    if((access.status & HttpApiAccessStatusGranted) == 0) {
        if(access.backed_off) {
            http_reply_error(c, 429, "Too Many Requests", true);
            http_api_log_access(c, hm, 429);
        } else {
            http_reply_error(c, 403, "Forbidden", true);
            http_api_log_access(c, hm, 403);
        }
        http_connection_refuse(c, hm);
        return true;
    }
    if(!http_api_is_version_allowed(method, c, hm)) {
        // http_api_is_version_allowed has already replied with 400 or 405, so the code to log is
        // read back from the connection.
        http_api_log_access(c, hm, http_reply_status(c));
        http_connection_refuse(c, hm);
        return true;
    }
    if(method == HttpMethodOptions) return false; // answered at the request stage, nothing run
    bool handled = http_handle_headers(path, method, &ctx->handlers, c, hm);
    // Logged here only when a handler finished the request at this stage.
    if(handled) http_api_log_access(c, hm, http_reply_status(c));
    return handled;
}

bool http_api_root_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                            void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    const std::string p = path;
    if(const RootRoute* route = root_route(p)) {
        if(method == HttpMethodOptions) {
            http_reply_cors_preflight(c, route->methods);
        } else {
            // For "access/tokens/ab12" the route receives "/ab12".
            route->on_request(ctx, p.substr(strlen(route->uri)), method, c, hm);
        }
        return true;
    }
    // A family's preflight is its row's too: the first row the path falls
    // to answers it with the row's methods, and nothing of the route runs
    // (a row open to every method sorts its methods out itself).
    if(http_handle_request(path, method, &ctx->handlers, c, hm)) return true;
    // Nothing under "/api" is left to the web UI's files
    http_reply_error(c, 400, "Bad Request", false);
    return true;
}

// Each level adds to the line: 0 logs only statuses from 400 up, 1 logs everything and adds a
// request id, 2 the user agent, 3 the local time. At level 1 an IPv6 client asking for the version
// gives: - - - "GET /api/version" 200.
void http_api_log_access(struct mg_connection* c, struct mg_http_message* hm, int status) {
    int level = sysctl_get_websrv_accesslog_level();
    if(level == 0 && status < 400) return;
    std::string line;
    char buf[64];
    if(c->rem.is_ip6) {
        line = "-";
    } else {
        snprintf(buf, sizeof(buf), "%u.%u.%u.%u", c->rem.ip[0], c->rem.ip[1], c->rem.ip[2], c->rem.ip[3]);
        line = buf;
    }
    line += " - - ";
    if(level >= 3) {
        Time* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
        LocalTime local = time_get_local_time(time);
        rova_record_close(RECORD_TIME);
        char stamp[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&local, stamp);
        line += "[" + std::string(stamp) + "] ";
    }
    line += "\"" + loggable_text(str_of(hm->method)) + " " + loggable_text(str_of(hm->uri));
    // Credentials are blanked on the raw query first, and the result is escaped after that.
    if(hm->query.len > 0) line += "?" + loggable_text(loggable_query(hm->query));
    line += "\"";
    // A status below 1 means none is known and is written as "-".
    if(status < 1) {
        line += " -";
    } else {
        line += " " + std::to_string(status);
    }
    if(level >= 2) {
        struct mg_str* agent = mg_http_get_header(hm, "User-Agent");
        line += " \"" + (agent == nullptr ? std::string("-") : loggable_text(str_of(*agent))) + "\"";
    }
    if(level >= 1) {
        struct mg_str* id = mg_http_get_header(hm, "x-request-id");
        // The trace id stands in when there is no request id, under the same label.
        if(id == nullptr) id = mg_http_get_header(hm, "x-trace-id");
        if(id != nullptr) line += " \"request-id: " + loggable_text(str_of(*id)) + "\"";
    }
    // The line goes in as an argument, not as the format, since a URI may well contain percent
    // signs.
    ROVA_LOG_I(TAG, "%s", line.c_str());
}
