// Static files over HTTP: one file (mg_http_serve_file) or a directory tree
// (mg_http_serve_dir), through the given file table, with the ".gz"
// variant for clients that accept gzip, ETags, byte ranges and HEAD.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mg_internal.h"

// Answers HTTP requests with files read through a file table. mg_http_serve_dir decodes the URI,
// joins it to the root and then redirects, builds a listing through list_entry, or hands one path
// to mg_http_serve_file. That function picks the file, queues the head and gives the open
// descriptor to stream_start, which installs stream_cb on the connection. The callback tops up the
// send buffer on write and poll events until stream_close frees the state and restores the HTTP
// handler. is_resp is set while a body is on its way and has to be cleared when the reply is
// finished.
#define MG_PATH_MAX 256

namespace {

struct MimeEntry {
    const char* ext;
    const char* type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"bin", "application/octet-stream"},
};

// The extension of the last path component, without the dot.
struct mg_str extension_of(struct mg_str path) {
    // Searching from the end makes the last dot win: "a.tar.gz" gives "gz". A slash stops the
    // search, so the dot in "v1.2/readme" does not count.
    for(size_t i = path.len; i > 0; i--) {
        char ch = path.buf[i - 1];
        if(ch == '/') break;
        if(ch == '.') return mg_str_n(path.buf + i, path.len - i);
    }
    return mg_str_n(NULL, 0);
}

// Custom entries ("ext=type,ext2=type2", "*" for any) come before the table.
std::string content_type(struct mg_str path, const char* custom) {
    struct mg_str ext = extension_of(path);
    struct mg_str entry, rest = mg_str(custom);
    // The first matching entry wins, so "*" hides the entries behind it and the table. With
    // "txt=text/a,*=b/c" a .txt file gets text/a and other files b/c; a path without an extension
    // can match only "*".
    while(custom != NULL && mg_span(rest, &entry, &rest, ',')) {
        struct mg_str k, v;
        mg_span(entry, &k, &v, '=');
        if((k.len == 1 && k.buf[0] == '*') || (ext.len > 0 && mg_strcasecmp(k, ext) == 0))
            return std::string(v.buf, v.len);
        if(rest.len == 0) break;
    }
    for(const auto& m : kMimeTypes) {
        if(ext.len > 0 && mg_strcasecmp(ext, mg_str(m.ext)) == 0) return m.type;
    }
    // Reached for an unknown extension, for none, and for a name ending in a dot, whose extension
    // is empty.
    return "text/plain; charset=utf-8";
}

bool accepts_gzip(struct mg_http_message* hm) {
    struct mg_str* ae = mg_http_get_header(hm, "Accept-Encoding");
    if(ae == NULL) return false;
    struct mg_str entry, rest = *ae;
    while(mg_span(rest, &entry, &rest, ',')) {
        struct mg_str name;
        mg_span(entry, &name, NULL, ';');
        // In "deflate, gzip" the second item starts with a space, which would spoil the
        // comparison.
        while(name.len > 0 && name.buf[0] == ' ')
            name.buf++, name.len--;
        while(name.len > 0 && name.buf[name.len - 1] == ' ')
            name.len--;
        if(mg_strcasecmp(name, mg_str("gzip")) == 0) return true;
        if(rest.len == 0) break;
    }
    return false;
}

// "bytes=A-B" or "bytes=A-". False when absent or not of that form.
bool parse_range(struct mg_str* h, size_t* from, size_t* to, bool* open_end) {
    // Seven is "bytes=" plus one character, so the specification below is not empty.
    if(h == NULL || h->len < 7 || strncmp(h->buf, "bytes=", 6) != 0) return false;
    struct mg_str spec = mg_str_n(h->buf + 6, h->len - 6), a, b;
    if(memchr(spec.buf, ',', spec.len) != NULL) return false; // Several ranges: the whole file instead
    // "bytes=-500" has no first number and "bytes=500" no dash; both count as no range, and the
    // caller sends the whole file.
    if(!mg_span(spec, &a, &b, '-') || a.len == 0 || a.len == spec.len) return false;
    // y stays 0 for an open range: "bytes=100-" stores 100 and 0, and the caller replaces the 0
    // once it knows the size.
    uint64_t x = 0, y = 0;
    if(!mg_str_to_num(a, 10, &x, sizeof(x))) return false;
    *open_end = b.len == 0;
    if(!*open_end && !mg_str_to_num(b, 10, &y, sizeof(y))) return false;
    if(!*open_end && y < x) return false;
    *from = (size_t)x, *to = (size_t)y;
    return true;
}

