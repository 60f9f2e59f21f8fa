// The "update" family: the update check and its changelog, the install of
// the offered version from its URL, the download's abort, the automatic
// update's window, the installation and check state, and a bundle uploaded
// in the request body, which is unpacked, prepared and applied (the device
// restarts into it).
//
// Everything runs on the web server thread; the calls into the updater wait
// for it. An upload holds the update session from its header on, so that no
// other upload, download or automatic install can write the bundle while it
// arrives; it is written under a temporary name beside the bundle's and
// takes the bundle's name only once it is complete.
#include "http_api_families.h"

#include "rova/rova.h"
#include "storage_api/storage_api.h"
#include "updater/updater.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#define TAG "HttpApiUpdate"

namespace {

constexpr const char* BundlePath = "/ext/update/bundle.tar";
// In the same directory as the final name, so that finishing an upload takes a rename and no
// second copy of the data.
constexpr const char* BundleTempPath = "/ext/update/bundle.tar.part";
constexpr const char* BundleDir = "/ext/update";
// 100 MiB: 100 * 1024 * 1024 = 104857600. A bundle of exactly this size is still accepted.
constexpr size_t BundleMaxSize = 104857600;
// Limits the silence between two pieces of data, not the whole upload: upload_on_data moves the
// deadline on with each call that reaches the open file.
constexpr uint64_t UploadTimeoutMs = 5000;
// 63 characters and the terminator. version_too_long measures against the same constant.
constexpr size_t VersionSize = 64;
constexpr const char* UpdaterUnavailable = "Updater not available";

// These tables are indexed by the updater's enum values, so their order has to follow the enums.
// The assertions below compare lengths alone: two swapped texts would still compile and be
// reported wrongly.
constexpr const char* EventTexts[] = {"session_start", "session_stop",    "action_begin", "action_done",
                                      "detail_change", "action_progress", "none"};
constexpr const char* ActionTexts[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
constexpr const char* StatusTexts[] = {"ok",
                                       "battery_low",
                                       "in_progress",
                                       "download_failure",
                                       "download_abort",
                                       "sha_mismatch",
                                       "unpack_staging_dir_failure",
                                       "unpack_archive_open_failure",
                                       "unpack_archive_unpack_failure",
                                       "install_manifest_not_found",
                                       "install_manifest_invalid",
                                       "install_security_mismatch",
                                       "install_session_config_failure",
                                       "install_pointer_setup_failure",
                                       "unknown_failure"};
constexpr const char* CheckEventTexts[] = {"start", "stop", "none"};
constexpr const char* CheckResultTexts[] = {"available", "not_available", "failure", "none"};

static_assert(sizeof(EventTexts) / sizeof(EventTexts[0]) == UpdaterUpdateEventsCount);
static_assert(sizeof(ActionTexts) / sizeof(ActionTexts[0]) == UpdaterUpdateActionsCount);
static_assert(sizeof(StatusTexts) / sizeof(StatusTexts[0]) == UpdaterStatusesCount);
static_assert(sizeof(CheckEventTexts) / sizeof(CheckEventTexts[0]) == UpdaterCheckEventsCount);
static_assert(sizeof(CheckResultTexts) / sizeof(CheckResultTexts[0]) == UpdaterCheckResultsCount);

// N is deduced from the array, so the bound always matches the table passed in. The value is
// unsigned, which turns a negative enum value into a large number that also reads "unknown".
template <size_t N> const char* text_of(const char* const (&table)[N], unsigned value) {
    return value < N ? table[value] : "unknown";
}

// One upload connection at a time writes the temporary bundle.
bool upload_running = false;

// {"error":TEXT} (escaped), closing, and nothing more is read.
void refuse_upload(struct mg_connection* c, int status, const char* text) {
    // Meant for the time after the headers, when the body is being received. Releasing the file
    // and the session is not done here: callers discard the file, and upload_on_close ends the
    // session.
    ROVA_LOG_E(TAG, "%s", text);
    http_reply_error(c, status, text, true);
    // Mongoose sends what is still in the output buffer and then closes the connection, so the
    // error text gets out first.
    c->is_draining = 1;
}

// The format must contain exactly one %s. Longer results are cut to 159 characters, which snprintf
// terminates.
std::string printf_text(const char* format, const char* value) {
    char buf[160];
    snprintf(buf, sizeof(buf), format, value);
    return buf;
}

// State of one upload. The headers callback creates it and hangs it on the connection, the data
// and poll hooks find it there through upload_of, and upload_on_close deletes it.
struct HttpUpdateHandlerCtx {
    Storage* storage;
    Updater* updater;
    File* update_file; // open while the body arrives
    // The web server thread's priority from before the upload, put back when the connection
    // closes.
    RovaThreadPriority original_thread_priority;
    size_t total_file_size;
    // Never exceeds total_file_size, because a piece that would pass it is refused before it is
    // written. The subtraction of the two in upload_on_data therefore cannot wrap around.
    size_t received_file_size;
    bool file_fully_received;
    // The mg_millis() value at which the upload counts as stalled.
    uint64_t timeout_stamp;
    bool session_held;
    // Set when the bundle is unpacked and prepared and the reply is queued. The restart itself
    // waits for the connection to close.
    bool apply_pending;
};

HttpUpdateHandlerCtx* upload_of(struct mg_connection* c) {
    return static_cast<HttpUpdateHandlerCtx*>(http_connection_context(c)->context);
}

void upload_discard_file(HttpUpdateHandlerCtx* ctx) {
    // A null file means that there is no temporary bundle to remove, so repeated calls do nothing.
    // After a completed upload the pointer is null as well, and the renamed bundle stays
    // untouched.
    if(ctx->update_file == nullptr) return;
    storage_file_close(ctx->update_file);
    storage_file_free(ctx->update_file);
    ctx->update_file = nullptr;
    storage_common_remove(ctx->storage, BundleTempPath);
}

void upload_stop_session(HttpUpdateHandlerCtx* ctx) {
    // The flag makes a second call harmless and keeps a session that this upload does not hold
    // from being stopped.
    if(!ctx->session_held) return;
    ctx->session_held = false;
    updater_session_stop(ctx->updater);
}

// The whole bundle is in: its own name, then unpack and prepare while the
// client waits. True when it is ready to be applied.
bool upload_process(struct mg_connection* c, HttpUpdateHandlerCtx* ctx) {
    ROVA_LOG_I(TAG, "File upload complete. Processing update package.");
    // The file is closed before the rename and before the updater reads it.
    storage_file_close(ctx->update_file);
    storage_file_free(ctx->update_file);
    // From here on upload_on_poll sees no open file, so the data timeout no longer applies.
    ctx->update_file = nullptr;
    if(storage_common_rename(ctx->storage, BundleTempPath, BundlePath) != FSE_OK) {
        // Removed directly, because upload_discard_file does nothing once the file pointer is
        // null.
        storage_common_remove(ctx->storage, BundleTempPath);
        refuse_upload(c, 508, "Failed to save update package (write error).");
        return false;
    }
    UpdaterStatus status = updater_unpack(ctx->updater, nullptr, nullptr, nullptr, true);
    if(status != UpdaterStatusOk) {
        // The temporary string lives until the end of the full statement, so its c_str() is still
        // valid inside refuse_upload.
        refuse_upload(c, 400,
                      printf_text("Update bundle unpack failed: %s", updater_get_status_string(status)).c_str());
        return false;
    }
    // Works on what was just unpacked, so it runs only after a successful unpack.
    status = updater_installation_prepare(ctx->updater, nullptr, true);
    if(status != UpdaterStatusOk) {
        refuse_upload(
            c, 400,
            printf_text("Update installation preparation failed: %s", updater_get_status_string(status)).c_str());
        return false;
    }
    ROVA_LOG_I(TAG, "Device will reboot...");
    mg_http_reply(c, 200, HTTP_JSON_HEADERS_CLOSE,
                  "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    // Draining lets the success reply leave before the connection closes, and it is the close that
    // triggers the installation.
    c->is_draining = 1;
    return true;
}

void upload_on_data(struct mg_connection* c, struct mg_iobuf* recv) {
    HttpUpdateHandlerCtx* ctx = upload_of(c);
    // A refused client may go on sending for a while. Its bytes are thrown away, so that the
    // receive buffer does not grow until the connection closes.
    if(c->is_draining) {
        recv->len = 0;
        return;
    }
    // No open file means that there is nowhere to put the data. The buffer is emptied and the
    // connection is closed with a 409.
    if(ctx == nullptr || ctx->update_file == nullptr) {
        ROVA_LOG_E(TAG, "on_data: Context or file saver invalid/closed. Draining.");
        http_reply_error(c, 409, "Update context invalid", true);
        recv->len = 0;
        c->is_draining = 1;
        return;
    }
    ctx->timeout_stamp = mg_millis() + UploadTimeoutMs;
    // An empty buffer is normal in the first call from the headers callback, when no part of the
    // body has arrived yet. The deadline has already been renewed by then.
    if(recv->len == 0) return;
    // Compared with what is still missing: with 900 of 1000 bytes stored, a piece of 150 exceeds
    // the remaining 100, and the log names 50 surplus bytes.
    if(recv->len > ctx->total_file_size - ctx->received_file_size) {
        ROVA_LOG_E(TAG, "on_data: Received more data than expected. Expected %zu, got %zu more.", ctx->total_file_size,
                   ctx->received_file_size + recv->len - ctx->total_file_size);
        recv->len = 0;
        // The whole upload is given up, including the part that fitted, since a body longer than
        // announced cannot be the expected bundle.
        upload_discard_file(ctx);
        refuse_upload(c, 413, "Payload Too Large");
        return;
    }
    const size_t written = storage_file_write(ctx->update_file, recv->buf, recv->len);
    // A short write counts as a failure, as the bundle would have a gap if the upload went on.
    if(written != recv->len) {
        ROVA_LOG_E(TAG, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.", written);
        recv->len = 0;
        upload_discard_file(ctx);
        refuse_upload(c, 508, "Failed to save update package (write error).");
        return;
    }
    ctx->received_file_size += written;
    // The bytes are on storage now, so the receive buffer is marked empty for the next piece.
    recv->len = 0;
    // Past this line the two sizes are equal, because larger amounts were refused above.
    if(ctx->received_file_size < ctx->total_file_size) return;

    ROVA_LOG_I(TAG, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    ctx->file_fully_received = true;
    // Runs on the server thread and holds it until unpack and prepare are done. On failure the
    // error reply has already been queued inside, so there is nothing left to answer here.
    if(upload_process(c, ctx)) {
        ctx->apply_pending = true;
    } else {
        ROVA_LOG_E(TAG, "on_data: package handling failed.");
    }
}

void upload_on_poll(struct mg_connection* c) {
    HttpUpdateHandlerCtx* ctx = upload_of(c);
    // Nothing to time once the file is finished or discarded, or while a refused connection is
    // closing.
    if(ctx == nullptr || ctx->update_file == nullptr || c->is_draining) return;
    // With the last data at 10000 ms the deadline is 15000, and the first poll at or after that
    // ends the upload.
    if(mg_millis() >= ctx->timeout_stamp) {
        ROVA_LOG_E(TAG, "Connection data timeout (%lu)", c->id);
        // Also sets the file pointer to null, so later polls return early and the 408 is sent
        // once.
        upload_discard_file(ctx);
        http_reply_error(c, 408, "Upload timeout", true);
        c->is_draining = 1;
    }
}

void upload_on_close(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    HttpUpdateHandlerCtx* ctx = upload_of(c);
    // The hooks and the context are detached before the context is deleted, so that nothing
    // reached through the connection can point to freed memory.
    cc->on_close = nullptr;
    cc->raw.on_data = nullptr;
    cc->raw.on_poll = nullptr;
    cc->context = nullptr;
    if(ctx == nullptr) return;
    // Restored before the remaining work, so that the server thread does not stay at the low
    // priority after an upload, whatever its outcome.
    rova_thread_set_current_priority(ctx->original_thread_priority);
    // A bundle that did not arrive whole never survives its connection
    upload_discard_file(ctx);
    // Cleared for refused and stalled uploads too, since each upload that set the flag ends in
    // this function.
    upload_running = false;
    if(ctx->apply_pending) {
        // The reply is out (or its client gone): restart into the update
        updater_installation_apply(ctx->updater, false);
    } else {
        // Releases the session after an upload that will not be installed, so that the next one
        // can start. In the other branch the session is not stopped here, as the installation
        // follows on from it.
        upload_stop_session(ctx);
    }
    // The records were opened in the headers callback. They are closed after the last use of the
    // storage and updater pointers above.
    rova_record_close(RECORD_STORAGE);
    rova_record_close(RECORD_UPDATER);
    delete ctx;
}

// Refuses a request while its headers are being handled: the reply is queued first, then the
// connection is told to take no more of this request.
void refuse_at_headers(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text) {
    http_reply_error(c, status, text, true);
    http_connection_refuse(c, hm);
}

bool announced_length(struct mg_http_message* hm, size_t* length) {
    const struct mg_str* header = mg_http_get_header(hm, "Content-Length");
    // The body is counted against the announced length, so the header has to be there. A
    // Transfer-Encoding would put framing among the bytes, and they could not be written to the
    // file as they come.
    if(header == nullptr || mg_http_get_header(hm, "Transfer-Encoding") != nullptr) return false;
    *length = hm->body.len;
    // An empty body is treated like a missing length, so the caller answers both with 400.
    return *length > 0;
}

// Takes over the connection once the headers are in, before the body is complete, so that a bundle
// of up to 100 MiB goes to storage piece by piece instead of being collected in memory. The checks
// up to the session need no cleanup; after that, upload_on_close releases everything.
bool update_upload_headers_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context) {
    (void)context;
    if(path[0] != '\0') return false;
    ROVA_LOG_I(TAG, "on_headers: Received update request for URI: %.*s", int(hm->uri.len), hm->uri.buf);
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(c, HttpMethodPost, true);
        http_connection_refuse(c, hm);
        return true;
    }
    size_t total = 0;
    if(!announced_length(hm, &total)) {
        ROVA_LOG_W(TAG, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        refuse_at_headers(c, hm, 400, "Bad Request");
        return true;
    }
    if(total > BundleMaxSize) {
        ROVA_LOG_E(TAG, "on_headers: File size %zu exceeds max %u.", total, unsigned(BundleMaxSize));
        refuse_at_headers(c, hm, 413, "Payload Too Large");
        return true;
    }
    // Asked before opening, so that a device without a running updater answers 503.
    if(!rova_record_exists(RECORD_UPDATER)) {
        refuse_at_headers(c, hm, 503, UpdaterUnavailable);
        return true;
    }
    // Stays open for as long as the upload lives. The refusal just below closes it, otherwise
    // upload_on_close does.
    auto* updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    // Another upload, a download or an install owns the bundle's path: this
    // one is refused before anything is written
    const UpdaterStatus status = upload_running ? UpdaterStatusInProgress : updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        // No upload context exists yet, so the close hook would not release the record.
        rova_record_close(RECORD_UPDATER);
        const std::string text = printf_text("Update not allowed: %s", updater_get_status_string(status));
        ROVA_LOG_E(TAG, "%s", text.c_str());
        // 409 tells the client that something else is in progress and a later try may work; other
        // reasons give 400.
        refuse_at_headers(c, hm, status == UpdaterStatusInProgress ? 409 : 400, text.c_str());
        return true;
    }
    // Set once the session has been granted. From here on another upload is turned away without
    // asking the updater, until upload_on_close clears the flag.
    upload_running = true;

    // The braces zero the fields, so the file pointer is null, the flags are false and the
    // received count starts at 0.
    auto* ctx = new HttpUpdateHandlerCtx{};
    ctx->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    ctx->updater = updater;
    ctx->total_file_size = total;
    ctx->session_held = true;
    ctx->timeout_stamp = mg_millis() + UploadTimeoutMs;
    ctx->original_thread_priority = rova_thread_get_current_priority();
    ConnectionContext* cc = http_connection_context(c);
    // The hooks are set before the file is opened. If opening fails, closing the connection still
    // runs upload_on_close, which gives back the session, the priority, the flag and both records.
    cc->on_close = upload_on_close;
    cc->raw.on_data = upload_on_data;
    cc->raw.on_poll = upload_on_poll;
    cc->context = ctx;
    // Lowered for the whole upload, so that storing a large bundle leaves processor time to more
    // urgent threads. The previous value has to be saved before this line.
    rova_thread_set_current_priority(RovaThreadPriorityLow);

    ctx->update_file = storage_file_alloc(ctx->storage);
    // The directory is created first, since the file cannot be opened without it. CREATE_ALWAYS
    // starts from an empty file even if an earlier temporary bundle was left behind.
    if(!storage_simply_mkpath(ctx->storage, BundleDir) ||
       !storage_file_open(ctx->update_file, BundleTempPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        storage_file_free(ctx->update_file);
        // Marks the upload as having no file. The hooks then ignore or refuse data, and the close
        // does not try to free it twice.
        ctx->update_file = nullptr;
        refuse_at_headers(c, hm, 508, "Failed to save update package (file init error).");
        return true;
    }
    ROVA_LOG_I(TAG, "on_headers: Initialized file saver for: %s", BundlePath);
    // Not more than the buffer really holds. With 300 bytes of headers and 1324 received, 1024
    // bytes of body remain after the removal.
    const size_t head = hm->head.len <= c->recv.len ? hm->head.len : c->recv.len;
    mg_iobuf_del(&c->recv, 0, head);
    // Takes Mongoose's HTTP handler off the connection, so that the body is not parsed as HTTP or
    // buffered until complete. The raw hooks receive it instead.
    c->pfn = nullptr;
    // Handles the body bytes that came along with the headers. A small bundle may be here
    // completely, and then no further data would arrive to start its processing.
    upload_on_data(c, &c->recv);
    return true;
}

// The family root at the request stage: only its preflight.
bool update_root_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                          void* context) {
    (void)hm, (void)context;
    if(path[0] != '\0') return false;
    // An upload is dealt with in the headers callback, so what reaches this stage without being a
    // preflight is a bad request.
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(c, HttpMethodPost);
    } else {
        http_api_reply_bad_request(c);
    }
    return true;
}

void reply_status_error(struct mg_connection* c, UpdaterStatus status) {
    // A conflict with running work is kept apart from other reasons: 409 for the first, 503 for
    // the rest.
    http_reply_error(c, status == UpdaterStatusInProgress ? 409 : 503, updater_get_status_string(status), false);
}

bool update_check_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context) {
    (void)method, (void)hm, (void)context;
    if(path[0] != '\0') return false;
    ROVA_LOG_I(TAG, "Received update check request");
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    const UpdaterStatus status = updater_check_for_update(updater);
    if(status == UpdaterStatusOk) {
        http_api_reply_ok(c);
    } else {
        reply_status_error(c, status);
    }
    return true;
}

// A copy of the updater's offer in ordinary strings, so that the handlers can return at any point
// without freeing anything by hand.
struct OfferedUpdate {
    UpdaterCheckState check{};
    std::string version;
    std::string url;
    std::string sha256;
    std::string changelog;
};

// Consumes its argument: the text is copied first, then the string is freed, and the caller must
// not use it again.
std::string take_text(RovaString* string) {
    std::string text = rova_string_get_cstr(string);
    rova_string_free(string);
    return text;
}

OfferedUpdate offered_update(Updater* updater) {
    OfferedUpdate offered;
    rova_state_get(updater_get_check_state(updater), &offered.check);
    // The third member is left null and so has nothing to free. The other four are allocated here,
    // and each has to go through take_text once.
    UpdateCheckInfo info{rova_string_alloc(), rova_string_alloc(), nullptr, rova_string_alloc(), rova_string_alloc()};
    updater_get_check_info(updater, &info);
    offered.version = take_text(info.version);
    offered.url = take_text(info.url);
    offered.sha256 = take_text(info.sha256);
    offered.changelog = take_text(info.changelog);
    return offered;
}

bool update_status_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                            void* context) {
    (void)method, (void)hm, (void)context;
    if(path[0] != '\0') return false;
    ROVA_LOG_I(TAG, "Received update status request");
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    // Zeroed first, so that no field is undefined when it is turned into JSON.
    UpdaterUpdateState state{};
    rova_state_get(updater_get_update_state(updater), &state);
    const OfferedUpdate offered = offered_update(updater);

    cJSON* root = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(root, "install");
    // Asked at the time of the request, and independent of the state read above.
    cJSON_AddBoolToObject(install, "is_allowed", updater_get_allowance_status(updater) == UpdaterStatusOk);
    cJSON_AddStringToObject(install, "event", text_of(EventTexts, state.event));
    cJSON_AddStringToObject(install, "action", text_of(ActionTexts, state.action));
    cJSON_AddStringToObject(install, "status", text_of(StatusTexts, state.status));
    char detail[UPDATER_DETAIL_SIZE];
    // The precision limits the read to the size of the field, so the text need not be terminated
    // there; snprintf terminates the copy.
    snprintf(detail, sizeof(detail), "%.*s", int(sizeof(state.detail)), state.detail);
    cJSON_AddStringToObject(install, "detail", detail);
    // Present in every reply, also when no download is running, so clients should judge the
    // numbers by the action reported.
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", state.as_download.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", state.as_download.received_size);
    cJSON_AddNumberToObject(download, "total_bytes", state.as_download.total_size);
    cJSON* check = cJSON_AddObjectToObject(root, "check");
    // The stored version text is shown only while the check result says available. Otherwise the
    // key stays in the reply with an empty text.
    const bool available = offered.check.result == UpdaterCheckResultAvailable;
    cJSON_AddStringToObject(check, "available_version", available ? offered.version.c_str() : "");
    cJSON_AddStringToObject(check, "event", text_of(CheckEventTexts, offered.check.event));
    cJSON_AddStringToObject(check, "status", text_of(CheckResultTexts, offered.check.result));
    http_api_reply_json(c, 200, root, true);
    cJSON_Delete(root);
    return true;
}

