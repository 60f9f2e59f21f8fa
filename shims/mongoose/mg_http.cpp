// HTTP/1.1 server and client: heads parsed by libhttp-parser, bodies by
// Content-Length, chunked encoding or (responses) the end of the
// connection; pipelined requests one after another.
#include <ctype.h>
#include <http_parser.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "mg_internal.h"

// ---------------------------------------------------------------------------
// Parsing

int mg_http_get_request_len(const unsigned char* buf, size_t buf_len) {
    // Blank lines before the first line belong to no message: the end of the
    // head is looked for after them
    size_t start = 0;
    while(start < buf_len && (buf[start] == '\r' || buf[start] == '\n'))
        start++;
    for(size_t i = start; i < buf_len; i++) {
        unsigned char ch = buf[i];
        if(ch < 0x20 && ch != '\r' && ch != '\n' && ch != '\t') return -1; // Not a text head
        if(ch == '\n' && i + 1 < buf_len && buf[i + 1] == '\n') return (int)(i + 2);
        if(ch == '\n' && i + 2 < buf_len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return (int)(i + 3);
    }
    return 0;
}

namespace {

struct HeadParse {
    struct mg_http_message* hm;
    size_t nheaders = 0;
    bool in_value = false;
    bool done = false;
};

int on_header_field(http_parser* p, const char* at, size_t len) {
    auto* st = (HeadParse*)p->data;
    if(st->in_value || st->nheaders == 0 || st->hm->headers[st->nheaders - 1].name.buf == NULL) {
        if(st->nheaders >= MG_MAX_HTTP_HEADERS) {
            st->in_value = false;
            return 0; // Beyond the table: ignored, as the table says
        }
        st->hm->headers[st->nheaders++].name = mg_str_n(at, len);
    } else {
        st->hm->headers[st->nheaders - 1].name.len += len; // Continued piece
    }
    st->in_value = false;
    return 0;
}

int on_header_value(http_parser* p, const char* at, size_t len) {
    auto* st = (HeadParse*)p->data;
    st->in_value = true;
    if(st->nheaders == 0 || st->nheaders > MG_MAX_HTTP_HEADERS) return 0;
    struct mg_str& v = st->hm->headers[st->nheaders - 1].value;
    if(v.buf == NULL) {
        v = mg_str_n(at, len);
    } else {
        v.len = (size_t)(at + len - v.buf);
    }
    return 0;
}

int on_headers_complete(http_parser* p) {
    ((HeadParse*)p->data)->done = true;
    http_parser_pause(p, 1); // The body is ours to frame
    return 0;
}

struct mg_str trim(struct mg_str s) {
    while(s.len > 0 && (s.buf[0] == ' ' || s.buf[0] == '\t'))
        s.buf++, s.len--;
    while(s.len > 0 && (s.buf[s.len - 1] == ' ' || s.buf[s.len - 1] == '\t' || s.buf[s.len - 1] == '\r'))
        s.len--;
    return s;
}

// A character of an RFC 9110 token (a method's).
bool is_token_char(char ch) {
    return isalnum((unsigned char)ch) || (ch != 0 && strchr("!#$%&'*+-.^_`|~", ch) != NULL);
}

// Whitespace between a header's name and its colon, which a request may
// not have: read one way or the other, the field would mean two things.
bool space_before_colon(const char* p, size_t len) {
    const char* end = p + len;
    while(p < end) {
        const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
        const char* line_end = nl == NULL ? end : nl;
        if(p < line_end && *p != ' ' && *p != '\t') { // Not a folded continuation
            const char* colon = (const char*)memchr(p, ':', (size_t)(line_end - p));
            if(colon != NULL && colon > p && (colon[-1] == ' ' || colon[-1] == '\t')) return true;
        }
        p = line_end + 1;
    }
    return false;
}

// The target as the path it names: an absolute-form target
// ("http://host/path?q") is taken as its path and query.
struct mg_str origin_form(struct mg_str uri) {
    size_t skip = 0;
    if(uri.len >= 7 && strncasecmp(uri.buf, "http://", 7) == 0) {
        skip = 7;
    } else if(uri.len >= 8 && strncasecmp(uri.buf, "https://", 8) == 0) {
        skip = 8;
    } else {
        return uri;
    }
    size_t i = skip;
    while(i < uri.len && uri.buf[i] != '/' && uri.buf[i] != '?')
        i++;
    if(i == skip) return uri;                 // No authority: not an absolute form
    if(i == uri.len) return mg_str_n("/", 1); // An empty path is "/"
    return mg_str_n(uri.buf + i, uri.len - i);
}

bool is_response_line(const char* s, size_t len) {
    return len >= 5 && memcmp(s, "HTTP/", 5) == 0;
}

} // namespace

// Body length still unknown: it ends with the connection (a response
// without Content-Length or chunked encoding).
#define BODY_TILL_CLOSE ((size_t) ~(size_t)0)

int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm) {
    int n = mg_http_get_request_len((const unsigned char*)s, len);
    memset(hm, 0, sizeof(*hm));
    if(n <= 0) return n;
    bool response = is_response_line(s, len);

    http_parser parser;
    http_parser_init(&parser, response ? HTTP_RESPONSE : HTTP_REQUEST);
    http_parser_settings settings;
    memset(&settings, 0, sizeof(settings));
    settings.on_header_field = on_header_field;
    settings.on_header_value = on_header_value;
    settings.on_headers_complete = on_headers_complete;
    HeadParse st;
    st.hm = hm;
    parser.data = &st;
    http_parser_execute(&parser, &settings, s, (size_t)n);
    enum http_errno err = HTTP_PARSER_ERRNO(&parser);
    if(!response && err == HPE_INVALID_METHOD) {
        // libhttp-parser knows a fixed list of methods; any other token is a
        // method too, which the server answers itself (405). The head is read
        // again with a known method in its place.
        size_t start = 0;
        while(start < (size_t)n && (s[start] == '\r' || s[start] == '\n'))
            start++;
        size_t end = start;
        while(end < (size_t)n && is_token_char(s[end]))
            end++;
        if(end > start && end < (size_t)n && s[end] == ' ') {
            memset(hm, 0, sizeof(*hm));
            st = HeadParse();
            st.hm = hm;
            http_parser_init(&parser, HTTP_REQUEST);
            parser.data = &st;
            http_parser_execute(&parser, &settings, "GET", 3);
            http_parser_execute(&parser, &settings, s + end, (size_t)n - end);
            err = HTTP_PARSER_ERRNO(&parser);
        }
    }
    if(!st.done || (err != HPE_OK && err != HPE_PAUSED)) {
        memset(hm, 0, sizeof(*hm));
        return -1;
    }
    for(size_t i = 0; i < st.nheaders && i < MG_MAX_HTTP_HEADERS; i++) {
        hm->headers[i].name = trim(hm->headers[i].name);
        hm->headers[i].value = trim(hm->headers[i].value);
    }

    // The first line in three: method, URI (and query), protocol; for a
    // response: protocol, status code, reason
    // Blank lines before the request line are allowed (RFC 9112, 2.2)
    size_t start = 0;
    while(start < (size_t)n && (s[start] == '\r' || s[start] == '\n'))
        start++;
    const char* eol = (const char*)memchr(s + start, '\n', (size_t)n - start);
    if(eol == NULL) {
        memset(hm, 0, sizeof(*hm));
        return -1;
    }
    struct mg_str line = trim(mg_str_n(s + start, (size_t)(eol - (s + start))));
    struct mg_str rest;
    mg_span(line, &hm->method, &rest, ' ');
    struct mg_str uri;
    mg_span(rest, &uri, &hm->proto, ' ');
    if(hm->method.len == 0 || uri.len == 0) {
        memset(hm, 0, sizeof(*hm));
        return -1;
    }
    if(response) {
        hm->uri = uri;
    } else {
        if(space_before_colon(s + (eol - s) + 1, (size_t)n - (size_t)(eol + 1 - s))) {
            memset(hm, 0, sizeof(*hm));
            return -1;
        }
        uri = origin_form(uri);
        mg_span(uri, &hm->uri, &hm->query, '?');
        if(hm->query.len == 0) hm->query.buf = NULL;
    }
    hm->head = mg_str_n(s, (size_t)n);
    hm->body = mg_str_n(s + n, 0);
    hm->message = mg_str_n(s, (size_t)n);

    bool chunked = parser.flags & F_CHUNKED;
    if(parser.flags & F_CONTENTLENGTH) {
        hm->body.len = (size_t)parser.content_length;
    } else if(response && !chunked) {
        unsigned status = parser.status_code;
        bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
        hm->body.len = bodyless ? 0 : BODY_TILL_CLOSE;
    }
    hm->message.len = hm->body.len == BODY_TILL_CLOSE ? BODY_TILL_CLOSE : (size_t)n + hm->body.len;
    if(hm->message.len < (size_t)n) return -1; // Length wrapped around
    return n;
}

