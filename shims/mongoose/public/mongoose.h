// Our own stand-in for the Mongoose 7.21 web framework: the part of its
// interface this firmware calls, with the same names, types and behaviour,
// written here from that interface. Managers are polled by the thread that
// owns them; sockets are lwIP's (mongoose_io_lwip.cpp) on the device build
// and the host's (mongoose_io_host.cpp) in the shim's own tests.
//
// The port (clock, random source, log output, file table, DNS server) is
// supplied by the firmware: mg_millis, mg_unix_millis, mg_random,
// mg_log_prefix and mg_log are declared here and defined there.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Strings

struct mg_str {
    char* buf; // A view: no terminating NUL is promised
    size_t len;
};

#define MG_C_STR(a)                                                                                                    \
    { (char*)(a), sizeof(a) - 1 }

struct mg_str mg_str_s(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
// mg_str("text"): a view of a C string (NULL gives an empty view).
static inline struct mg_str mg_str(const char* s) {
    return mg_str_s(s);
}
int mg_casecmp(const char* s1, const char* s2);
int mg_strcmp(const struct mg_str str1, const struct mg_str str2);
int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2);
struct mg_str mg_strdup(const struct mg_str s); // Heap copy, NUL-terminated
// Glob match: '?' one character, '*' any run but '/', '#' any run.
// caps, when not NULL, receives the text matched by each wildcard and ends
// with an empty entry.
bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps);
// Splits s at the first delim: a before it, b after it (either may be NULL).
bool mg_span(struct mg_str s, struct mg_str* a, struct mg_str* b, char delim);
// Parses an unsigned or signed integer of val_len bytes (1, 2, 4 or 8);
// base 0 detects 0x / 0b prefixes.
bool mg_str_to_num(struct mg_str s, int base, void* val, size_t val_len);
// False for paths with a ".." component.
bool mg_path_is_sane(const struct mg_str path);

// ---------------------------------------------------------------------------
// Buffers

struct mg_iobuf {
    unsigned char* buf;
    size_t size;  // Allocated
    size_t len;   // In use
    size_t align; // Sizes are multiples of this
};

int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align);
int mg_iobuf_resize(struct mg_iobuf* io, size_t size);
void mg_iobuf_free(struct mg_iobuf* io);
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len);
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len);

// ---------------------------------------------------------------------------
// Formatted output

typedef void (*mg_pfn_t)(char, void*);                // Output one char
typedef size_t (*mg_pm_t)(mg_pfn_t, void*, va_list*); // %M printer

// Formats as printf does (d i u x X c s p g f e, l ll z h hh, width,
// precision, '*', '-', '0', '+', ' ', '#') plus:
//   %M  a printer mg_pm_t followed by its own arguments
//   %m  the same, wrapped in double quotes
size_t mg_vxprintf(void (*fn)(char, void*), void* arg, const char* fmt, va_list* ap);
size_t mg_xprintf(void (*fn)(char, void*), void* arg, const char* fmt, ...);
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap);
size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...);
char* mg_vmprintf(const char* fmt, va_list* ap); // Heap string
char* mg_mprintf(const char* fmt, ...);

void mg_pfn_iobuf(char ch, void* param); // param: struct mg_iobuf *
void mg_pfn_stdout(char c, void* param);

// Printers for %M / %m.
size_t mg_print_esc(void (*out)(char, void*), void* arg,
                    va_list* ap); // int len, const char *s (len 0: strlen); JSON escapes, no quotes
size_t mg_print_base64(void (*out)(char, void*), void* arg, va_list* ap);  // int len, const void *buf
size_t mg_print_hex(void (*out)(char, void*), void* arg, va_list* ap);     // int len, const void *buf
size_t mg_print_ip(void (*out)(char, void*), void* arg, va_list* ap);      // const struct mg_addr *
size_t mg_print_ip_port(void (*out)(char, void*), void* arg, va_list* ap); // const struct mg_addr *
size_t mg_print_ip4(void (*out)(char, void*), void* arg, va_list* ap);     // const uint8_t *
size_t mg_print_mac(void (*out)(char, void*), void* arg, va_list* ap);     // const uint8_t *

