// Static routes: one file, or the web UI directory with its gzip variants
// and its 404 page.
#include "web_server_internal.h"

#include "network/mongoose_glue.h"
#include "rova/rova.h"

#include <cstring>
#include <string>

// Serves static content over HTTP, either one fixed file or a directory tree. The directory route
// decodes the URI once, refuses suspicious paths, then probes the storage for the plain file and
// its ".gz" twin before Mongoose does the sending. The probes decide between 404, 406 and a normal
// reply, so they must come before that hand-off. Both handlers answer on every path and return
// true, even for an error.
#define TAG WEB_SERVER_TAG

namespace {

constexpr size_t PathBufferSize = 128;
// The 404 page is read whole into memory; a larger or empty one gives way to the short text reply.
constexpr size_t Page404Limit = 64 * 1024;

// The options borrow the handler's strings, so the handler must outlive the serve call.
struct mg_http_serve_opts serve_opts(const HttpHandler* handler) {
    struct mg_http_serve_opts opts = {};
    opts.root_dir = handler->file.path;
    opts.extra_headers = handler->file.extra_headers;
    opts.mime_types = handler->file.mime_types_custom;
    opts.fs = http_fs_get();
    return opts;
}

void reply_404(struct mg_connection* c, const HttpHandler* handler) {
    const char* extra = handler->file.extra_headers == nullptr ? "" : handler->file.extra_headers;
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    if(fs->st(WEB_SERVER_404_PAGE, &size, nullptr) != 0 && size > 0 && size <= Page404Limit) {
        struct mg_str page = mg_file_read(fs, WEB_SERVER_404_PAGE);
        if(page.buf != nullptr) {
            char headers[256];
            snprintf(headers, sizeof(headers), "Content-Type: text/html\r\n%s", extra);
            // The page goes in as an argument, not as the format, so a '%' in its HTML is sent as
            // it is.
            mg_http_reply(c, 404, headers, "%.*s", int(page.len), page.buf);
            free(page.buf);
            return;
        }
    }
    mg_http_reply(c, 404, extra, "Not found\n");
}

bool glob_match(struct mg_str text, const char* pattern) {
    return mg_match(text, mg_str(pattern), nullptr);
}

} // namespace

// Expects a path decoded once. ".." is refused anywhere, so a name like "a..b" fails too.
bool http_static_path_refused(const std::string& decoded) {
    if(decoded.find("..") != std::string::npos) return true;
    if(decoded.find('\\') != std::string::npos) return true;
    // A NUL would end the path early once it is passed on as a C string.
    if(decoded.find('\0') != std::string::npos) return true;
    // Encoded twice: a dot that a later decoding would still produce
    for(size_t at = decoded.find('%'); at != std::string::npos; at = decoded.find('%', at + 1)) {
        // "%252e" arrives here as "%2e" and is refused; the bound skips a '%' with fewer than two
        // characters after it.
        if(at + 2 < decoded.size() + 0 && decoded[at + 1] == '2' && (decoded[at + 2] == 'e' || decoded[at + 2] == 'E'))
            return true;
    }
    return false;
}

bool http_handle_file(struct mg_connection* c, struct mg_http_message* hm, const HttpHandler* handler) {
    struct mg_http_serve_opts opts = serve_opts(handler);
    opts.root_dir = nullptr;
    mg_http_serve_file(c, hm, handler->file.path, &opts);
    return true;
}

bool http_handle_dir(struct mg_connection* c, struct mg_http_message* hm, const HttpHandler* handler) {
    const char* extra = handler->file.extra_headers == nullptr ? "" : handler->file.extra_headers;
    struct mg_str* encoding = mg_http_get_header(hm, "Accept-Encoding");
    bool has_encoding = encoding != nullptr;
    bool gzip_ok = has_encoding && glob_match(*encoding, "#gzip#");

    char decoded[PathBufferSize];
    // Fails on a bad escape or a result over 127 bytes, which ends in the 400 below. The last 0
    // keeps '+' literal.
    int n = mg_url_decode(hm->uri.buf, hm->uri.len, decoded, sizeof(decoded), 0);
    std::string uri = n < 0 ? std::string() : std::string(decoded, size_t(n));
    if(n < 0 || http_static_path_refused(uri)) {
        ROVA_LOG_W(TAG, "Refused static path of %u bytes", unsigned(hm->uri.len));
        mg_http_reply(c, 400, extra, "Bad Request\n");
        return true;
    }
    std::string rel = uri;
    if(!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    // "/" becomes "index.html" and "/docs/" becomes "docs/index.html".
    if(rel.empty() || rel.back() == '/') rel += "index.html";
    std::string root = handler->file.path;
    std::string file = root + rel;
    std::string gz = file + ".gz";
    // With a 12-character root, 112 characters remain for the relative path, as ".gz" takes three.
    if(file.size() >= PathBufferSize || gz.size() >= PathBufferSize) {
        reply_404(c, handler);
        return true;
    }
    struct mg_fs* fs = http_fs_get();
    bool plain_exists = fs->st(file.c_str(), nullptr, nullptr) != 0;
    bool gz_exists = fs->st(gz.c_str(), nullptr, nullptr) != 0;
    if(!plain_exists && !gz_exists) {
        reply_404(c, handler);
        return true;
    }
    // For example, "br" alone when only the ".gz" file exists.
    if(has_encoding && !gzip_ok && !plain_exists && gz_exists) {
        mg_http_reply(c, 406, extra, "Not Acceptable\n");
        return true;
    }
    if(!has_encoding && !plain_exists) {
        // A client that names no encoding gets the plain file where there is
        // one (curl shows it as text), and the gzip variant where that is all
        // there is.
        for(size_t i = 0; i < MG_MAX_HTTP_HEADERS; i++) {
            // An empty name marks the first free slot; if all are taken, nothing is added.
            // Mongoose looks for this header when choosing the gzip variant.
            if(hm->headers[i].name.len == 0) {
                hm->headers[i].name = mg_str("Accept-Encoding");
                hm->headers[i].value = mg_str("gzip");
                break;
            }
        }
    }
    struct mg_http_serve_opts opts = serve_opts(handler);
    mg_http_serve_dir(c, hm, &opts);
    return true;
}