struct mg_str* mg_http_get_header(struct mg_http_message* h, const char* name) {
    struct mg_str want = mg_str(name);
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && h->headers[i].name.len > 0; i++) {
        if(mg_strcasecmp(h->headers[i].name, want) == 0) return &h->headers[i].value;
    }
    return NULL;
}

struct mg_str mg_http_var(struct mg_str buf, struct mg_str name) {
    struct mg_str entry, rest = buf;
    while(mg_span(rest, &entry, &rest, '&')) {
        struct mg_str key, value;
        mg_span(entry, &key, &value, '=');
        if(mg_strcmp(key, name) == 0 && key.len < entry.len) return value;
        if(rest.len == 0) break;
    }
    return mg_str_n(NULL, 0);
}

int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len) {
    if(dst == NULL || dst_len == 0) return -2; // No room at all
    dst[0] = '\0';
    if(buf == NULL || buf->buf == NULL || name == NULL || buf->len == 0) return -1;
    struct mg_str v = mg_http_var(*buf, mg_str(name));
    if(v.buf == NULL) return -4; // Not there
    int len = mg_url_decode(v.buf, v.len, dst, dst_len, 1);
    if(len < 0) {
        dst[0] = '\0';
        return -3; // Does not fit, or a bad escape
    }
    return len;
}

