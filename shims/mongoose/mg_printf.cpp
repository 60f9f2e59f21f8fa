// The printf family: C formats plus %M / %m printers, into any char sink.
#include "mongoose.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Formats text one character at a time into a callback, so the same engine fills fixed buffers,
// growing buffers and stdout. mg_vxprintf parses each conversion into flags, width and precision,
// and the emit functions build the digits and pad them. The argument list travels by pointer
// because %M and %m call a printer that takes its own arguments from it, after which parsing goes
// on behind them. Each layer returns the number of characters produced, and the callers rely on
// that count being exact.
struct Conversion {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    // -1 means no precision was given, which differs from an explicit 0: "%.0s" prints nothing,
    // "%s" the whole string.
    int width = 0, precision = -1;
    int length = 0; // 'h' -1, 'hh' -2, 'l' 1, 'll' 2, 'z' 3
};

// Sends characters to the sink and counts them in n, whether or not the sink has room to keep
// them.
struct Out {
    mg_pfn_t fn;
    void* arg;
    size_t n = 0;
    void put(char c) {
        fn(c, arg), n++;
    }
    void pad(char c, int count) {
        for(int i = 0; i < count; i++)
            put(c);
    }
    void text(const char* s, size_t len) {
        for(size_t i = 0; i < len; i++)
            put(s[i]);
    }
};

// Spaces go before the prefix but zeros after it. For -42 with width 6 that gives "   -42" or,
// with the zero flag, "-00042". Left alignment wins over zeros, and text longer than the width is
// never cut.
void emit_padded(Out& out, const Conversion& conv_spec, const char* prefix, const char* body, size_t len) {
    size_t plen = strlen(prefix);
    int fill = conv_spec.width - (int)(plen + len);
    if(fill < 0) fill = 0;
    if(!conv_spec.left && !conv_spec.zero) out.pad(' ', fill);
    out.text(prefix, plen);
    if(!conv_spec.left && conv_spec.zero) out.pad('0', fill);
    out.text(body, len);
    if(conv_spec.left) out.pad(' ', fill);
}

// Takes one integer from the list and prints it. The type read must match the length modifier, or
// the arguments after it would be read from the wrong place.
void emit_integer(Out& out, Conversion conv_spec, char conv, va_list* ap) {
    bool is_signed = conv == 'd' || conv == 'i';
    uint64_t magnitude = 0;
    bool negative = false;
    if(is_signed) {
        int64_t v;
        switch(conv_spec.length) {
        case 1:
            v = va_arg(*ap, long);
            break;
        case 2:
            v = va_arg(*ap, long long);
            break;
        case 3:
            v = (int64_t)va_arg(*ap, size_t);
            break;
        default:
            v = va_arg(*ap, int);
            break;
        }
        // Short types arrive promoted to int, so they are narrowed again here: "%hhd" of 300
        // prints 44.
        if(conv_spec.length == -1) v = (short)v;
        if(conv_spec.length == -2) v = (signed char)v;
        negative = v < 0;
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // value does not fit the signed type.
        magnitude = negative ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    } else {
        switch(conv_spec.length) {
        case 1:
            magnitude = va_arg(*ap, unsigned long);
            break;
        case 2:
            magnitude = va_arg(*ap, unsigned long long);
            break;
        case 3:
            magnitude = va_arg(*ap, size_t);
            break;
        default:
            magnitude = va_arg(*ap, unsigned int);
            break;
        }
        if(conv_spec.length == -1) magnitude = (unsigned short)magnitude;
        if(conv_spec.length == -2) magnitude = (unsigned char)magnitude;
    }
    unsigned base = conv == 'x' || conv == 'X' || conv == 'p' ? 16 : conv == 'o' ? 8 : 10;
    const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zeros stop at 32 and a 64-bit number has at most 22 digits, in octal, so 64 bytes are
    // enough.
    char buf[64];
    size_t len = 0;
    char tmp[32];
    size_t t = 0;
    // Digits come out lowest first and are reversed below. The do loop makes zero print as "0".
    do {
        tmp[t++] = digits[magnitude % base];
        magnitude /= base;
    } while(magnitude != 0);
    // As in C, a zero with precision 0 prints no digits at all.
    if(conv_spec.precision == 0 && t == 1 && tmp[0] == '0') t = 0;
    // Precision is a minimum digit count: "%.5d" of 42 has two digits, so three zeros go in front,
    // giving 00042.
    for(int i = (int)t; i < conv_spec.precision && len < sizeof(buf) - sizeof(tmp); i++)
        buf[len++] = '0';
    while(t > 0)
        buf[len++] = tmp[--t];
    const char* prefix = negative          ? "-"
                         : conv_spec.plus  ? (is_signed ? "+" : "")
                         : conv_spec.space ? (is_signed ? " " : "")
                                           : "";
    if(conv == 'p' || (conv_spec.alt && base == 16)) prefix = conv == 'X' ? "0X" : "0x";
    // As in C, a precision switches off zero padding to the width.
    if(conv_spec.precision >= 0) conv_spec.zero = false;
    emit_padded(out, conv_spec, prefix, buf, len);
}

