// Request bodies streamed into a file from the header stage, without
// buffering the body. The body goes to "<path>.part" and replaces the
// target only once the announced length has arrived whole.
#include "web_server_internal.h"

#include "network/mongoose_glue.h"
#include "rova/rova.h"

#include <cinttypes>
#include <string>

#define TAG HTTP_SRV_TAG

namespace {

constexpr uint64_t UploadTimeoutMs = 3000;

struct HttpUploadCtx {
    size_t len_remain;
    void* file; // of the storage file table, or NULL
    uint64_t timeout_stamp;
    std::string path;
    std::string temp_path; // equal to path when appending in place
};

HttpUploadCtx* upload_of(struct mg_connection* c) {
    return static_cast<HttpUploadCtx*>(http_connection_context(c)->context);
}

void upload_close_file(HttpUploadCtx* ctx) {
    if(ctx->file != nullptr) {
        http_fs_get()->cl(ctx->file);
        ctx->file = nullptr;
    }
}

// The whole body is in: the temporary file takes the target's place.
bool upload_commit(HttpUploadCtx* ctx) {
    upload_close_file(ctx);
    if(ctx->temp_path == ctx->path) return true;
    struct mg_fs* fs = http_fs_get();
    if(fs->st(ctx->path.c_str(), nullptr, nullptr) != 0 && !fs->rm(ctx->path.c_str())) return false;
    return fs->mv(ctx->temp_path.c_str(), ctx->path.c_str());
}

void upload_discard(HttpUploadCtx* ctx) {
    upload_close_file(ctx);
    if(ctx->temp_path != ctx->path) http_fs_get()->rm(ctx->temp_path.c_str());
}

void upload_data(struct mg_connection* c, struct mg_iobuf* recv) {
    HttpUploadCtx* ctx = upload_of(c);
    if(ctx == nullptr) return;
    if(ctx->file == nullptr) {
        recv->len = 0;
        return;
    }
    ctx->timeout_stamp = mg_millis() + UploadTimeoutMs;
    size_t n = recv->len < ctx->len_remain ? recv->len : ctx->len_remain;
    bool failed = false;
    if(n > 0) {
        size_t written = http_fs_get()->wr(ctx->file, recv->buf, n);
        if(written == n) {
            ctx->len_remain -= n;
            ROVA_LOG_T(TAG, "Wrote %zu bytes to file, remaining %zu bytes", n, ctx->len_remain);
        } else {
            // A short write is a full card: 507 Insufficient Storage (508
            // stands for the network stack's overload).
            ROVA_LOG_E(TAG, "Failed to write file chunk");
            http_reply_error(c, 507, "Failed to write file chunk", true);
            failed = true;
        }
    }
    recv->len = 0; // What went beyond the announced length is dropped too
    if(failed) {
        ROVA_LOG_D(TAG, "Closing file after write data");
        upload_discard(ctx);
        c->is_draining = 1;
    } else if(ctx->len_remain == 0) {
        ROVA_LOG_D(TAG, "Closing file after write data");
        if(upload_commit(ctx)) {
            mg_http_reply(c, 200, HTTP_JSON_HEADERS_CLOSE, HTTP_RESULT_OK);
        } else {
            ROVA_LOG_E(TAG, "Failed to move upload into '%s'", ctx->path.c_str());
            upload_discard(ctx);
            http_reply_error(c, 508, "Failed to write file chunk", true);
        }
        c->is_draining = 1;
    }
}

void upload_poll(struct mg_connection* c) {
    HttpUploadCtx* ctx = upload_of(c);
    if(ctx == nullptr || ctx->file == nullptr || c->is_draining) return;
    if(mg_millis() >= ctx->timeout_stamp) {
        ROVA_LOG_E(TAG, "Connection data timeout (%lu)", c->id);
        upload_discard(ctx);
        http_reply_error(c, 408, "Upload timeout", true);
        c->is_draining = 1;
    }
}

void upload_close(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    HttpUploadCtx* ctx = upload_of(c);
    if(ctx != nullptr) {
        // A client that went away early leaves the target as it was
        if(ctx->file != nullptr) upload_discard(ctx);
        delete ctx;
    }
    cc->on_close = nullptr;
    cc->raw.on_data = nullptr;
    cc->raw.on_poll = nullptr;
    cc->context = nullptr;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

void http_upload_start(struct mg_connection* c, struct mg_http_message* hm, const char* path, bool append) {
    rova_check(c != nullptr && hm != nullptr && path != nullptr);
    auto* ctx = new HttpUploadCtx{hm->body.len, nullptr, mg_millis() + UploadTimeoutMs, path,
                                  append ? std::string(path) : std::string(path) + ".part"};
    ConnectionContext* cc = http_connection_context(c);
    cc->on_close = upload_close;
    cc->raw.on_data = upload_data;
    cc->raw.on_poll = upload_poll;
    cc->context = ctx;

    struct mg_fs* fs = http_fs_get();
    if(!append) fs->rm(ctx->temp_path.c_str());
    std::string dir = directory_of(ctx->path);
    if(!dir.empty()) fs->mkd(dir.c_str());
    ctx->file = fs->op(ctx->temp_path.c_str(), MG_FS_WRITE);
    size_t head = hm->head.len <= c->recv.len ? hm->head.len : c->recv.len;
    mg_iobuf_del(&c->recv, 0, head);
    c->pfn = nullptr;
    if(ctx->file == nullptr) {
        http_reply_error(c, 508, "Failed to open file for writing", true);
        c->is_draining = 1;
        return;
    }
    upload_data(c, &c->recv);
}