#define MG_ESC(str) mg_print_esc, 0, (str)
#define MG_IP(ip) mg_print_ip, (ip)
#define MG_IP_PORT(ip) mg_print_ip_port, (ip)
#define MG_MAC(mac) mg_print_mac, (mac)

// ---------------------------------------------------------------------------
// Logging (mg_log_prefix and mg_log come from the firmware's port)

enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };
extern int mg_log_level;
void mg_log_set(int log_level);
void mg_log_prefix(int ll, const char* file, int line, const char* fname);
void mg_log(const char* fmt, ...);
void mg_hexdump(const void* buf, size_t len);

#define MG_LOG(level, args)                                                                                            \
    do {                                                                                                               \
        if((level) <= mg_log_level) {                                                                                  \
            mg_log_prefix((level), __FILE__, __LINE__, __func__);                                                      \
            mg_log args;                                                                                               \
        }                                                                                                              \
    } while(0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

// ---------------------------------------------------------------------------
// Port: clock and random source (from the firmware)

uint64_t mg_millis(void);
uint64_t mg_unix_millis(void); // Wall clock for the replies' Date: Unix milliseconds
bool mg_random(void* buf, size_t len);
char* mg_random_str(char* buf, size_t len); // Alphanumeric, NUL-terminated

// ---------------------------------------------------------------------------
// Timers

struct mg_timer {
    unsigned long id;
    uint64_t period_ms;
    uint64_t expire; // Next deadline (mg_millis), 0 before the first poll
    unsigned flags;  // MG_TIMER_*
    void (*fn)(void*);
    void* arg;
    struct mg_timer* next;
};

#define MG_TIMER_ONCE 0       // One call, one period after the start
#define MG_TIMER_REPEAT 1     // A call every period
#define MG_TIMER_RUN_NOW 2    // And one at the first poll as well
#define MG_TIMER_CALLED 4     // Set by the poll after the first call
#define MG_TIMER_AUTODELETE 8 // A one-shot timer leaves the list after its call

void mg_timer_init(struct mg_timer** head, struct mg_timer* timer, uint64_t milliseconds, unsigned flags,
                   void (*fn)(void*), void* arg);
// Unlinks the timer; its memory stays where it was (see mg_timer_add).
void mg_timer_free(struct mg_timer** head, struct mg_timer* timer);
void mg_timer_poll(struct mg_timer** head, uint64_t new_ms);
// False on the first look (*expiration 0: starts the period) and until the
// deadline; then true, and the deadline moves one period on (from now when
// it is more than a period late, and restarts when the clock went back).
bool mg_timer_expired(uint64_t* expiration, uint64_t period, uint64_t now);

// ---------------------------------------------------------------------------
// File systems

enum { MG_FS_READ = 1, MG_FS_WRITE = 2, MG_FS_DIR = 4 };

struct mg_fs {
    int (*st)(const char* path, size_t* size, time_t* mtime); // MG_FS_* flags, 0 when absent
    void (*ls)(const char* path, void (*fn)(const char*, void*), void*);
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
};

struct mg_fd {
    void* fd;
    struct mg_fs* fs;
};

extern struct mg_fs mg_fs_posix; // The host's own files (tests)

struct mg_fd* mg_fs_open(struct mg_fs* fs, const char* path, int flags);
void mg_fs_close(struct mg_fd* fd);
struct mg_str mg_file_read(struct mg_fs* fs, const char* path); // Heap copy, buf NULL on failure
bool mg_file_write(struct mg_fs* fs, const char* path, const void* buf, size_t len);

// ---------------------------------------------------------------------------
// URLs, addresses, encodings

unsigned short mg_url_port(const char* url);
int mg_url_is_ssl(const char* url);
struct mg_str mg_url_host(const char* url);
struct mg_str mg_url_user(const char* url);
struct mg_str mg_url_pass(const char* url);
const char* mg_url_uri(const char* url);

struct mg_addr {
    uint8_t ip[16]; // IPv4 in the first 4 bytes, network order
    uint16_t port;  // Network order
    uint8_t scope_id;
    bool is_ip6;
};

bool mg_aton(struct mg_str str, struct mg_addr* addr);

#define mg_htons(x) mg_ntohs(x)
#define mg_htonl(x) mg_ntohl(x)
uint16_t mg_ntohs(uint16_t net);
uint32_t mg_ntohl(uint32_t net);
#define MG_U32(a, b, c, d)                                                                                             \
    (((uint32_t)((a)&255) << 24) | ((uint32_t)((b)&255) << 16) | ((uint32_t)((c)&255) << 8) | (uint32_t)((d)&255))
#define MG_IPV4(a, b, c, d) mg_htonl(MG_U32(a, b, c, d))

int mg_url_decode(const char* s, size_t n, char* to, size_t to_len, int form); // -1 on failure
size_t mg_url_encode(const char* s, size_t n, char* buf, size_t len);
size_t mg_base64_encode(const unsigned char* p, size_t n, char* buf, size_t len);
size_t mg_base64_decode(const char* src, size_t n, char* dst, size_t len);
uint32_t mg_crc32(uint32_t crc, const char* buf, size_t len);

typedef struct {
    uint32_t state[5];
    uint32_t count[2];
    unsigned char buffer[64];
} mg_sha1_ctx;
void mg_sha1_init(mg_sha1_ctx*);
void mg_sha1_update(mg_sha1_ctx*, const unsigned char* data, size_t len);
void mg_sha1_final(unsigned char digest[20], mg_sha1_ctx*);

// ---------------------------------------------------------------------------
// JSON

enum { MG_JSON_TOO_DEEP = -1, MG_JSON_INVALID = -2, MG_JSON_NOT_FOUND = -3 };
#define MG_JSON_MAX_DEPTH 30
// Paths: "$" the whole, "$.a.b" object keys, "$.a[2]" array elements.
// Returns the offset of the value and its length in *toklen, or MG_JSON_*.
int mg_json_get(struct mg_str json, const char* path, int* toklen);
struct mg_str mg_json_get_tok(struct mg_str json, const char* path);
bool mg_json_get_num(struct mg_str json, const char* path, double* v);
bool mg_json_get_bool(struct mg_str json, const char* path, bool* v);
long mg_json_get_long(struct mg_str json, const char* path, long dflt);
char* mg_json_get_str(struct mg_str json, const char* path); // Heap, unescaped
char* mg_json_get_hex(struct mg_str json, const char* path, int* len);
char* mg_json_get_b64(struct mg_str json, const char* path, int* len);
bool mg_json_unescape(struct mg_str str, char* buf, size_t len);
// Iterates an object or array: returns the next offset (0 at the end).
size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val);

