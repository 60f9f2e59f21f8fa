// JSON look-ups by path ("$.a.b[2]") over a validated document, and the
// typed getters on top.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mongoose.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t skip_space(struct mg_str s, size_t i) {
    while(i < s.len && is_space(s.buf[i]))
        i++;
    return i;
}

// Each scan returns the offset after the token, or a negative MG_JSON_* code.
long scan_value(struct mg_str s, size_t i, int depth);

// Walks from the opening quote to the first unescaped closing one and returns the offset just past
// it. It only checks escapes; decoding them is left to mg_json_unescape.
long scan_string(struct mg_str s, size_t i) {
    if(i >= s.len || s.buf[i] != '"') return MG_JSON_INVALID;
    for(i++; i < s.len; i++) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would fail the control character test below.
        unsigned char c = (unsigned char)s.buf[i];
        if(c == '"') return (long)i + 1;
        if(c < 0x20) return MG_JSON_INVALID;
        if(c == '\\') {
            // Stepping onto the escaped character here keeps an escaped quote from ending the
            // string.
            if(++i >= s.len) return MG_JSON_INVALID;
            char e = s.buf[i];
            if(e == 'u') {
                for(int k = 1; k <= 4; k++) {
                    // strchr also matches the terminator of its set, so a zero byte in the input
                    // needs its own test.
                    if(i + (size_t)k >= s.len || !strchr("0123456789abcdefABCDEF", s.buf[i + (size_t)k]) ||
                       s.buf[i + (size_t)k] == '\0')
                        return MG_JSON_INVALID;
                }
                // Lands on the last hex digit; the loop's own increment moves past it.
                i += 4;
            } else if(!strchr("\"\\/bfnrt", e) || e == '\0') {
                return MG_JSON_INVALID;
            }
        }
    }
    return MG_JSON_INVALID;
}

// Consumes the longest numeric prefix and leaves what follows to the caller: "12x" yields the
// offset of the x, which then fails as a missing comma, bracket or end of input.
long scan_number(struct mg_str s, size_t i) {
    size_t start = i;
    if(i < s.len && s.buf[i] == '-') i++;
    size_t digits = i;
    while(i < s.len && s.buf[i] >= '0' && s.buf[i] <= '9')
        i++;
    if(i == digits) return MG_JSON_INVALID;
    if(i < s.len && s.buf[i] == '.') {
        size_t f = ++i;
        while(i < s.len && s.buf[i] >= '0' && s.buf[i] <= '9')
            i++;
        if(i == f) return MG_JSON_INVALID;
    }
    if(i < s.len && (s.buf[i] == 'e' || s.buf[i] == 'E')) {
        i++;
        if(i < s.len && (s.buf[i] == '+' || s.buf[i] == '-')) i++;
        size_t e = i;
        while(i < s.len && s.buf[i] >= '0' && s.buf[i] <= '9')
            i++;
        if(i == e) return MG_JSON_INVALID;
    }
    return i > start ? (long)i : (long)MG_JSON_INVALID;
}

long scan_literal(struct mg_str s, size_t i, const char* word) {
    size_t n = strlen(word);
    // Callers pass i below s.len, so the subtraction cannot wrap. The length test comes first to
    // keep memcmp inside the buffer.
    if(s.len - i < n || memcmp(s.buf + i, word, n) != 0) return MG_JSON_INVALID;
    return (long)(i + n);
}

// Handles objects and arrays in one loop, recursing through scan_value for each child. The
// outermost container has depth 0, so the limit bounds the recursion and with it the stack used by
// hostile nesting.
long scan_container(struct mg_str s, size_t i, int depth) {
    if(depth >= MG_JSON_MAX_DEPTH) return MG_JSON_TOO_DEEP;
    bool object = s.buf[i] == '{';
    char close = object ? '}' : ']';
    i = skip_space(s, i + 1);
    // The empty container is accepted only here. After a comma the loop demands another member, so
    // "[1,]" is rejected.
    if(i < s.len && s.buf[i] == close) return (long)i + 1;
    for(;;) {
        long r;
        if(object) {
            r = scan_string(s, i);
            if(r < 0) return r;
            i = skip_space(s, (size_t)r);
            if(i >= s.len || s.buf[i] != ':') return MG_JSON_INVALID;
            i = skip_space(s, i + 1);
        }
        r = scan_value(s, i, depth + 1);
        if(r < 0) return r;
        i = skip_space(s, (size_t)r);
        if(i >= s.len) return MG_JSON_INVALID;
        if(s.buf[i] == close) return (long)i + 1;
        if(s.buf[i] != ',') return MG_JSON_INVALID;
        i = skip_space(s, i + 1);
    }
}