// The query's "version" that does not fit its field: refused for its
// length, not taken for one left out.
bool version_too_long(const struct mg_http_message* hm) {
    const struct mg_str raw = mg_http_var(hm->query, mg_str("version"));
    // Decoding can only shorten the text, so a raw value under 64 characters cannot be too long,
    // and neither can a missing one of length 0.
    if(raw.len < VersionSize) return false;
    // Large enough for the value even if nothing in it is escaped.
    std::string decoded(raw.len + 1, '\0');
    const int n = mg_http_get_var(&hm->query, "version", decoded.data(), decoded.size());
    // The decoded length decides: 70 raw characters with ten escapes such as %2E shrink to 50 and
    // fit. A failed decoding gives a negative number and so is not reported as too long.
    return n >= int(VersionSize);
}

bool update_changelog_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                               void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    char version[VersionSize];
    const bool has_version = http_api_query_var(hm, "version", version, sizeof(version));
    ROVA_LOG_I(TAG, "Received update changelog request for version: %s", version);
    if(!has_version) {
        // The query helper fails in the same way for both cases, so the reason is worked out
        // afterwards.
        http_reply_error(c, 400, version_too_long(hm) ? "Version parameter too long" : "Version parameter missing",
                         false);
        return true;
    }
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    const OfferedUpdate offered = offered_update(updater);
    if(offered.check.result != UpdaterCheckResultAvailable) {
        http_reply_error(c, 400, "Changelog not available", false);
    } else if(offered.version != version) {
        // The client has to name the version it was shown. If the offer has changed since, it gets
        // this error and not the changelog of another version.
        http_reply_error(c, 400, "Version mismatch", false);
    } else {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "changelog", offered.changelog.c_str());
        http_api_reply_json(c, 200, root, true);
        cJSON_Delete(root);
    }
    return true;
}