// ---------------------------------------------------------------------------
// Event manager and connections

struct mg_connection;
typedef void (*mg_event_handler_t)(struct mg_connection*, int ev, void* ev_data);

// Events and what ev_data points to.
enum {
    MG_EV_ERROR,     // char *: the message; the connection closes after it
    MG_EV_OPEN,      // NULL (mg_connect: the URL)
    MG_EV_POLL,      // uint64_t *: mg_millis() of this poll
    MG_EV_RESOLVE,   // NULL: the address is known, the socket made
    MG_EV_CONNECT,   // NULL: outgoing connection up
    MG_EV_ACCEPT,    // NULL: incoming connection taken
    MG_EV_TLS_HS,    // NULL: TLS handshake done
    MG_EV_READ,      // long *: bytes added to c->recv
    MG_EV_WRITE,     // long *: bytes taken from c->send
    MG_EV_CLOSE,     // NULL: last event of the connection
    MG_EV_HTTP_HDRS, // struct mg_http_message *: the head is in, the body may not be
    MG_EV_HTTP_MSG,  // struct mg_http_message *: the whole message
    MG_EV_WS_OPEN,   // struct mg_http_message *: the upgrade request
    MG_EV_WS_MSG,    // struct mg_ws_message *: text or binary
    MG_EV_WS_CTL,    // struct mg_ws_message *: ping, pong or close
    MG_EV_MQTT_CMD,  // struct mg_mqtt_message *: any MQTT packet
    MG_EV_MQTT_MSG,  // struct mg_mqtt_message *: a PUBLISH
    MG_EV_MQTT_OPEN, // int *: the CONNACK reason code
    MG_EV_SNTP_TIME, // uint64_t *: the time, milliseconds since 1970
    MG_EV_WAKEUP,    // struct mg_str *: the data given to mg_wakeup
    MG_EV_USER       // First number free for the program's own events
};