int mg_http_status(const struct mg_http_message* hm) {
    uint16_t code = 0;
    return mg_str_to_num(hm->uri, 10, &code, sizeof(code)) ? code : 0;
}

// ---------------------------------------------------------------------------
// Replies

static const char* status_text(int code) {
    switch(code) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    default:
        return "OK";
    }
}

MgDateHeader mg_http_date_header(void) {
    MgDateHeader h;
    uint64_t ms = mg_unix_millis();
    time_t now = (time_t)(ms / 1000);
    struct tm tm;
    // Without a clock there is no Date to give
    if(ms == 0 || gmtime_r(&now, &tm) == NULL ||
       strftime(h.text, sizeof(h.text), "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm) == 0)
        h.text[0] = '\0';
    return h;
}

void mg_http_reply(struct mg_connection* c, int code, const char* headers, const char* fmt, ...) {
    struct mg_iobuf body = {NULL, 0, 0, 256};
    va_list ap;
    va_start(ap, fmt);
    mg_vxprintf(mg_pfn_iobuf, &body, fmt, &ap);
    va_end(ap);
    mg_printf(c, "HTTP/1.1 %d %s\r\n%s%sContent-Length: %lu\r\n\r\n", code, status_text(code),
              mg_http_date_header().text, headers == NULL ? "" : headers, (unsigned long)body.len);
    // A reply to HEAD says how long the body would be, and sends none
    if(!c->is_head) mg_send(c, body.buf, body.len);
    mg_iobuf_free(&body);
    c->is_resp = 0;
}

void mg_http_write_chunk(struct mg_connection* c, const char* buf, size_t len) {
    if(c->is_head) {
        if(len == 0) c->is_resp = 0;
        return;
    }
    mg_printf(c, "%lx\r\n", (unsigned long)len);
    mg_send(c, buf, len);
    mg_send(c, "\r\n", 2);
    if(len == 0) c->is_resp = 0;
}

void mg_http_printf_chunk(struct mg_connection* c, const char* fmt, ...) {
    struct mg_iobuf chunk = {NULL, 0, 0, 256};
    va_list ap;
    va_start(ap, fmt);
    mg_vxprintf(mg_pfn_iobuf, &chunk, fmt, &ap);
    va_end(ap);
    mg_http_write_chunk(c, (const char*)chunk.buf, chunk.len);
    mg_iobuf_free(&chunk);
}

// ---------------------------------------------------------------------------
// Chunked bodies

// Walks the chunks after the head. Returns the encoded length (through the
// last CRLF), 0 when not all there yet, -1 when malformed; *decoded gets the
// payload size.
static long chunked_length(const char* buf, size_t len, size_t* decoded) {
    size_t ofs = 0, total = 0;
    for(;;) {
        size_t i = ofs, size = 0, digits = 0;
        while(i < len && isxdigit((unsigned char)buf[i])) {
            if(size > (MG_MAX_RECV_SIZE >> 4)) return -1; // Larger than we would ever buffer
            size = size * 16 + (size_t)(isdigit((unsigned char)buf[i]) ? buf[i] - '0'
                                                                       : (tolower((unsigned char)buf[i]) - 'a' + 10));
            i++, digits++;
        }
        if(i >= len) return 0;
        if(digits == 0) return -1;
        // Chunk extensions up to the line end are ignored
        while(i < len && buf[i] != '\n') {
            if(buf[i] != '\r' && buf[i] != ';' && (unsigned char)buf[i] < 0x20) return -1;
            i++;
        }
        if(i >= len) return 0;
        i++; // Past '\n'
        if(size == 0) {
            // Trailer lines, then an empty line
            for(;;) {
                const char* nl = (const char*)memchr(buf + i, '\n', len - i);
                if(nl == NULL) return 0;
                size_t line = (size_t)(nl - (buf + i));
                i += line + 1;
                if(line == 0 || (line == 1 && buf[i - 2] == '\r')) break;
            }
            *decoded = total;
            return (long)i;
        }
        if(len - i < size + 2) return 0;
        if(buf[i + size] == '\r' ? buf[i + size + 1] != '\n' : buf[i + size] != '\n') return -1;
        total += size;
        ofs = i + size + (buf[i + size] == '\r' ? 2 : 1);
    }
}

// Joins the chunk payloads in place right after the head.
static void chunked_join(char* buf, size_t len) {
    size_t in = 0, out = 0;
    for(;;) {
        size_t size = 0;
        while(isxdigit((unsigned char)buf[in])) {
            size = size * 16 + (size_t)(isdigit((unsigned char)buf[in]) ? buf[in] - '0'
                                                                        : (tolower((unsigned char)buf[in]) - 'a' + 10));
            in++;
        }
        while(buf[in] != '\n')
            in++;
        in++;
        if(size == 0 || in >= len) return;
        memmove(buf + out, buf + in, size);
        out += size;
        in += size;
        in += buf[in] == '\r' ? 2 : 1;
    }
}

// ---------------------------------------------------------------------------
// The protocol handler

static void http_protocol(struct mg_connection* c, int ev, void* ev_data);

// In pfn_data while the headers of the message at the front were delivered.
static const char kHeadersSeen = 1;

// A request head beyond its limit: 414 when the request line alone does
// not fit, else 431; either way the stream is given up.
static void refuse_long_head(struct mg_connection* c) {
    size_t line = 0;
    while(line < c->recv.len && line < MG_MAX_HTTP_HEAD_SIZE && c->recv.buf[line] != '\n')
        line++;
    if(line >= MG_MAX_HTTP_HEAD_SIZE) {
        mg_http_reply(c, 414, "Connection: close\r\n", "URI Too Long\n");
    } else {
        mg_http_reply(c, 431, "Connection: close\r\n", "Request Header Fields Too Large\n");
    }
    c->is_draining = 1;
    c->recv.len = 0;
    MG_ERROR(("%lu HTTP head too long", c->id));
}

// A request body larger than the receive buffer holds: answered before
// any of it is read, and the stream given up.
static void refuse_large_body(struct mg_connection* c) {
    mg_http_reply(c, 413, "Connection: close\r\n", "Payload Too Large\n");
    c->is_draining = 1;
    c->recv.len = 0;
    c->pfn_data = NULL;
    MG_ERROR(("%lu HTTP body too large", c->id));
}

// `option` ("close", "keep-alive") among the request's Connection options.
static bool connection_option(struct mg_http_message* hm, const char* option) {
    struct mg_str* v = mg_http_get_header(hm, "Connection");
    if(v == NULL) return false;
    struct mg_str s = *v, token;
    while(mg_span(s, &token, &s, ',')) {
        while(token.len > 0 && (token.buf[0] == ' ' || token.buf[0] == '\t'))
            token.buf++, token.len--;
        while(token.len > 0 && (token.buf[token.len - 1] == ' ' || token.buf[token.len - 1] == '\t'))
            token.len--;
        if(mg_strcasecmp(token, mg_str(option)) == 0) return true;
    }
    return false;
}

// The connection ends after the reply: asked for, or HTTP/1.0 without
// keep-alive.
static bool last_request(struct mg_http_message* hm) {
    if(connection_option(hm, "close")) return true;
    return mg_strcasecmp(hm->proto, mg_str("HTTP/1.0")) == 0 && !connection_option(hm, "keep-alive");
}

// An HTTP/1.1 client waiting for a 100 before it sends the body.
static bool expects_continue(struct mg_http_message* hm) {
    struct mg_str* v = mg_http_get_header(hm, "Expect");
    return v != NULL && mg_strcasecmp(*v, mg_str("100-continue")) == 0 &&
           mg_strcasecmp(hm->proto, mg_str("HTTP/1.1")) == 0;
}

static void http_process(struct mg_connection* c, bool closing) {
    while(!c->is_resp && c->recv.len > 0 && (closing || (!c->is_closing && !c->is_draining))) {
        struct mg_http_message hm;
        int n = mg_http_parse((const char*)c->recv.buf, c->recv.len, &hm);
        if(n < 0) {
            if(c->is_accepted) {
                mg_http_reply(c, 400, "", "Bad Request\n");
                c->is_draining = 1; // The stream is out of step: no more requests on it
                c->recv.len = 0;
                MG_ERROR(("%lu HTTP parse error", c->id));
            } else {
                mg_error(c, "HTTP parse, %lu bytes", (unsigned long)c->recv.len);
            }
            return;
        }
        if(n == 0) {
            if(c->is_accepted && c->recv.len > MG_MAX_HTTP_HEAD_SIZE) {
                refuse_long_head(c);
            } else if(c->recv.len > MG_MAX_RECV_SIZE / 2) {
                mg_error(c, "HTTP head too long");
            }
            return;
        }
        if(c->is_accepted && (size_t)n > MG_MAX_HTTP_HEAD_SIZE) {
            refuse_long_head(c);
            return;
        }
        struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
        bool chunked = false;
        if(te != NULL) {
            if(mg_strcasecmp(*te, mg_str("chunked")) != 0) {
                if(c->is_accepted) {
                    mg_http_reply(c, 501, "", "Unsupported Transfer-Encoding\n");
                    c->is_draining = 1;
                    c->recv.len = 0;
                } else {
                    mg_error(c, "Invalid Transfer-Encoding");
                }
                return;
            }
            chunked = true;
        }

        // Once per message, however many reads its body takes
        if(c->pfn_data == NULL) {
            if(c->is_accepted) c->is_head = mg_strcasecmp(hm.method, mg_str("HEAD")) == 0;
            c->pfn_data = (void*)&kHeadersSeen;
            // Decided before the handler runs: it may move the head's bytes
            bool wants_continue = c->is_accepted && expects_continue(&hm) && (chunked || hm.message.len > c->recv.len);
            bool fits = chunked || hm.message.len <= MG_MAX_RECV_SIZE;
            size_t queued = c->send.len;
            mg_call(c, MG_EV_HTTP_HDRS, &hm);
            bool taken = c->pfn != http_protocol;
            // A client that waits for leave to send the body gets it, unless
            // the request was answered already or its body will be refused
            if(wants_continue && c->send.len == queued && !c->is_closing && !c->is_draining && (taken || fits)) {
                mg_send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
            }
            if(taken || c->is_closing || c->is_draining) return; // The handler took over
        }

        if(chunked) {
            size_t decoded = 0;
            long enc = chunked_length((const char*)c->recv.buf + n, c->recv.len - (size_t)n, &decoded);
            if(enc < 0) {
                mg_error(c, "Invalid chunk");
                return;
            }
            if(enc == 0) {
                // More to come, unless the buffer cannot hold it
                if(c->is_accepted && c->recv.len + MG_IO_SIZE > MG_MAX_RECV_SIZE) refuse_large_body(c);
                return;
            }
            chunked_join((char*)c->recv.buf + n, (size_t)enc);
            // Drop the framing bytes that are left between the payload and what follows
            mg_iobuf_del(&c->recv, (size_t)n + decoded, (size_t)enc - decoded);
            n = mg_http_parse((const char*)c->recv.buf, c->recv.len, &hm); // Views over the joined buffer
            hm.body = mg_str_n((const char*)c->recv.buf + n, decoded);
            hm.message = mg_str_n((const char*)c->recv.buf, (size_t)n + decoded);
        } else if(hm.message.len == BODY_TILL_CLOSE) {
            if(!closing) return;
            hm.body.len = c->recv.len - (size_t)n;
            hm.message.len = c->recv.len;
        } else if(hm.message.len > c->recv.len) {
            if(hm.message.len > MG_MAX_RECV_SIZE) {
                if(c->is_accepted) {
                    refuse_large_body(c);
                } else {
                    mg_error(c, "HTTP message too large");
                }
            }
            return; // Not all buffered yet
        }
        if(c->is_accepted) {
            c->is_resp = 1; // Until the handler replies
            c->is_last_req = last_request(&hm) ? 1 : 0;
        }
        c->pfn_data = NULL;
        size_t used = hm.message.len;
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        if(c->is_last_req && !c->is_resp) c->is_draining = 1; // Replied: nothing more on this connection
        if(c->pfn != http_protocol && c->pfn != NULL) {
            // Upgraded (WebSocket) or streaming a file: the request is done with
            mg_iobuf_del(&c->recv, 0, used);
            // Frames sent right behind the upgrade are the new protocol's now
            if(c->is_websocket && c->recv.len > 0 && !c->is_draining && !c->is_closing) c->pfn(c, MG_EV_READ, NULL);
            return;
        }
        if(c->pfn == NULL) return; // Raw from now on: the bytes are the handler's
        mg_iobuf_del(&c->recv, 0, used);
    }
}

static void http_protocol(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev == MG_EV_READ) {
        http_process(c, false);
    } else if(ev == MG_EV_CLOSE && c->is_client && c->recv.len > 0) {
        http_process(c, true); // A response that ends with the connection
    }
}

void mg_http_restore_handler(struct mg_connection* c) {
    c->pfn = http_protocol;
    c->pfn_data = NULL;
}

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    if(c != NULL) c->pfn = http_protocol;
    return c;
}

struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c != NULL) c->pfn = http_protocol;
    return c;
}
