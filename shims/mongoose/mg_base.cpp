// Strings, buffers, URLs, addresses and encodings shared by the protocols.
#include "mongoose.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int mg_log_level = MG_LL_INFO;

void mg_log_set(int log_level) {
    mg_log_level = log_level;
}

// ---------------------------------------------------------------------------
// Strings

struct mg_str mg_str_s(const char* s) {
    struct mg_str str = {(char*)s, s == NULL ? 0 : strlen(s)};
    return str;
}

struct mg_str mg_str_n(const char* s, size_t n) {
    struct mg_str str = {(char*)s, n};
    return str;
}

int mg_casecmp(const char* s1, const char* s2) {
    for(;; s1++, s2++) {
        int c = tolower((unsigned char)*s1), d = tolower((unsigned char)*s2);
        if(c != d || c == 0) return c - d;
    }
}

static int compare(const struct mg_str a, const struct mg_str b, bool fold) {
    size_t n = a.len < b.len ? a.len : b.len;
    for(size_t i = 0; i < n; i++) {
        int c = (unsigned char)a.buf[i], d = (unsigned char)b.buf[i];
        if(fold) c = tolower(c), d = tolower(d);
        if(c != d) return c < d ? -1 : 1;
    }
    return a.len == b.len ? 0 : a.len < b.len ? -1 : 1;
}

int mg_strcmp(const struct mg_str str1, const struct mg_str str2) {
    return compare(str1, str2, false);
}

int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2) {
    return compare(str1, str2, true);
}

struct mg_str mg_strdup(const struct mg_str s) {
    struct mg_str r = {NULL, 0};
    if(s.len > 0 && s.buf != NULL) {
        char* copy = (char*)calloc(1, s.len + 1);
        if(copy != NULL) {
            memcpy(copy, s.buf, s.len);
            r.buf = copy;
            r.len = s.len;
        }
    }
    return r;
}

// Backtracking over the wildcards; each wildcard takes the shortest run
// that lets the rest match. Patterns are the firmware's own constants.
static bool match_here(const char* s, size_t sl, const char* p, size_t pl, struct mg_str* caps) {
    while(pl > 0) {
        char pc = *p;
        if(pc == '*' || pc == '#') {
            for(size_t n = 0; n <= sl; n++) {
                if(n > 0 && pc == '*' && s[n - 1] == '/') break;
                if(match_here(s + n, sl - n, p + 1, pl - 1, caps ? caps + 1 : NULL)) {
                    if(caps) *caps = mg_str_n(s, n);
                    return true;
                }
            }
            return false;
        }
        if(sl == 0 || (pc != '?' && *s != pc)) return false;
        if(pc == '?' && caps) *caps++ = mg_str_n(s, 1);
        s++, sl--, p++, pl--;
    }
    return sl == 0;
}

bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps) {
    if(!match_here(str.buf, str.len, pattern.buf, pattern.len, caps)) return false;
    if(caps) {
        size_t wild = 0;
        for(size_t i = 0; i < pattern.len; i++) {
            if(pattern.buf[i] == '*' || pattern.buf[i] == '#' || pattern.buf[i] == '?') wild++;
        }
        caps[wild] = mg_str_n(NULL, 0);
    }
    return true;
}

bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char sep) {
    if(s.len == 0 || s.buf == NULL) {
        // Callers read both halves even when there was nothing to split: give
        // them empty views rather than whatever their stack held.
        if(a) *a = mg_str_n(s.buf, 0);
        if(b) *b = mg_str_n(s.buf, 0);
        return false;
    }
    const char* at = (const char*)memchr(s.buf, sep, s.len);
    size_t len = at ? (size_t)(at - s.buf) : s.len;
    if(a) *a = mg_str_n(s.buf, len);
    if(b) *b = at ? mg_str_n(at + 1, s.len - len - 1) : mg_str_n(s.buf + s.len, 0);
    return true;
}

static int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