// A manager's resolver: the server's URL ("udp://a.b.c.d:53") and the
// connection to it, made on the first lookup.
struct mg_dns {
    const char* url;
    struct mg_connection* c;
};

struct mg_io_ops;  // Socket backend (mongoose_io.h)
struct mg_tls_ops; // TLS hook, see below

#ifndef MG_DATA_SIZE
// Per-connection user area: 32 bytes on the device's 32-bit core, room for
// the same eight pointers on a 64-bit host
#define MG_DATA_SIZE (8 * sizeof(void*))
#endif
#ifndef MG_IO_SIZE
#define MG_IO_SIZE 2048 // Receive buffer growth step
#endif
#ifndef MG_MAX_HTTP_HEAD_SIZE
#define MG_MAX_HTTP_HEAD_SIZE (16UL * 1024UL) // A request head (line and headers) at most
#endif
#ifndef MG_MAX_RECV_SIZE
#define MG_MAX_RECV_SIZE (3UL * 1024UL * 1024UL) // Receive buffer limit
#endif
#ifndef MG_SOCK_LISTEN_BACKLOG_SIZE
#define MG_SOCK_LISTEN_BACKLOG_SIZE 8
#endif

struct mg_mgr {
    struct mg_connection* conns; // Newest first
    struct mg_dns dns4;          // Resolver used unless use_dns6
    struct mg_dns dns6;
    int dnstimeout; // Milliseconds per lookup (3000)
    bool use_dns6;
    unsigned long nextid; // Id of the last connection made
    unsigned long timerid;
    void* userdata;            // The program's own
    void* tls_ctx;             // For the TLS layer
    uint16_t mqtt_id;          // Last MQTT packet id handed out
    void* active_dns_requests; // Lookups waiting for an answer
    struct mg_timer* timers;
    int epoll_fd;         // Always -1 here
    size_t extraconnsize; // Bytes allocated after each connection
    int pipe;             // Socket of the wake-up, -1 before mg_wakeup_init
    // Ours:
    const struct mg_io_ops* io;       // Socket backend, set by mg_mgr_init
    const struct mg_tls_ops* tls_ops; // TLS layer, NULL: none
    void* wakeup;                     // Queue of mg_wakeup messages
};