void reply_install_error(struct mg_connection* c, int status, const char* text, const char* code) {
    // Unlike %m, Mongoose's %M adds no quotes of its own, so they stand in the format. The code is
    // inserted unescaped and has to be plain text; the callers pass fixed identifiers.
    mg_http_reply(c, status, HTTP_JSON_HEADERS, "{\"error\":\"%M\", \"error_code\":\"%s\"}\n", MG_ESC(text), code);
}

bool update_install_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                             void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    char version[VersionSize];
    const bool has_version = http_api_query_var(hm, "version", version, sizeof(version));
    ROVA_LOG_I(TAG, "Received update install request for version: %s", version);
    if(!has_version && version_too_long(hm)) {
        reply_install_error(c, 400, "Version parameter too long", "version_too_long");
        return true;
    }
    if(!has_version) {
        reply_install_error(c, 400, "Version parameter missing", "version_missing");
        return true;
    }
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    const OfferedUpdate offered = offered_update(updater);
    // An offer without a URL cannot be downloaded, so it is reported as not available too.
    if(offered.check.result != UpdaterCheckResultAvailable || offered.url.empty()) {
        reply_install_error(c, 400, "Update not available", "not_available");
        return true;
    }
    // Guards against installing something other than what the user agreed to when the offer
    // changes between the status request and this one.
    if(offered.version != version) {
        reply_install_error(c, 400, "Version mismatch", "version_mismatch");
        return true;
    }
    // An upload holds the session from its header on
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        // The error text is for people, while the code from StatusTexts is the same identifier
        // that the status route reports.
        reply_install_error(c, status == UpdaterStatusInProgress ? 409 : 503, updater_get_status_string(status),
                            text_of(StatusTexts, status));
        return true;
    }
    // An offer without a checksum is passed on with a null pointer and not as an empty text. The
    // session started above is not stopped here, since the installation needs it.
    updater_install_from_url(updater, offered.url.c_str(), offered.sha256.empty() ? nullptr : offered.sha256.c_str());
    // Says that the installation was handed to the updater, not that it is finished. Progress and
    // failure are read from the status route.
    http_api_reply_ok(c);
    return true;
}