bool mg_str_to_num(struct mg_str str, int base, void* val, size_t val_len) {
    if(val_len != 1 && val_len != 2 && val_len != 4 && val_len != 8) return false;
    const uint64_t max = val_len == 8 ? UINT64_MAX : (UINT64_C(1) << (val_len * 8)) - 1;
    size_t i = 0;
    if(base == 0) {
        base = 10;
        if(str.len > 2 && str.buf[0] == '0' && (str.buf[1] == 'x' || str.buf[1] == 'X')) base = 16, i = 2;
        if(str.len > 2 && str.buf[0] == '0' && (str.buf[1] == 'b' || str.buf[1] == 'B')) base = 2, i = 2;
    }
    if(base != 2 && base != 10 && base != 16) return false;
    if(i >= str.len) return false;
    uint64_t result = 0;
    for(; i < str.len; i++) {
        int d = digit_value(str.buf[i]);
        if(d >= base) return false;
        if(result > (max - (uint64_t)d) / (uint64_t)base) return false; // Overflow
        result = result * (uint64_t)base + (uint64_t)d;
    }
    switch(val_len) {
    case 1:
        *(uint8_t*)val = (uint8_t)result;
        break;
    case 2:
        *(uint16_t*)val = (uint16_t)result;
        break;
    case 4:
        *(uint32_t*)val = (uint32_t)result;
        break;
    default:
        *(uint64_t*)val = result;
        break;
    }
    return true;
}

bool mg_path_is_sane(const struct mg_str path) {
    size_t start = 0;
    for(size_t i = 0; i <= path.len; i++) {
        if(i == path.len || path.buf[i] == '/' || path.buf[i] == '\\') {
            if(i - start == 2 && path.buf[start] == '.' && path.buf[start + 1] == '.') return false;
            start = i + 1;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffers

static size_t roundup(size_t size, size_t align) {
    return align <= 1 ? size : (size + align - 1) / align * align;
}

int mg_iobuf_resize(struct mg_iobuf* io, size_t new_size) {
    new_size = roundup(new_size, io->align);
    if(new_size == 0) {
        if(io->buf != NULL) memset(io->buf, 0, io->size);
        free(io->buf);
        io->buf = NULL;
        io->len = io->size = 0;
        return 1;
    }
    if(new_size == io->size) return 1;
    // Fresh memory each time, so the old bytes are wiped rather than left behind
    unsigned char* p = (unsigned char*)calloc(1, new_size);
    if(p == NULL) return 0;
    size_t len = new_size < io->len ? new_size : io->len;
    if(len > 0) memcpy(p, io->buf, len);
    if(io->buf != NULL) memset(io->buf, 0, io->size);
    free(io->buf);
    io->buf = p;
    io->len = len;
    io->size = new_size;
    return 1;
}

int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align) {
    io->buf = NULL;
    io->align = align;
    io->size = io->len = 0;
    return mg_iobuf_resize(io, size);
}

size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len) {
    if(ofs > io->len) return 0; // No holes
    size_t need = io->len + len;
    if(need > io->size && !mg_iobuf_resize(io, need)) return 0;
    if(ofs < io->len) memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    if(buf != NULL && len > 0) memmove(io->buf + ofs, buf, len);
    io->len += len;
    return len;
}

size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len) {
    if(ofs > io->len) ofs = io->len;
    if(len > io->len - ofs) len = io->len - ofs;
    if(len > 0) {
        memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
        memset(io->buf + io->len - len, 0, len);
    }
    io->len -= len;
    return len;
}

void mg_iobuf_free(struct mg_iobuf* io) {
    mg_iobuf_resize(io, 0);
}

// ---------------------------------------------------------------------------
// URLs

namespace {
// The pieces of "scheme://user:pass@host:port/uri".
struct UrlParts {
    struct mg_str user, pass, host, port;
    const char* uri; // NULL when the URL has no path
};
} // namespace