// Leaves the digits to snprintf but does the width itself. The rebuilt format has the flags and
// precision only, so padding follows the same path as for integers.
void emit_double(Out& out, const Conversion& conv_spec, char conv, va_list* ap) {
    double v = va_arg(*ap, double);
    char fmt[16], buf[400];
    int k = 0;
    fmt[k++] = '%';
    if(conv_spec.plus) fmt[k++] = '+';
    if(conv_spec.space) fmt[k++] = ' ';
    if(conv_spec.alt) fmt[k++] = '#';
    fmt[k++] = '.', fmt[k++] = '*';
    fmt[k++] = conv, fmt[k] = '\0';
    // Six is the C default. The cap of 60 keeps the largest double in "%f" within buf: 309 digits,
    // a point, 60 decimals and a sign make 371 characters.
    int precision = conv_spec.precision < 0 ? 6 : conv_spec.precision > 60 ? 60 : conv_spec.precision;
    int len = snprintf(buf, sizeof(buf), fmt, precision, v);
    if(len < 0) len = 0;
    if((size_t)len >= sizeof(buf)) len = (int)sizeof(buf) - 1;
    Conversion s = conv_spec;
    // The sign is split off so the zeros land behind it: -3.14159 with "%08.2f" becomes
    // "-0003.14".
    if(s.zero && (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) {
        char sign[2] = {buf[0], '\0'};
        emit_padded(out, s, sign, buf + 1, (size_t)len - 1);
    } else {
        emit_padded(out, s, "", buf, (size_t)len);
    }
}

} // namespace

// Parses in the fixed order of C: flags, width, precision, length, conversion. Arguments are taken
// in that order too, so "%*.*f" reads the width, the precision and then the value. Returns the
// number of characters produced.
size_t mg_vxprintf(void (*fn)(char, void*), void* arg, const char* fmt, va_list* ap) {
    Out out{fn, arg};
    for(const char* p = fmt; *p != '\0'; p++) {
        if(*p != '%') {
            out.put(*p);
            continue;
        }
        p++;
        Conversion conv_spec;
        for(;; p++) {
            if(*p == '-')
                conv_spec.left = true;
            else if(*p == '0')
                conv_spec.zero = true;
            else if(*p == '+')
                conv_spec.plus = true;
            else if(*p == ' ')
                conv_spec.space = true;
            else if(*p == '#')
                conv_spec.alt = true;
            else
                break;
        }
        if(*p == '*') {
            conv_spec.width = va_arg(*ap, int);
            // As in C, a negative width from the arguments means left alignment with the positive
            // width.
            if(conv_spec.width < 0) conv_spec.left = true, conv_spec.width = -conv_spec.width;
            p++;
        } else {
            while(*p >= '0' && *p <= '9')
                conv_spec.width = conv_spec.width * 10 + (*p++ - '0');
        }
        if(*p == '.') {
            p++;
            conv_spec.precision = 0;
            if(*p == '*') {
                // A negative value here acts as if no precision had been given, because the emit
                // functions test for that.
                conv_spec.precision = va_arg(*ap, int);
                p++;
            } else {
                while(*p >= '0' && *p <= '9')
                    conv_spec.precision = conv_spec.precision * 10 + (*p++ - '0');
            }
        }
        if(*p == 'h') {
            conv_spec.length = -1, p++;
            if(*p == 'h') conv_spec.length = -2, p++;
        } else if(*p == 'l') {
            conv_spec.length = 1, p++;
            if(*p == 'l') conv_spec.length = 2, p++;
        } else if(*p == 'z' || *p == 'j' || *p == 't') {
            // j is read as long long, and t shares the size_t case with z.
            conv_spec.length = *p == 'j' ? 2 : 3, p++;
        }
        char conv = *p;
        switch(conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            emit_integer(out, conv_spec, conv, ap);
            break;
        case 'p': {
            Conversion s = conv_spec;
            s.length = 3;
            size_t v = (size_t)va_arg(*ap, void*);
            char buf[32];
            int len = snprintf(buf, sizeof(buf), "%zx", v);
            emit_padded(out, s, "0x", buf, (size_t)len);
            break;
        }
        case 'g':
        case 'f':
        case 'e':
        case 'G':
        case 'F':
        case 'E':
            emit_double(out, conv_spec, conv, ap);
            break;
        case 'c': {
            char c = (char)va_arg(*ap, int);
            emit_padded(out, conv_spec, "", &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(*ap, const char*);
            if(s == NULL) s = "(null)";
            // With a precision, no more than that many bytes are examined, so "%.*s" works on text
            // without a terminator.
            size_t len = conv_spec.precision >= 0 ? strnlen(s, (size_t)conv_spec.precision) : strlen(s);
            Conversion sp = conv_spec;
            sp.zero = false;
            emit_padded(out, sp, "", s, len);
            break;
        }
        case 'M':
        case 'm': {
            mg_pm_t printer = va_arg(*ap, mg_pm_t);
            if(conv == 'm') out.put('"');
            // The printer writes to the sink directly and bypasses out.put, so its count has to be
            // added by hand. Width and precision are not applied to its output.
            out.n += printer(fn, arg, ap);
            if(conv == 'm') out.put('"');
            break;
        }
        case '%':
            out.put('%');
            break;
        case '\0':
            // The format ended inside a conversion. Returning here keeps the loop from stepping
            // past the terminator.
            return out.n;
        default: // Unknown conversion: show it as written
            out.put('%');
            out.put(conv);
            break;
        }
    }
    return out.n;
}

size_t mg_xprintf(void (*fn)(char, void*), void* arg, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vxprintf(fn, arg, fmt, &ap);
    va_end(ap);
    return n;
}

namespace {
// len counts all characters offered, also those that did not fit in size.
struct Fixed {
    char* buf;
    size_t size, len;
};
void put_fixed(char c, void* arg) {
    Fixed* f = (Fixed*)arg;
    // The "+ 1" reserves the last byte for the terminator; with size 0 nothing is written.
    if(f->len + 1 < f->size) f->buf[f->len] = c;
    f->len++;
}
} // namespace

// Returns the full length as snprintf does, so a result of len or more means the text was cut.
// With len 5 and "hello!" it returns 6 and buf holds "hell".
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap) {
    Fixed f{buf, len, 0};
    size_t n = mg_vxprintf(put_fixed, &f, fmt, ap);
    // The terminator goes where the returned count says, so a %M printer that reports a wrong
    // count would misplace it.
    if(len > 0) buf[n < len ? n : len - 1] = '\0';
    return n;
}