long scan_value(struct mg_str s, size_t i, int depth) {
    if(i >= s.len) return MG_JSON_INVALID;
    switch(s.buf[i]) {
    case '{':
    case '[':
        return scan_container(s, i, depth);
    case '"':
        return scan_string(s, i);
    case 't':
        return scan_literal(s, i, "true");
    case 'f':
        return scan_literal(s, i, "false");
    case 'n':
        return scan_literal(s, i, "null");
    // Any other character ends up here too, and is rejected by scan_number for lack of a digit.
    default:
        return scan_number(s, i);
    }
}

// Finds the member `key` (raw bytes, as in the path) of the object at i.
long find_member(struct mg_str s, size_t i, struct mg_str key) {
    if(s.buf[i] != '{') return MG_JSON_NOT_FOUND;
    i = skip_space(s, i + 1);
    while(i < s.len && s.buf[i] != '}') {
        long k = scan_string(s, i);
        struct mg_str name = mg_str_n(s.buf + i + 1, (size_t)k - i - 2);
        // The inner skip reaches the colon, the + 1 steps over it and the outer skip finds the
        // value.
        i = skip_space(s, skip_space(s, (size_t)k) + 1);
        if(mg_strcmp(name, key) == 0) return (long)i;
        i = skip_space(s, (size_t)scan_value(s, i, 0));
        if(s.buf[i] == ',') i = skip_space(s, i + 1);
    }
    return MG_JSON_NOT_FOUND;
}

// Elements have no index of their own, so this scans past each earlier one; like find_member it
// relies on validated text.
long find_element(struct mg_str s, size_t i, size_t index) {
    if(s.buf[i] != '[') return MG_JSON_NOT_FOUND;
    i = skip_space(s, i + 1);
    for(size_t n = 0; i < s.len && s.buf[i] != ']'; n++) {
        if(n == index) return (long)i;
        i = skip_space(s, (size_t)scan_value(s, i, 0));
        if(s.buf[i] == ',') i = skip_space(s, i + 1);
    }
    return MG_JSON_NOT_FOUND;
}

} // namespace

// Returns the offset of the value the path names, or a negative code. In {"a":[10,20]} the path
// "$.a[1]" moves from offset 0 to the array at 5, then to 20 at offset 9 with a token length of 2.
// The plain path "$" gives the whole document.
int mg_json_get(struct mg_str json, const char* path, int* toklen) {
    if(toklen) *toklen = 0;
    if(json.buf == NULL || path == NULL || path[0] != '$') return MG_JSON_INVALID;
    size_t start = skip_space(json, 0);
    // The whole document is validated before any step of the path, which is what lets the finders
    // and the last scan skip error checks.
    long end = scan_value(json, start, 0);
    if(end < 0) return (int)end;
    if(skip_space(json, (size_t)end) != json.len) return MG_JSON_INVALID; // Trailing bytes
    size_t at = start;
    const char* p = path + 1;
    while(*p != '\0') {
        long next;
        if(*p == '.') {
            const char* e = p + 1;
            // A key runs up to the next dot or bracket, so members whose names contain either
            // cannot be reached by a path.
            while(*e != '\0' && *e != '.' && *e != '[')
                e++;
            next = find_member(json, at, mg_str_n(p + 1, (size_t)(e - p - 1)));
            p = e;
        } else if(*p == '[') {
            char* e = NULL;
            unsigned long index = strtoul(p + 1, &e, 10);
            if(e == p + 1 || *e != ']') return MG_JSON_INVALID;
            next = find_element(json, at, index);
            p = e + 1;
        } else {
            return MG_JSON_INVALID;
        }
        if(next < 0) return (int)next;
        at = (size_t)next;
    }
    long tok_end = scan_value(json, at, 0);
    if(toklen) *toklen = (int)(tok_end - (long)at);
    return (int)at;
}