struct mg_connection {
    struct mg_connection* next;
    struct mg_mgr* mgr;
    struct mg_addr loc;    // This end
    struct mg_addr rem;    // The peer (a UDP listener: the last sender)
    void* fd;              // Socket descriptor + 1; NULL: no socket yet
    unsigned long id;      // Unique in the manager, never reused
    struct mg_iobuf recv;  // Received, not yet consumed
    struct mg_iobuf send;  // Queued for sending
    struct mg_iobuf prof;  // Unused here
    struct mg_iobuf rtls;  // For the TLS layer
    mg_event_handler_t fn; // The program's handler and its data
    void* fn_data;
    mg_event_handler_t pfn; // The protocol's handler (HTTP, WebSocket, MQTT...)
    void* pfn_data;
    char data[MG_DATA_SIZE]; // Free for the program, zero at the start
    void* tls;               // The TLS layer's record
    unsigned is_listening : 1;
    unsigned is_client : 1;     // Made by mg_connect
    unsigned is_accepted : 1;   // Made by a listener
    unsigned is_resolving : 1;  // Waiting for DNS
    unsigned is_arplooking : 1; // Unused here
    unsigned is_connecting : 1; // TCP connect under way
    unsigned is_tls : 1;
    unsigned is_tls_hs : 1; // TLS handshake under way
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_mqtt5 : 1;
    unsigned is_hexdumping : 1;
    unsigned is_draining : 1; // Close once the send buffer is empty
    unsigned is_closing : 1;  // Close at the end of this poll
    unsigned is_full : 1;     // Do not read for now
    unsigned is_tls_throttled : 1;
    unsigned is_resp : 1;     // A reply is being produced: later requests wait
    unsigned is_last_req : 1; // The request asked to close after its reply
    unsigned is_head : 1;     // The request answered is a HEAD: replies carry no body
    unsigned is_readable : 1; // Set by the poll
    unsigned is_writable : 1;
};

void mg_mgr_init(struct mg_mgr* mgr);
void mg_mgr_free(struct mg_mgr* mgr);
// Waits up to ms for socket activity, then runs timers and gives every
// connection its events.
void mg_mgr_poll(struct mg_mgr* mgr, int ms);

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_wrapfd(struct mg_mgr* mgr, int fd, mg_event_handler_t fn, void* fn_data);
bool mg_send(struct mg_connection* c, const void* buf, size_t len); // Queues
size_t mg_printf(struct mg_connection* c, const char* fmt, ...);
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap);
void mg_error(struct mg_connection* c, const char* fmt, ...); // MG_EV_ERROR, then close
void mg_call(struct mg_connection* c, int ev, void* ev_data); // pfn, then fn

// A timer on the heap in the manager's list. The manager frees it at
// mg_mgr_free, or after its call when it is MG_TIMER_ONCE | MG_TIMER_AUTODELETE;
// one ended earlier is unlinked with mg_timer_free and then free()d by its
// owner.
struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg);

// Wake-up from other threads: mg_wakeup_init on the owner thread; then any
// thread may call mg_wakeup, which ends the owner's current poll wait; the
// owner's poll delivers MG_EV_WAKEUP with a copy of the data to the
// connection with that id (or drops it when there is none), in the order
// sent. False when the manager has no wake-up or 256 messages are waiting.
bool mg_wakeup_init(struct mg_mgr* mgr);
bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len);

// Results of mg_io_send / mg_io_recv besides a byte count.
#define MG_IO_ERR -1   // Error
#define MG_IO_WAIT -2  // Would block: try again at the next poll
#define MG_IO_RESET -3 // Connection reset by the peer (or closed, for recv)

// Internal, used by the protocols built on connections.
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr);
void mg_close_conn(struct mg_connection* c);
void mg_resolve(struct mg_connection* c, const char* url);
void mg_connect_resolved(struct mg_connection* c);
bool mg_open_listener(struct mg_connection* c, const char* url);
long mg_io_send(struct mg_connection* c, const void* buf, size_t len);
long mg_io_recv(struct mg_connection* c, void* buf, size_t len);

// ---------------------------------------------------------------------------
// TLS hook: filled by the firmware's TLS layer. With mgr->tls_ops NULL a
// TLS URL fails with an error event.

struct mg_tls_opts {
    struct mg_str ca;   // Trusted authorities
    struct mg_str cert; // Own certificate
    struct mg_str key;  // Its private key
    struct mg_str name; // Server name to check, empty: none
    int skip_verification;
};