size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vsnprintf(buf, len, fmt, &ap);
    va_end(ap);
    return n;
}

// Returns a new string that the caller must free, or NULL when memory ran out.
char* mg_vmprintf(const char* fmt, va_list* ap) {
    struct mg_iobuf io = {NULL, 0, 0, 256};
    mg_vxprintf(mg_pfn_iobuf, &io, fmt, ap);
    // Added through the same sink so that it counts in io.len; the check below then finds it as
    // the last byte.
    mg_pfn_iobuf('\0', &io);
    if(io.buf == NULL || io.len == 0 || io.buf[io.len - 1] != '\0') {
        mg_iobuf_free(&io); // Out of memory part way
        return NULL;
    }
    return (char*)io.buf;
}

char* mg_mprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* s = mg_vmprintf(fmt, &ap);
    va_end(ap);
    return s;
}

// Appends a character and a zero behind it that len does not count, so the buffer can be read as a
// C string. If growing fails, the last free byte is still used, without the zero; after that
// characters are dropped silently.
void mg_pfn_iobuf(char ch, void* param) {
    struct mg_iobuf* io = (struct mg_iobuf*)param;
    if(io->len + 2 > io->size) mg_iobuf_resize(io, io->len + 2);
    if(io->len + 2 <= io->size) {
        io->buf[io->len++] = (unsigned char)ch;
        io->buf[io->len] = 0;
    } else if(io->len < io->size) {
        io->buf[io->len++] = (unsigned char)ch; // Last byte
    }
}

void mg_pfn_stdout(char c, void* param) {
    (void)param;
    putchar(c);
}

// ---------------------------------------------------------------------------
// Printers for %M

size_t mg_print_esc(void (*out)(char, void*), void* arg, va_list* ap) {
    size_t len = (size_t)va_arg(*ap, int);
    const char* s = va_arg(*ap, const char*);
    // Length 0 means "measure it", so the string must then be terminated; NULL prints nothing.
    if(len == 0) len = s == NULL ? 0 : strlen(s);
    size_t n = 0;
    for(size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        const char* esc = c == '"'    ? "\\\""
                          : c == '\\' ? "\\\\"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                                      : NULL;
        if(esc != NULL) {
            out(esc[0], arg), out(esc[1], arg), n += 2;
        } else if(c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            for(char ch : u)
                out(ch, arg);
            n += 6;
        } else {
            out((char)c, arg), n++;
        }
    }
    return n;
}