// The result points into json.buf and lives only as long as that buffer. String tokens keep their
// quotes; a null buf means not found or invalid.
struct mg_str mg_json_get_tok(struct mg_str json, const char* path) {
    int len = 0, ofs = mg_json_get(json, path, &len);
    return ofs < 0 ? mg_str_n(NULL, 0) : mg_str_n(json.buf + ofs, (size_t)len);
}

bool mg_json_get_num(struct mg_str json, const char* path, double* v) {
    struct mg_str tok = mg_json_get_tok(json, path);
    // The first character is enough to tell the type, since the token has already been validated.
    // Strings holding digits are refused, as they start with a quote.
    if(tok.buf == NULL || !(tok.buf[0] == '-' || (tok.buf[0] >= '0' && tok.buf[0] <= '9'))) return false;
    // strtod needs a terminated string, which a slice of the document is not.
    std::string copy(tok.buf, tok.len);
    if(v) *v = strtod(copy.c_str(), NULL);
    return true;
}

bool mg_json_get_bool(struct mg_str json, const char* path, bool* v) {
    struct mg_str tok = mg_json_get_tok(json, path);
    if(tok.buf == NULL) return false;
    if(mg_strcmp(tok, mg_str("true")) == 0) {
        if(v) *v = true;
        return true;
    }
    if(mg_strcmp(tok, mg_str("false")) == 0) {
        if(v) *v = false;
        return true;
    }
    return false;
}

// Goes through double, so fractions are cut toward zero (2.9 gives 2) and integers beyond 2^53 may
// lose precision.
long mg_json_get_long(struct mg_str json, const char* path, long dflt) {
    double d = 0;
    return mg_json_get_num(json, path, &d) ? (long)d : dflt;
}

static bool is_hex4(const char* p) {
    for(int i = 0; i < 4; i++) {
        char c = p[i];
        if(!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Callers must check the digits with is_hex4 first; "00e9" gives 233.
static int hex4(const char* p) {
    int v = 0;
    for(int i = 0; i < 4; i++) {
        char c = p[i];
        v = v * 16 + (c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10);
    }
    return v;
}

// Writes one to four bytes and returns how many, so out needs room for four. For example 0xE9
// becomes C3 A9 and 0x20AC becomes E2 82 AC.
static size_t put_utf8(char* out, unsigned long cp) {
    if(cp < 0x80) return out[0] = (char)cp, 1;
    if(cp < 0x800) return out[0] = (char)(0xC0 | (cp >> 6)), out[1] = (char)(0x80 | (cp & 0x3F)), 2;
    if(cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12)), out[1] = (char)(0x80 | ((cp >> 6) & 0x3F)),
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18)), out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F)), out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes the inside of a string, without its quotes, into to and terminates it. On false, to may
// hold a partial, unterminated result.
bool mg_json_unescape(struct mg_str s, char* to, size_t n) {
    size_t o = 0;
    for(size_t i = 0; i < s.len; i++) {
        char tmp[4];
        size_t k = 1;
        if(s.buf[i] != '\\') {
            tmp[0] = s.buf[i];
        } else {
            if(++i >= s.len) return false;
            switch(s.buf[i]) {
            case 'b':
                tmp[0] = '\b';
                break;
            case 'f':
                tmp[0] = '\f';
                break;
            case 'n':
                tmp[0] = '\n';
                break;
            case 'r':
                tmp[0] = '\r';
                break;
            case 't':
                tmp[0] = '\t';
                break;
            case '"':
            case '\\':
            case '/':
                tmp[0] = s.buf[i];
                break;
            case 'u': {
                if(i + 4 >= s.len || !is_hex4(s.buf + i + 1)) return false;
                unsigned long cp = (unsigned long)hex4(s.buf + i + 1);
                i += 4;
                if(cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.len && s.buf[i + 1] == '\\' && s.buf[i + 2] == 'u' &&
                   is_hex4(s.buf + i + 3)) {
                    unsigned long lo = (unsigned long)hex4(s.buf + i + 3);
                    if(lo >= 0xDC00 && lo < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 6;
                    }
                }
                k = put_utf8(tmp, cp);
                break;
            }
            default:
                return false;
            }
        }
        if(o + k >= n) return false; // Keep room for the terminator
        memcpy(to + o, tmp, k);
        o += k;
    }
    // Reached with n of zero only for empty input, where the loop never ran its own room check.
    if(n == 0) return false;
    to[o] = '\0';
    return true;
}