// What a body in progress needs between events. It hangs on the connection's pfn_data, owns fd,
// and lives from stream_start to stream_close.
struct FileStream {
    struct mg_fs* fs;
    void* fd;
    // Bytes of the announced length that are not in the send buffer yet.
    size_t remaining;
};

// Ends the stream, whether the body is complete or the connection went away. st is freed, so
// callers must not touch it afterwards, and the handler has to be restored with it, or the next
// event would reach stream_cb with a stale pointer.
void stream_close(struct mg_connection* c, FileStream* st) {
    st->fs->cl(st->fd);
    free(st);
    mg_http_restore_handler(c);
}

// Keeps a little in the send buffer until the file is out.
void stream_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    auto* st = (FileStream*)c->pfn_data;
    // The body may be unfinished here. The mg_error exits below leave the state in place, and this
    // branch frees it.
    if(ev == MG_EV_CLOSE) {
        stream_close(c, st);
        return;
    }
    if(ev != MG_EV_WRITE && ev != MG_EV_POLL) return;
    // A piece is at most MG_IO_SIZE and starts only below four of them, so the loop leaves less
    // than five in the buffer and a large file need not fit in memory.
    while(st->remaining > 0 && c->send.len < MG_IO_SIZE * 4) {
        size_t want = st->remaining < MG_IO_SIZE ? st->remaining : MG_IO_SIZE;
        // A failed resize does not matter when the present capacity already holds the piece.
        if(!mg_iobuf_resize(&c->send, c->send.len + want) && c->send.size < c->send.len + want) {
            mg_error(c, "oom");
            return;
        }
        // A short read is fine: the n bytes are counted and the loop asks for the rest.
        size_t n = st->fs->rd(st->fd, c->send.buf + c->send.len, want);
        if(n == 0) {
            // The file got shorter than announced: the reply cannot be completed
            mg_error(c, "file read error");
            return;
        }
        c->send.len += n;
        st->remaining -= n;
    }
    // True at once for a length of 0, as used for HEAD on the 404 page: the file is closed and the
    // handler restored before stream_start returns.
    if(st->remaining == 0) {
        stream_close(c, st);
        c->is_resp = 0; // The next pipelined request may go
    }
}

// Sends `length` bytes of the open file after the head already queued, a
// piece at a time as the send buffer drains; the file is closed in any case.
void stream_start(struct mg_connection* c, struct mg_fs* fs, void* fd, size_t length) {
    auto* st = (FileStream*)calloc(1, sizeof(FileStream));
    if(st == NULL) {
        fs->cl(fd);
        mg_error(c, "oom");
        return;
    }
    *st = FileStream{fs, fd, length};
    // Must be set before the direct call below, since stream_cb finds its state through pfn_data
    // and may already free it there.
    c->pfn = stream_cb;
    c->pfn_data = st;
    c->is_resp = 1;
    stream_cb(c, MG_EV_WRITE, NULL); // The first piece goes with the head
}

// The file at `path` open for reading, or NULL (also for a directory); its
// size and time are stored as the file table reports them either way.
void* open_file(struct mg_fs* fs, const char* path, size_t* size, time_t* mtime) {
    int flags = fs->st(path, size, mtime);
    return flags != 0 && !(flags & MG_FS_DIR) ? fs->op(path, MG_FS_READ) : NULL;
}

} // namespace