// Takes an int length and a byte pointer. Each group of three bytes gives four characters, with =
// filling a short last group: the single byte 0x41 gives QQ==, and five bytes give eight
// characters.
size_t mg_print_base64(void (*out)(char, void*), void* arg, va_list* ap) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t len = (size_t)va_arg(*ap, int);
    const uint8_t* p = va_arg(*ap, const uint8_t*);
    size_t n = 0;
    for(size_t i = 0; i < len; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16;
        if(i + 1 < len) v |= (uint32_t)p[i + 1] << 8;
        if(i + 2 < len) v |= p[i + 2];
        out(alphabet[(v >> 18) & 63], arg);
        out(alphabet[(v >> 12) & 63], arg);
        out(i + 1 < len ? alphabet[(v >> 6) & 63] : '=', arg);
        out(i + 2 < len ? alphabet[v & 63] : '=', arg);
        n += 4;
    }
    return n;
}

// Takes an int length and a byte pointer, and prints two digits per byte, so 0x0a gives 0a.
size_t mg_print_hex(void (*out)(char, void*), void* arg, va_list* ap) {
    static const char hex[] = "0123456789abcdef";
    size_t len = (size_t)va_arg(*ap, int);
    const uint8_t* p = va_arg(*ap, const uint8_t*);
    for(size_t i = 0; i < len; i++)
        out(hex[p[i] >> 4], arg), out(hex[p[i] & 15], arg);
    return 2 * len;
}

static size_t print_ip4(void (*out)(char, void*), void* arg, const uint8_t* p) {
    return mg_xprintf(out, arg, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
}

// Prints all eight groups without shortening runs of zeros: the loopback address comes out as
// 0:0:0:0:0:0:0:1.
static size_t print_ip6(void (*out)(char, void*), void* arg, const uint8_t* p) {
    size_t n = 0;
    for(int i = 0; i < 8; i++) {
        n += mg_xprintf(out, arg, i == 0 ? "%x" : ":%x", (unsigned)(p[2 * i] << 8 | p[2 * i + 1]));
    }
    return n;
}

size_t mg_print_ip4(void (*out)(char, void*), void* arg, va_list* ap) {
    return print_ip4(out, arg, va_arg(*ap, const uint8_t*));
}

// IPv6 gets brackets so that a port can follow without being taken for another group; the 2 in the
// count stands for them.
size_t mg_print_ip(void (*out)(char, void*), void* arg, va_list* ap) {
    const struct mg_addr* addr = va_arg(*ap, const struct mg_addr*);
    if(addr->is_ip6) {
        size_t n = 0;
        out('[', arg);
        n = 2 + print_ip6(out, arg, addr->ip);
        out(']', arg);
        return n;
    }
    return print_ip4(out, arg, addr->ip);
}

size_t mg_print_ip_port(void (*out)(char, void*), void* arg, va_list* ap) {
    const struct mg_addr* addr = va_arg(*ap, const struct mg_addr*);
    // The nested %M takes addr from this call's own arguments. The port is stored in network order
    // and has to be swapped for printing.
    return mg_xprintf(out, arg, "%M:%hu", mg_print_ip, addr, mg_ntohs(addr->port));
}

size_t mg_print_mac(void (*out)(char, void*), void* arg, va_list* ap) {
    const uint8_t* p = va_arg(*ap, const uint8_t*);
    return mg_xprintf(out, arg, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
}

// Logs 16 bytes per row: offset, hex, then the printable characters. For 20 bytes the second row
// starts with 0010 and holds four bytes.
void mg_hexdump(const void* buf, size_t len) {
    const uint8_t* p = (const uint8_t*)buf;
    char line[100];
    for(size_t off = 0; off < len; off += 16) {
        size_t n = mg_snprintf(line, sizeof(line), "%04zx ", off);
        for(size_t i = 0; i < 16; i++) {
            n += i + off < len ? mg_snprintf(line + n, sizeof(line) - n, " %02x", p[off + i])
                               : mg_snprintf(line + n, sizeof(line) - n, "   ");
        }
        n += mg_snprintf(line + n, sizeof(line) - n, "  ");
        for(size_t i = 0; i < 16 && i + off < len; i++) {
            uint8_t c = p[off + i];
            // Written without a bounds check because a row always fits: with a four-digit offset
            // it takes 5 + 48 + 2 + 16 = 71 of the 100 bytes, and a 16-digit offset adds only 12.
            line[n++] = c >= 0x20 && c < 0x7f ? (char)c : '.';
        }
        line[n] = '\0';
        MG_INFO(("%s", line));
    }
}
