// Request bodies streamed into a file from the header stage, without
// buffering the body. The body goes to "<path>.part"; once the announced
// length has arrived whole it takes the target's place by renames on the
// card, so the target is always the old file or the new one, whole:
//
//   1. the old target is renamed "<path>.part.old";
//   2. "<path>.part" is renamed to the target;
//   3. "<path>.part.old" is removed.
//
// Each upload in flight has an entry in the upload journal (a file naming
// its target), made before its temporary file and removed after it is gone;
// what a reset cut off is finished or undone at the next start
// (http_upload_recover).
#include "web_server_internal.h"

#include "network/mongoose_glue.h"
#include "rova/rova.h"
#include "storage_api/storage_handles.h"

#include <cinttypes>
#include <string>
#include <vector>

#define TAG HTTP_SRV_TAG

namespace {

constexpr uint64_t UploadTimeoutMs = WEB_SERVER_BODY_IDLE_TIMEOUT_MS;

constexpr const char* PartSuffix = ".part";
constexpr const char* OldSuffix = ".part.old";
constexpr size_t JournalEntrySize = 512;

struct HttpUploadCtx {
    size_t len_remain;
    void* file; // of the storage file table, or NULL
    uint64_t timeout_stamp;
    std::string path;
    std::string temp_path; // equal to path when appending in place
    std::string journal;   // the journal entry, or empty
    bool existed;          // the target was there before the upload
};

std::string journal_entry_path(unsigned long id) {
    return std::string(WEB_SERVER_UPLOAD_JOURNAL) + "/" + std::to_string(id) + ".txt";
}

// The entry is the target's path and a line end, which marks it complete.
bool journal_add(Storage* storage, const std::string& entry, const std::string& target) {
    storage_simply_mkpath(storage, WEB_SERVER_UPLOAD_JOURNAL);
    const std::string text = target + "\n";
    return storage_simply_write_entire_file(storage, entry.c_str(), text.data(), text.size());
}

// Puts the target back as the old or the new file after a cut (see the top).
void recover_target(Storage* storage, const std::string& target) {
    const std::string part = target + PartSuffix, old = target + OldSuffix;
    if(storage_file_exists(storage, old.c_str())) {
        if(!storage_file_exists(storage, target.c_str())) {
            // The new file was whole before the old one moved aside
            const bool finish = storage_file_exists(storage, part.c_str());
            ROVA_LOG_W(TAG, "%s the replace of '%s'", finish ? "Finishing" : "Undoing", target.c_str());
            storage_common_move(storage, finish ? part.c_str() : old.c_str(), target.c_str());
        }
        storage_simply_remove(storage, old.c_str());
    }
    if(storage_file_exists(storage, part.c_str())) {
        ROVA_LOG_W(TAG, "Removing the upload to '%s' that was cut off", target.c_str());
        storage_simply_remove(storage, part.c_str());
    }
}

HttpUploadCtx* upload_of(struct mg_connection* c) {
    return static_cast<HttpUploadCtx*>(http_connection_context(c)->context);
}

void upload_close_file(HttpUploadCtx* ctx) {
    if(ctx->file != nullptr) {
        http_fs_get()->cl(ctx->file);
        ctx->file = nullptr;
    }
}

void journal_remove(HttpUploadCtx* ctx) {
    if(ctx->journal.empty()) return;
    StorageRecord storage;
    storage_simply_remove(storage.get(), ctx->journal.c_str());
    ctx->journal.clear();
}

// The whole body is in: the temporary file takes the target's place.
bool upload_commit(HttpUploadCtx* ctx) {
    upload_close_file(ctx);
    if(ctx->temp_path == ctx->path) return true;
    StorageRecord record;
    Storage* storage = record.get();
    const std::string old = ctx->path + OldSuffix;
    const bool had_target = storage_file_exists(storage, ctx->path.c_str());
    if(had_target) {
        storage_simply_remove(storage, old.c_str()); // of a replace long finished
        if(storage_common_move(storage, ctx->path.c_str(), old.c_str()) != FSE_OK) return false;
    }
    if(storage_common_move(storage, ctx->temp_path.c_str(), ctx->path.c_str()) != FSE_OK) {
        if(had_target && storage_common_move(storage, old.c_str(), ctx->path.c_str()) != FSE_OK) {
            return false; // the journal entry stays, for the next start
        }
        journal_remove(ctx);
        return false;
    }
    // A leftover old file is removed at the next start: the entry stays
    if(had_target && !storage_simply_remove(storage, old.c_str())) return true;
    journal_remove(ctx);
    return true;
}

void upload_discard(HttpUploadCtx* ctx) {
    upload_close_file(ctx);
    StorageRecord storage;
    if(ctx->temp_path != ctx->path) {
        storage_simply_remove(storage.get(), ctx->temp_path.c_str());
    } else if(!ctx->existed) {
        // An append that made a new file leaves none behind
        storage_simply_remove(storage.get(), ctx->path.c_str());
    }
    journal_remove(ctx);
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
        if(ctx->file != nullptr) {
            ROVA_LOG_W(TAG, "Upload to '%s' ended by the client with %zu bytes still to come (%lu)", ctx->path.c_str(),
                       ctx->len_remain, c->id);
            upload_discard(ctx);
        }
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
    // The length comes from Content-Length alone: a body in chunks, or one
    // whose length is given both ways, is refused before any file is touched
    if(mg_http_get_header(hm, "Transfer-Encoding") != nullptr) {
        http_reply_error(c, 411, "Length Required", true);
        http_connection_refuse(c, hm);
        return;
    }
    auto* ctx = new HttpUploadCtx{hm->body.len,
                                  nullptr,
                                  mg_millis() + UploadTimeoutMs,
                                  path,
                                  append ? std::string(path) : std::string(path) + PartSuffix,
                                  {},
                                  false};
    ConnectionContext* cc = http_connection_context(c);
    cc->on_close = upload_close;
    cc->raw.on_data = upload_data;
    cc->raw.on_poll = upload_poll;
    cc->context = ctx;

    struct mg_fs* fs = http_fs_get();
    {
        StorageRecord storage;
        ctx->existed = storage_file_exists(storage.get(), ctx->path.c_str());
        if(!append) {
            const std::string entry = journal_entry_path(c->id);
            if(journal_add(storage.get(), entry, ctx->path)) {
                ctx->journal = entry;
            } else {
                ROVA_LOG_E(TAG, "Failed to note the upload to '%s'", ctx->path.c_str());
            }
            storage_simply_remove(storage.get(), ctx->temp_path.c_str());
        }
    }
    std::string dir = directory_of(ctx->path);
    if(!dir.empty()) fs->mkd(dir.c_str());
    ctx->file = fs->op(ctx->temp_path.c_str(), MG_FS_WRITE);
    size_t head = hm->head.len <= c->recv.len ? hm->head.len : c->recv.len;
    mg_iobuf_del(&c->recv, 0, head);
    c->pfn = nullptr;
    if(ctx->file == nullptr) {
        journal_remove(ctx);
        http_reply_error(c, 508, "Failed to open file for writing", true);
        c->is_draining = 1;
        return;
    }
    upload_data(c, &c->recv);
}

void http_upload_recover(void) {
    StorageRecord record;
    Storage* storage = record.get();
    StorageFileHandle dir(storage_file_alloc(storage));
    std::vector<std::string> entries;
    if(storage_dir_open(dir.get(), WEB_SERVER_UPLOAD_JOURNAL)) {
        char name[256];
        FileInfo info{};
        while(storage_dir_read(dir.get(), &info, name, sizeof(name))) {
            if(!file_info_is_dir(&info)) entries.push_back(std::string(WEB_SERVER_UPLOAD_JOURNAL) + "/" + name);
        }
    }
    storage_dir_close(dir.get());
    for(const std::string& entry : entries) {
        RovaString* text = storage_simply_read_entire_file_to_string(storage, entry.c_str(), JournalEntrySize);
        std::string target = text != nullptr ? rova_string_get_cstr(text) : "";
        if(text != nullptr) rova_string_free(text);
        // An entry cut short names no target: its upload had not begun
        if(!target.empty() && target.back() == '\n') {
            target.pop_back();
            recover_target(storage, target);
        }
        storage_simply_remove(storage, entry.c_str());
    }
}