// Tries the ".gz" sibling, then the path itself, then opts->page404; the first that opens supplies
// size, time and body. If-None-Match is looked at before Range, and HEAD last. Once a file is
// open, an exit either closes fd or hands it to stream_start.
void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs == NULL ? &mg_fs_posix : opts->fs;
    // Pasted into the head as it is, so the caller's header lines must each end in \r\n.
    const char* extra = opts->extra_headers == NULL ? "" : opts->extra_headers;
    // Taken from the name without ".gz", so "app.js.gz" goes out as JavaScript with a gzip
    // encoding and not as an archive.
    std::string mime = content_type(mg_str(path), opts->mime_types);
    bool gzip = false;
    size_t size = 0;
    time_t mtime = 0;
    void* fd = NULL;
    if(accepts_gzip(hm)) {
        fd = open_file(fs, (std::string(path) + ".gz").c_str(), &size, &mtime);
        gzip = fd != NULL;
    }
    if(fd == NULL) fd = open_file(fs, path, &size, &mtime);
    // The comparison saves a second try when the missing file is the 404 page itself.
    if(fd == NULL && opts->page404 != NULL && strcmp(path, opts->page404) != 0) {
        fd = open_file(fs, opts->page404, &size, &mtime);
        if(fd != NULL) {
            mime = content_type(mg_str(opts->page404), opts->mime_types);
            mg_printf(c, "HTTP/1.1 404 Not Found\r\nContent-Type: %s\r\nContent-Length: %lu\r\n%s%s\r\n", mime.c_str(),
                      (unsigned long)size, extra, mg_http_date_header().text);
            // HEAD is told the real size but gets a stream of 0 bytes.
            stream_start(c, fs, fd, mg_strcmp(hm->method, mg_str("HEAD")) == 0 ? 0 : size);
            return;
        }
    }
    if(fd == NULL) {
        mg_http_reply(c, 404, extra, "Not found\n");
        return;
    }

    // Time and size in hex: time 4096 and size 255 give "1000.ff", quotes included. Two 16-digit
    // numbers, the dot and the quotes take 35 characters, so 64 is enough. For the ".gz" variant
    // its own time and size count.
    char etag[64];
    mg_snprintf(etag, sizeof(etag), "\"%lx.%lx\"", (unsigned long)mtime, (unsigned long)size);
    struct mg_str* inm = mg_http_get_header(hm, "If-None-Match");
    // Compares the exact text, so a header listing several tags does not match and gets the normal
    // reply.
    if(inm != NULL && mg_strcmp(*inm, mg_str(etag)) == 0) {
        fs->cl(fd);
        mg_printf(c, "HTTP/1.1 304 Not Modified\r\nEtag: %s\r\nContent-Length: 0\r\n%s%s\r\n", etag, extra,
                  mg_http_date_header().text);
        c->is_resp = 0;
        return;
    }

    int status = 200;
    // Three 20-digit numbers make at most 21 + 62 + 2 = 85 characters. It stays empty for a 200,
    // where it adds nothing to the head.
    char range_hdr[100] = "";
    size_t from = 0, to = 0, length = size;
    bool open_end = false;
    if(parse_range(mg_http_get_header(hm, "Range"), &from, &to, &open_end)) {
        // An empty file ends here whatever the range, so size - 1 below cannot wrap.
        if(from >= size) {
            fs->cl(fd);
            mg_snprintf(range_hdr, sizeof(range_hdr), "Content-Range: bytes */%lu\r\n", (unsigned long)size);
            mg_printf(c, "HTTP/1.1 416 Range Not Satisfiable\r\n%sContent-Length: 0\r\n%s%s\r\n", range_hdr, extra,
                      mg_http_date_header().text);
            c->is_resp = 0;
            return;
        }
        // Both ends are inclusive. For 1000 bytes, "bytes=900-" and "bytes=900-5000" both become
        // 900 to 999, length 100.
        if(open_end || to >= size) to = size - 1;
        // status and length change only after the seek has worked; until then they describe the
        // whole file, which the fallback relies on.
        if(fs->sk(fd, from) != from) {
            // No seeking here: the whole file instead, from its start
            if(fs->sk(fd, 0) != 0) {
                fs->cl(fd);
                mg_http_reply(c, 500, extra, "Seek failed\n");
                return;
            }
        } else {
            status = 206;
            length = to - from + 1;
            mg_snprintf(range_hdr, sizeof(range_hdr), "Content-Range: bytes %lu-%lu/%lu\r\n", (unsigned long)from,
                        (unsigned long)to, (unsigned long)size);
        }
    }
    mg_printf(
        c,
        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nEtag: %s\r\nContent-Length: %lu\r\n%s%sAccept-Ranges: bytes\r\n%s%s\r\n",
        status, status == 206 ? "Partial Content" : "OK", mime.c_str(), etag, (unsigned long)length, range_hdr,
        gzip ? "Content-Encoding: gzip\r\n" : "", extra, mg_http_date_header().text);
    // The head is the same as for GET, length included. With no body to send no stream is set up,
    // so the file is closed and is_resp cleared here.
    if(mg_strcmp(hm->method, mg_str("HEAD")) == 0 || length == 0) {
        fs->cl(fd);
        c->is_resp = 0;
        return;
    }
    stream_start(c, fs, fd, length);
}