// Returns a heap copy that the caller must free, or NULL if the value is absent, not a string or
// cannot be decoded.
char* mg_json_get_str(struct mg_str json, const char* path) {
    struct mg_str tok = mg_json_get_tok(json, path);
    if(tok.buf == NULL || tok.buf[0] != '"' || tok.len < 2) return NULL;
    char* out = (char*)calloc(1, tok.len * 2 + 1); // \uXXXX never grows past 2x
    if(out != NULL && !mg_json_unescape(mg_str_n(tok.buf + 1, tok.len - 2), out, tok.len * 2 + 1)) {
        free(out);
        out = NULL;
    }
    return out;
}

char* mg_json_get_hex(struct mg_str json, const char* path, int* len) {
    char* s = mg_json_get_str(json, path);
    if(s == NULL) return NULL;
    size_t n = strlen(s);
    if(n % 2 != 0) {
        free(s);
        return NULL;
    }
    for(size_t i = 0; i < n; i += 2) {
        uint8_t v = 0;
        if(!mg_str_to_num(mg_str_n(s + i, 2), 16, &v, 1)) {
            free(s);
            return NULL;
        }
        // Decoding in place works because the write position i / 2 never passes the pair just
        // read: "0aff" becomes the bytes 0a ff with a length of 2.
        s[i / 2] = (char)v;
    }
    s[n / 2] = '\0';
    if(len) *len = (int)(n / 2);
    return s;
}

char* mg_json_get_b64(struct mg_str json, const char* path, int* len) {
    char* s = mg_json_get_str(json, path);
    if(s == NULL) return NULL;
    size_t n = strlen(s);
    char* out = (char*)calloc(1, n / 4 * 3 + 2);
    size_t got = out == NULL ? 0 : mg_base64_decode(s, n, out, n / 4 * 3 + 2);
    free(s);
    // A count of zero is a failure only for non-empty text; an empty string yields an empty buffer
    // and length 0.
    if(out != NULL && got == 0 && n != 0) {
        free(out);
        return NULL;
    }
    if(len) *len = (int)got;
    return out;
}

// Iterates over an object or array: start with ofs 0, then pass back each result until 0 comes
// back. For {"a":1,"b":2} the calls return 6, 12 and 0. Keys keep their quotes, unlike the names
// find_member compares, and array elements get a null key. Each call validates obj again, so a
// full walk costs quadratic time.
size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val) {
    if(obj.len == 0 || (obj.buf[0] != '{' && obj.buf[0] != '[')) return 0;
    if(scan_value(obj, 0, 0) < 0) return 0;
    bool object = obj.buf[0] == '{';
    size_t i = skip_space(obj, ofs == 0 ? 1 : ofs);
    // The previous call ended right after a value, so a separating comma may come first.
    if(i < obj.len && obj.buf[i] == ',') i = skip_space(obj, i + 1);
    if(i >= obj.len || obj.buf[i] == '}' || obj.buf[i] == ']') return 0;
    if(object) {
        long k = scan_string(obj, i);
        if(key) *key = mg_str_n(obj.buf + i, (size_t)k - i);
        i = skip_space(obj, skip_space(obj, (size_t)k) + 1);
    } else if(key) {
        *key = mg_str_n(NULL, 0);
    }
    long end = scan_value(obj, i, 0);
    if(val) *val = mg_str_n(obj.buf + i, (size_t)end - i);
    return (size_t)end;
}