bool update_abort_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context) {
    (void)method, (void)hm, (void)context;
    if(path[0] != '\0') return false;
    ROVA_LOG_I(TAG, "Received download abort request");
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    updater_abort_download(updater);
    http_api_reply_ok(c);
    return true;
}

std::string time_text(int minute_of_day) {
    char buf[24];
    // Times are kept as minutes since midnight: 485 gives 485 / 60 = 8 and 485 % 60 = 5, written
    // "08:05".
    snprintf(buf, sizeof(buf), "%02d:%02d", minute_of_day / 60, minute_of_day % 60);
    return buf;
}

// "H:M" with hours 0..23 and minutes 0..59, one or two digits each.
bool parse_time(const char* text, int* minute_of_day) {
    // Splits at the first colon. "7:5" gives 7 * 60 + 5 = 425, while "24:00" fails the hour limit
    // and "1:2:3" leaves "2:3", which is too long for minutes.
    const char* colon = strchr(text, ':');
    if(colon == nullptr) return false;
    const std::string hours(text, size_t(colon - text));
    const std::string minutes(colon + 1);
    uint32_t h = 0, m = 0;
    // The length test refuses extra leading zeros such as "007", whose value alone would pass the
    // limit.
    if(hours.size() > 2 || minutes.size() > 2 || !http_api_parse_decimal(hours.c_str(), 23, &h) ||
       !http_api_parse_decimal(minutes.c_str(), 59, &m)) {
        return false;
    }
    *minute_of_day = int(h * 60 + m);
    return true;
}