static UrlParts url_split(const char* url) {
    UrlParts u;
    memset(&u, 0, sizeof(u));
    const char* a = strstr(url, "://");
    a = a == NULL ? url : a + 3;
    const char* end = a + strcspn(a, "/");
    u.uri = *end == '/' ? end : NULL;
    const char* at = NULL;
    for(const char* q = a; q < end; q++) {
        if(*q == '@') at = q;
    }
    if(at != NULL) {
        const char* colon = (const char*)memchr(a, ':', (size_t)(at - a));
        if(colon != NULL) {
            u.user = mg_str_n(a, (size_t)(colon - a));
            u.pass = mg_str_n(colon + 1, (size_t)(at - colon - 1));
        } else {
            u.user = mg_str_n(a, (size_t)(at - a));
        }
        a = at + 1;
    }
    const char* port = NULL;
    if(*a == '[') {
        const char* close = (const char*)memchr(a, ']', (size_t)(end - a));
        const char* host_end = close == NULL ? end : close + 1;
        u.host = mg_str_n(a, (size_t)(host_end - a));
        if(host_end < end && *host_end == ':') port = host_end + 1;
    } else {
        const char* colon = (const char*)memchr(a, ':', (size_t)(end - a));
        u.host = mg_str_n(a, (size_t)((colon ? colon : end) - a));
        if(colon) port = colon + 1;
    }
    if(port) u.port = mg_str_n(port, (size_t)(end - port));
    return u;
}

struct mg_str mg_url_host(const char* url) {
    return url_split(url).host;
}

const char* mg_url_uri(const char* url) {
    UrlParts u = url_split(url);
    return u.uri ? u.uri : "/";
}

unsigned short mg_url_port(const char* url) {
    UrlParts u = url_split(url);
    if(u.port.len > 0) {
        uint16_t port = 0;
        return mg_str_to_num(u.port, 10, &port, sizeof(port)) ? port : 0;
    }
    static const struct {
        const char* scheme;
        unsigned short port;
    } defaults[] = {{"http:", 80}, {"ws:", 80}, {"https:", 443}, {"wss:", 443}, {"mqtt:", 1883}, {"mqtts:", 8883}};
    for(const auto& d : defaults) {
        if(strncmp(url, d.scheme, strlen(d.scheme)) == 0) return d.port;
    }
    return 0;
}

int mg_url_is_ssl(const char* url) {
    static const char* const schemes[] = {"wss:", "https:", "mqtts:", "ssl:", "tls:", "tcps:"};
    for(const char* s : schemes) {
        if(strncmp(url, s, strlen(s)) == 0) return 1;
    }
    return 0;
}

struct mg_str mg_url_user(const char* url) {
    struct mg_str s = url_split(url).user;
    return s.buf ? s : mg_str("");
}

struct mg_str mg_url_pass(const char* url) {
    struct mg_str s = url_split(url).pass;
    return s.buf ? s : mg_str("");
}

// ---------------------------------------------------------------------------
// Addresses