// The TLS layer reads and writes the raw socket with mg_io_recv/mg_io_send.
// While c->is_tls_hs is set the manager calls handshake() whenever the
// socket is ready; handshake() clears it and calls mg_call(c, MG_EV_TLS_HS,
// NULL) when done, or mg_error() on failure. After that send()/recv() carry
// the plain text (results as mg_io_send/mg_io_recv).
struct mg_tls_ops {
    // Sets up c->tls; false on failure (the connection is then closed).
    bool (*init)(struct mg_connection* c, const struct mg_tls_opts* opts);
    void (*handshake)(struct mg_connection* c); // Clears c->is_tls_hs when done
    void (*free)(struct mg_connection* c);
    long (*send)(struct mg_connection* c, const void* buf, size_t len);
    long (*recv)(struct mg_connection* c, void* buf, size_t len);
    size_t (*pending)(struct mg_connection* c);
};

void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts);
void mg_tls_free(struct mg_connection* c);

// ---------------------------------------------------------------------------
// HTTP

#ifndef MG_MAX_HTTP_HEADERS
#define MG_MAX_HTTP_HEADERS 30
#endif

struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};

// Views into the receive buffer, valid during the event. A response fills
// method with the protocol, uri with the status code and proto with the
// reason text. The header table ends at the first empty name.
struct mg_http_message {
    struct mg_str method, uri, query, proto;
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body;
    struct mg_str head;    // First line and headers, with the empty line
    struct mg_str message; // head and body
};

struct mg_http_serve_opts {
    const char* root_dir;      // Directory served by mg_http_serve_dir
    const char* ssi_pattern;   // Not supported here
    const char* extra_headers; // Header lines added to every reply
    const char* mime_types;    // "ext=type,ext2=type2" before the built-in table, "*" for any
    const char* page404;       // File sent with 404, NULL: a short text
    struct mg_fs* fs;          // NULL: mg_fs_posix
};

// Parses a request or response head. Returns its length, 0 when incomplete,
// -1 when malformed.
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm);
int mg_http_get_request_len(const unsigned char* buf, size_t buf_len);
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);
struct mg_str mg_http_var(struct mg_str buf, struct mg_str name);
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len);
int mg_http_status(const struct mg_http_message* hm);

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers, const char* body_fmt, ...);
void mg_http_printf_chunk(struct mg_connection* c, const char* fmt, ...);
void mg_http_write_chunk(struct mg_connection* c, const char* buf, size_t len);
void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts);
void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts);

// ---------------------------------------------------------------------------
// WebSocket

#define WEBSOCKET_OP_CONTINUE 0
#define WEBSOCKET_OP_TEXT 1
#define WEBSOCKET_OP_BINARY 2
#define WEBSOCKET_OP_CLOSE 8
#define WEBSOCKET_OP_PING 9
#define WEBSOCKET_OP_PONG 10

struct mg_ws_message {
    struct mg_str data; // Payload (unmasked; a fragmented message joined)
    uint8_t flags;      // 0x80 (final) | WEBSOCKET_OP_*
};

// The status mg_ws_upgrade would answer the request's handshake with: 101
// when accepted, 426 for a version other than 13 (the reply then carries
// MG_WS_VERSION_HEADER), 400 for any other fault. A route that sets up
// state for the connection asks first, since a refused upgrade leaves it an
// HTTP connection.
int mg_ws_handshake_status(struct mg_http_message* hm);
bool mg_ws_handshake_acceptable(struct mg_http_message* hm);
#define MG_WS_VERSION_HEADER "Sec-WebSocket-Version: 13\r\n"
// Answers the upgrade request; fmt (may be NULL) adds header lines.
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...);
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op);
size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...);
size_t mg_ws_vprintf(struct mg_connection* c, int op, const char* fmt, va_list* ap);

#ifdef __cplusplus
}
#endif

// ---------------------------------------------------------------------------
// Protocols in their own headers

#if __has_include("mqtt.h")
#include "mqtt.h"
#endif
#if __has_include("sntp.h")
#include "sntp.h"
#endif