// One optional time key of the body: absent, or a valid time.
bool body_time(const cJSON* body, const char* key, int* minute_of_day) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, key);
    // An absent key leaves the caller's value as it was. A key that holds null is present and not
    // a string, so it is refused.
    if(item == nullptr) return true;
    return cJSON_IsString(item) && parse_time(item->valuestring, minute_of_day);
}

bool update_autoupdate_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    (void)context;
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_UPDATER);
    Updater* updater = record.get_or_reply<Updater>(c, UpdaterUnavailable);
    if(updater == nullptr) return true;
    UpdaterSettings settings{};
    // Read for both methods: GET reports these values, and POST uses them as the base, so that
    // keys left out of the body keep their current setting.
    updater_get_settings(updater, &settings);
    if(method == HttpMethodGet) {
        ROVA_LOG_I(TAG, "Received autoupdate settings get request");
        cJSON* root = cJSON_CreateObject();
        cJSON_AddBoolToObject(root, "is_enabled", settings.autoupdate_enabled);
        cJSON_AddStringToObject(root, "interval_start", time_text(settings.autoupdate_interval_start).c_str());
        cJSON_AddStringToObject(root, "interval_end", time_text(settings.autoupdate_interval_end).c_str());
        http_api_reply_json(c, 200, root, true);
        cJSON_Delete(root);
        return true;
    }
    ROVA_LOG_I(TAG, "Received autoupdate settings set request");
    cJSON* body = http_api_body_json(hm);
    // The pointer refers into the body, so it must not be used after the body is deleted.
    const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(body, "is_enabled");
    // Checked whole before anything changes
    const bool valid = cJSON_IsObject(body) && (enabled == nullptr || cJSON_IsBool(enabled)) &&
                       body_time(body, "interval_start", &settings.autoupdate_interval_start) &&
                       body_time(body, "interval_end", &settings.autoupdate_interval_end);
    // A refused body may already have changed one of the times in this local copy, but the copy is
    // handed to the updater only when everything was valid.
    if(valid && enabled != nullptr) settings.autoupdate_enabled = cJSON_IsTrue(enabled);
    cJSON_Delete(body);
    if(!valid) {
        http_api_reply_bad_request(c);
    } else if(!updater_set_settings(updater, &settings)) {
        // The body was correct but the updater did not take the settings, so the client gets a 503
        // instead of the 400 for bad input.
        http_reply_error(c, 503, "Failed to apply updater settings", false);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

constexpr HttpHandler HandlersUpdate[] = {
    http_api_route("update/check", HttpMethodPost, update_check_callback),
    http_api_route("update/status", HttpMethodGet, update_status_callback),
    http_api_route("update/changelog", HttpMethodGet, update_changelog_callback),
    http_api_route("update/install", HttpMethodPost, update_install_callback),
    http_api_route("update/abort_download", HttpMethodPost, update_abort_callback),
    http_api_route("update/autoupdate", HttpMethodGet | HttpMethodPost, update_autoupdate_callback),
    // The family root comes last: its prefix is every route's
    http_api_route("update", HttpMethodAny, update_root_callback, update_upload_headers_callback),
};

} // namespace

void http_api_update_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersUpdate, std::size(HandlersUpdate));
}