uint16_t mg_ntohs(uint16_t net) {
    uint8_t b[2];
    memcpy(b, &net, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

uint32_t mg_ntohl(uint32_t net) {
    uint8_t b[4];
    memcpy(b, &net, 4);
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

static bool aton4(struct mg_str str, struct mg_addr* addr) {
    uint8_t out[4];
    size_t part = 0, i = 0;
    while(part < 4) {
        size_t j = i;
        unsigned v = 0;
        while(j < str.len && j - i < 4 && str.buf[j] >= '0' && str.buf[j] <= '9')
            v = v * 10 + (unsigned)(str.buf[j++] - '0');
        if(j == i || j - i > 3 || v > 255) return false;
        out[part++] = (uint8_t)v;
        if(part < 4) {
            if(j >= str.len || str.buf[j] != '.') return false;
            j++;
        } else if(j != str.len) {
            return false;
        }
        i = j;
    }
    memset(addr->ip, 0, sizeof(addr->ip));
    memcpy(addr->ip, out, 4);
    addr->is_ip6 = false;
    return true;
}

static bool aton6(struct mg_str str, struct mg_addr* addr) {
    if(str.len > 2 && str.buf[0] == '[' && str.buf[str.len - 1] == ']') str.buf++, str.len -= 2;
    uint8_t scope = 0;
    const char* pct = str.len ? (const char*)memchr(str.buf, '%', str.len) : NULL;
    if(pct != NULL) {
        if(!mg_str_to_num(mg_str_n(pct + 1, (size_t)(str.buf + str.len - pct - 1)), 10, &scope, 1)) return false;
        str.len = (size_t)(pct - str.buf);
    }
    // Groups before and after a "::"
    uint16_t head[8], tail[8];
    size_t nhead = 0, ntail = 0, i = 0;
    bool gap = false;
    if(str.len >= 2 && str.buf[0] == ':' && str.buf[1] == ':') {
        gap = true, i = 2;
    } else if(str.len == 0 || str.buf[0] == ':') {
        return false;
    }
    while(i < str.len) {
        size_t j = i;
        while(j < str.len && str.buf[j] != ':')
            j++;
        uint16_t v = 0;
        if(j == i || j - i > 4 || !mg_str_to_num(mg_str_n(str.buf + i, j - i), 16, &v, 2)) return false;
        if(nhead + ntail >= 8) return false;
        if(gap) {
            tail[ntail++] = v;
        } else {
            head[nhead++] = v;
        }
        if(j == str.len) break;
        if(j + 1 < str.len && str.buf[j + 1] == ':') {
            if(gap) return false; // A second "::"
            gap = true;
            i = j + 2;
        } else {
            if(j + 1 == str.len) return false; // Trailing ':'
            i = j + 1;
        }
    }
    if(!gap && nhead != 8) return false;
    if(gap && nhead + ntail > 7) return false;
    memset(addr->ip, 0, sizeof(addr->ip));
    for(size_t k = 0; k < nhead; k++)
        addr->ip[2 * k] = (uint8_t)(head[k] >> 8), addr->ip[2 * k + 1] = (uint8_t)head[k];
    for(size_t k = 0; k < ntail; k++) {
        size_t at = 8 - ntail + k;
        addr->ip[2 * at] = (uint8_t)(tail[k] >> 8), addr->ip[2 * at + 1] = (uint8_t)tail[k];
    }
    addr->scope_id = scope;
    addr->is_ip6 = true;
    return true;
}

bool mg_aton(struct mg_str str, struct mg_addr* addr) {
    if(str.len == 9 && memcmp(str.buf, "localhost", 9) == 0) str = mg_str("127.0.0.1");
    if(str.len == 0) {
        memset(addr->ip, 0, sizeof(addr->ip)); // An empty host means every address
        addr->is_ip6 = false;
        return true;
    }
    return aton4(str, addr) || aton6(str, addr);
}

// ---------------------------------------------------------------------------
// Encodings

int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded) {
    size_t out = 0;
    if(dst_len == 0) return -1;
    for(size_t i = 0; i < src_len; i++) {
        if(out + 1 >= dst_len) return -1; // Room for the terminator too
        char c = src[i];
        if(c == '%') {
            if(i + 2 >= src_len) return -1;
            int hi = digit_value(src[i + 1]), lo = digit_value(src[i + 2]);
            if(hi > 15 || lo > 15) return -1;
            c = (char)(hi * 16 + lo);
            i += 2;
        } else if(c == '+' && is_form_url_encoded) {
            c = ' ';
        }
        dst[out++] = c;
    }
    dst[out] = '\0';
    return (int)out;
}

size_t mg_url_encode(const char* s, size_t sl, char* buf, size_t len) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for(size_t i = 0; i < sl; i++) {
        unsigned char c = (unsigned char)s[i];
        bool plain = isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        if(n + (plain ? 1 : 3) >= len) return 0; // Keep room for the terminator
        if(plain) {
            buf[n++] = (char)c;
        } else {
            buf[n++] = '%', buf[n++] = hex[c >> 4], buf[n++] = hex[c & 15];
        }
    }
    if(len > 0) buf[n] = '\0';
    return n;
}

static const char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t mg_base64_encode(const unsigned char* p, size_t n, char* to, size_t dl) {
    size_t need = (n + 2) / 3 * 4;
    if(dl < need + 1) return 0;
    size_t o = 0;
    for(size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16;
        if(i + 1 < n) v |= (uint32_t)p[i + 1] << 8;
        if(i + 2 < n) v |= p[i + 2];
        to[o++] = b64_alphabet[(v >> 18) & 63];
        to[o++] = b64_alphabet[(v >> 12) & 63];
        to[o++] = i + 1 < n ? b64_alphabet[(v >> 6) & 63] : '=';
        to[o++] = i + 2 < n ? b64_alphabet[v & 63] : '=';
    }
    to[o] = '\0';
    return o;
}

static int b64_value(char c) {
    const char* at = c == '\0' ? NULL : strchr(b64_alphabet, c);
    return at ? (int)(at - b64_alphabet) : -1;
}

size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t dl) {
    size_t o = 0;
    if(dl == 0) return 0;
    dst[0] = '\0';
    if(n % 4 != 0 || dl < n / 4 * 3 + 1) return 0;
    for(size_t i = 0; i < n; i += 4) {
        int pad = (src[i + 3] == '=') + (src[i + 2] == '=' && src[i + 3] == '=');
        if(pad > 0 && i + 4 != n) goto fail;
        int v[4];
        for(int k = 0; k < 4; k++) {
            v[k] = k >= 4 - pad ? 0 : b64_value(src[i + k]);
            if(v[k] < 0) goto fail;
        }
        uint32_t w = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        dst[o++] = (char)(w >> 16);
        if(pad < 2) dst[o++] = (char)(w >> 8);
        if(pad < 1) dst[o++] = (char)w;
    }
    dst[o] = '\0';
    return o;
fail:
    dst[0] = '\0';
    return 0;
}