namespace {

// Handed through fs->ls to list_entry. dir must end in '/', because names are appended to it
// directly.
struct Listing {
    struct mg_fs* fs;
    std::string dir;
    std::string html;
};

// Appends to out. Names and URIs are arbitrary text, and a '<' or '&' in one would otherwise be
// read as part of the page's markup.
void html_escape(std::string& out, const char* s) {
    for(; *s != '\0'; s++) {
        switch(*s) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += *s;
            break;
        }
    }
}

// Adds one link. The name goes in twice: URL-encoded in the address, HTML-escaped in the visible
// text.
void list_entry(const char* name, void* arg) {
    auto* l = (Listing*)arg;
    std::string full = l->dir + name;
    size_t size = 0;
    time_t mtime = 0;
    int flags = l->fs->st(full.c_str(), &size, &mtime);
    // An encoded byte takes up to three characters, so a 255-byte name needs at most 765 plus the
    // NUL and fits in 768.
    char enc[MG_PATH_MAX * 3];
    if(mg_url_encode(name, strlen(name), enc, sizeof(enc)) == 0) return;
    l->html += "<li><a href=\"";
    l->html += enc;
    // The slash lets the link reach the directory without the redirect in mg_http_serve_dir.
    if(flags & MG_FS_DIR) l->html += "/";
    l->html += "\">";
    html_escape(l->html, name);
    if(flags & MG_FS_DIR) l->html += "/";
    l->html += "</a></li>\n";
}

} // namespace

void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs == NULL ? &mg_fs_posix : opts->fs;
    const char* extra = opts->extra_headers == NULL ? "" : opts->extra_headers;
    char uri[MG_PATH_MAX];
    int n = mg_url_decode(hm->uri.buf, hm->uri.len, uri, sizeof(uri), 0);
    if(n <= 0 || strlen(uri) != (size_t)n || uri[0] != '/') {
        mg_http_reply(c, 400, extra, "Invalid URI\n"); // Too long, a bad escape or a NUL inside
        return;
    }
    // Done on the decoded text, the same text that is joined to the root, so escaped characters
    // are judged by what they stand for.
    if(!mg_path_is_sane(mg_str_n(uri, (size_t)n))) {
        mg_http_reply(c, 400, extra, "Invalid path\n");
        return;
    }
    std::string root = opts->root_dir == NULL ? "." : opts->root_dir;
    // The URI brings its own slash: "www/" and "/a.txt" give "www/a.txt". A root of "/" becomes
    // empty, which still gives "/a.txt".
    while(!root.empty() && root.back() == '/')
        root.pop_back();
    std::string path = root + uri;
    int flags = fs->st(path.c_str(), NULL, NULL);
    if(flags & MG_FS_DIR) {
        // Relative links need the slash: from "/docs" a link to "a.txt" leads to "/a.txt", from
        // "/docs/" to "/docs/a.txt". Location repeats the undecoded URI, so its escapes survive.
        if(uri[n - 1] != '/') {
            mg_printf(c, "HTTP/1.1 301 Moved Permanently\r\nLocation: %.*s/\r\nContent-Length: 0\r\n%s%s\r\n",
                      (int)hm->uri.len, hm->uri.buf, extra, mg_http_date_header().text);
            c->is_resp = 0;
            return;
        }
        std::string index = path + "index.html";
        // An index present just as "index.html.gz" counts for clients that take gzip, and
        // mg_http_serve_file then picks that variant. Other clients get the listing.
        if(fs->st(index.c_str(), NULL, NULL) != 0 ||
           (accepts_gzip(hm) && fs->st((index + ".gz").c_str(), NULL, NULL) != 0)) {
            mg_http_serve_file(c, hm, index.c_str(), opts);
            return;
        }
        Listing l{fs, path, ""};
        l.html = "<!DOCTYPE html><html><head><title>Index of ";
        html_escape(l.html, uri);
        l.html += "</title></head><body><h1>Index of ";
        html_escape(l.html, uri);
        l.html += "</h1><ul>\n";
        if(n > 1) l.html += "<li><a href=\"..\">..</a></li>\n";
        fs->ls(path.c_str(), list_entry, &l);
        l.html += "</ul></body></html>\n";
        std::string headers = std::string("Content-Type: text/html; charset=utf-8\r\n") + extra;
        // Printed through "%s", because a percent sign in a file name would otherwise be taken as
        // a format.
        mg_http_reply(c, 200, headers.c_str(), "%s", l.html.c_str());
        return;
    }
    // Also reached when nothing exists at the path; mg_http_serve_file then sends the 404.
    mg_http_serve_file(c, hm, path.c_str(), opts);
}