uint32_t mg_crc32(uint32_t crc, const char* buf, size_t len) {
    crc = ~crc;
    for(size_t i = 0; i < len; i++) {
        crc ^= (uint8_t)buf[i];
        for(int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ---------------------------------------------------------------------------
// SHA-1 (for the WebSocket handshake)

static uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

static void sha1_block(uint32_t state[5], const unsigned char block[64]) {
    uint32_t w[80];
    for(int i = 0; i < 16; i++) {
        w[i] = ((uint32_t)block[i * 4] << 24) | ((uint32_t)block[i * 4 + 1] << 16) | ((uint32_t)block[i * 4 + 2] << 8) |
               (uint32_t)block[i * 4 + 3];
    }
    for(int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for(int i = 0; i < 80; i++) {
        uint32_t f, k;
        if(i < 20) {
            f = (b & c) | (~b & d), k = 0x5A827999;
        } else if(i < 40) {
            f = b ^ c ^ d, k = 0x6ED9EBA1;
        } else if(i < 60) {
            f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d, k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
}

void mg_sha1_init(mg_sha1_ctx* ctx) {
    static const uint32_t init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    memcpy(ctx->state, init, sizeof(init));
    ctx->count[0] = ctx->count[1] = 0;
}

void mg_sha1_update(mg_sha1_ctx* ctx, const unsigned char* data, size_t len) {
    // count: the byte total, low and high word
    size_t used = ctx->count[0] & 63;
    uint64_t total = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + len;
    ctx->count[0] = (uint32_t)total, ctx->count[1] = (uint32_t)(total >> 32);
    while(len > 0) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(ctx->buffer + used, data, take);
        used += take, data += take, len -= take;
        if(used == 64) {
            sha1_block(ctx->state, ctx->buffer);
            used = 0;
        }
    }
}

void mg_sha1_final(unsigned char digest[20], mg_sha1_ctx* ctx) {
    uint64_t bits = (((uint64_t)ctx->count[1] << 32) | ctx->count[0]) * 8;
    unsigned char pad = 0x80, zero = 0, len[8];
    for(int i = 0; i < 8; i++)
        len[i] = (unsigned char)(bits >> (56 - 8 * i));
    mg_sha1_update(ctx, &pad, 1);
    while((ctx->count[0] & 63) != 56)
        mg_sha1_update(ctx, &zero, 1);
    mg_sha1_update(ctx, len, 8);
    for(int i = 0; i < 20; i++)
        digest[i] = (unsigned char)(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
    memset(ctx, 0, sizeof(*ctx));
}

char* mg_random_str(char* buf, size_t len) {
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if(len == 0) return buf;
    mg_random(buf, len);
    for(size_t i = 0; i + 1 < len; i++)
        buf[i] = alnum[(uint8_t)buf[i] % 62];
    buf[len - 1] = '\0';
    return buf;
}
