// Managers, connections, the poll loop, timers and the cross-thread wake-up.
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mg_internal.h"
#include "mongoose_io.h"

// Runs non-blocking sockets from a single loop. Connections opened, accepted or wrapped go on the
// manager's list; a pass of mg_mgr_poll waits for readiness, runs timers and DNS, then walks that
// list to accept, connect, read or write, and frees what is marked closing. Bytes wait in the recv
// and send buffers, and handlers learn of progress through mg_call. An error marks the connection
// instead of freeing it, so the pointer stays valid until its turn in the loop ends. Other threads
// hand in messages through a locked queue; the lists and connections themselves have no lock.
int mg_conn_fd(const struct mg_connection* c) {
    return c->fd == NULL ? -1 : (int)((intptr_t)c->fd - 1);
}

// The descriptor is stored plus one, so that descriptor 0 differs from "no socket": 0 is kept as
// 1, 5 as 6, and -1 becomes NULL. Go through this and mg_conn_fd; a raw cast of c->fd is off by
// one.
static void set_fd(struct mg_connection* c, int fd) {
    c->fd = fd < 0 ? NULL : (void*)(intptr_t)(fd + 1);
}

static const struct mg_io_ops* io_of(const struct mg_connection* c) {
    return c->mgr->io;
}

// ---------------------------------------------------------------------------
// Addresses

socklen_t mg_to_sockaddr(const struct mg_addr* a, struct sockaddr_storage* ss) {
    // Zeroed first because the branches fill only some of the fields.
    memset(ss, 0, sizeof(*ss));
    if(a->is_ip6) {
        struct sockaddr_in6* sin6 = (struct sockaddr_in6*)ss;
        sin6->sin6_family = AF_INET6;
        // Copied without a swap: mg_addr keeps the port in network byte order, the same as the
        // socket structures.
        sin6->sin6_port = a->port;
        sin6->sin6_scope_id = a->scope_id;
        memcpy(&sin6->sin6_addr, a->ip, 16);
        return sizeof(*sin6);
    }
    struct sockaddr_in* sin = (struct sockaddr_in*)ss;
    sin->sin_family = AF_INET;
    sin->sin_port = a->port;
    memcpy(&sin->sin_addr, a->ip, 4);
    // The length matches the family, not the storage size, and callers pass it straight to bind,
    // connect or sendto.
    return sizeof(*sin);
}

void mg_from_sockaddr(const struct sockaddr_storage* ss, struct mg_addr* a) {
    // Clears is_ip6 and the twelve ip bytes an IPv4 address does not use, so nothing of an earlier
    // address remains.
    memset(a, 0, sizeof(*a));
    if(ss->ss_family == AF_INET6) {
        const struct sockaddr_in6* sin6 = (const struct sockaddr_in6*)ss;
        a->is_ip6 = true;
        a->port = sin6->sin6_port;
        a->scope_id = (uint8_t)sin6->sin6_scope_id;
        memcpy(a->ip, &sin6->sin6_addr, 16);
    } else {
        const struct sockaddr_in* sin = (const struct sockaddr_in*)ss;
        a->port = sin->sin_port;
        memcpy(a->ip, &sin->sin_addr, 4);
    }
}

static void read_local_address(struct mg_connection* c) {
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // If the call fails, c->loc keeps what it held before.
    if(io_of(c)->getsockname(mg_conn_fd(c), (struct sockaddr*)&ss, &len) == 0) mg_from_sockaddr(&ss, &c->loc);
}

// ---------------------------------------------------------------------------
// Connections

void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    // The protocol handler sees each event before the user's handler
    if(c->pfn != NULL) c->pfn(c, ev, ev_data);
    // c->fn is read only after the protocol handler returns, so a handler that swaps it there
    // takes effect for this same event.
    if(c->fn != NULL) c->fn(c, ev, ev_data);
}

// Reports a failure without freeing the connection: the flag makes mg_mgr_poll close it at the end
// of its turn. Callers still hold a valid pointer afterwards and should return early. The text is
// cut to 99 characters and lives on this stack frame, so a handler must copy it to keep it.
void mg_error(struct mg_connection* c, const char* fmt, ...) {
    char buf[100];
    va_list ap;
    va_start(ap, fmt);
    mg_vsnprintf(buf, sizeof(buf), fmt, &ap);
    va_end(ap);
    MG_ERROR(("%lu %d %s", c->id, mg_conn_fd(c), buf));
    c->is_closing = 1; // Set before the event, so the handler sees it
    mg_call(c, MG_EV_ERROR, buf);
}

// Allocates a connection that is not yet on any list. calloc leaves all flags clear and fd NULL,
// which means no socket, and extraconnsize adds zeroed room behind the struct. The id is raised
// before use, so the first one after mg_mgr_init is 1.
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr) {
    struct mg_connection* c = (struct mg_connection*)calloc(1, sizeof(*c) + mgr->extraconnsize);
    if(c != NULL) {
        c->mgr = mgr;
        c->send.align = c->recv.align = c->rtls.align = MG_IO_SIZE;
        c->id = ++mgr->nextid;
    }
    return c;
}

static void add_conn(struct mg_mgr* mgr, struct mg_connection* c) {
    // New connections go to the head, so a pass of mg_mgr_poll already under way does not reach
    // them until the next pass.
    c->next = mgr->conns;
    mgr->conns = c;
}

// Ends the connection and frees c, so the caller must have saved c->next. MG_EV_CLOSE goes out
// first, while the socket, the buffers and the list entry still exist for the handler.
void mg_close_conn(struct mg_connection* c) {
    struct mg_mgr* mgr = c->mgr;
    mg_resolve_cancel(c);
    mg_call(c, MG_EV_CLOSE, NULL);
    for(struct mg_connection** p = &mgr->conns; *p != NULL; p = &(*p)->next) {
        if(*p == c) {
            *p = c->next;
            break;
        }
    }
    // The manager keeps its own pointers to the DNS connections; left in place they would point to
    // freed memory.
    if(mgr->dns4.c == c) mgr->dns4.c = NULL;
    if(mgr->dns6.c == c) mgr->dns6.c = NULL;
    if(c->fd != NULL) io_of(c)->close(mg_conn_fd(c));
    // Needs c->mgr to find the TLS operations, so it has to run before the memset.
    mg_tls_free(c);
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    mg_iobuf_free(&c->prof);
    mg_iobuf_free(&c->rtls);
    memset(c, 0, sizeof(*c));
    free(c);
}

// Makes one send attempt and turns errno into an MG_IO_ code. A full socket or a signal gives
// MG_IO_WAIT, which means try again later and is not an error.
long mg_io_send(struct mg_connection* c, const void* buf, size_t len) {
    if(c->fd == NULL) return MG_IO_ERR;
    ssize_t n;
    // A listening UDP socket is not connected to a peer, so the destination is given for each
    // datagram; the other sockets already know theirs.
    if(c->is_udp && c->is_listening) {
        struct sockaddr_storage ss;
        socklen_t sl = mg_to_sockaddr(&c->rem, &ss);
        n = io_of(c)->sendto(mg_conn_fd(c), buf, len, 0, (struct sockaddr*)&ss, sl);
    } else {
        n = io_of(c)->sendto(mg_conn_fd(c), buf, len, 0, NULL, 0);
    }
    if(n > 0) return (long)n;
    if(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS)) return MG_IO_WAIT;
    if(n < 0 && (errno == ECONNRESET || errno == EPIPE)) return MG_IO_RESET;
    return n == 0 ? MG_IO_WAIT : MG_IO_ERR;
}

long mg_io_recv(struct mg_connection* c, void* buf, size_t len) {
    if(c->fd == NULL) return MG_IO_ERR;
    ssize_t n;
    if(c->is_udp) {
        struct sockaddr_storage ss;
        socklen_t sl = sizeof(ss);
        n = io_of(c)->recvfrom(mg_conn_fd(c), buf, len, 0, (struct sockaddr*)&ss, &sl);
        // One UDP listener serves all its peers, so c->rem changes with each datagram. A reply
        // sent later, after another peer has written, goes to that other peer.
        if(n >= 0 && c->is_listening) mg_from_sockaddr(&ss, &c->rem); // Replies go to the last sender
    } else {
        n = io_of(c)->recvfrom(mg_conn_fd(c), buf, len, 0, NULL, NULL);
    }
    if(n > 0) return (long)n;
    if(n == 0 && !c->is_udp) return MG_IO_RESET; // Orderly close by the peer
    if(n == 0) return 0;                         // Empty datagram
    if(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MG_IO_WAIT;
    if(errno == ECONNRESET) return MG_IO_RESET;
    return MG_IO_ERR;
}

// TCP data is only queued here and leaves in write_conn. UDP is never queued: if the socket cannot
// take the datagram now, the result is false and the caller has to repeat it.
bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    if(c->is_udp) {
        // Datagrams keep their boundaries: out at once
        long n = mg_io_send(c, buf, len);
        return n > 0;
    }
    return mg_iobuf_add(&c->send, c->send.len, buf, len) == len;
}

// The result is the growth of the send buffer, so characters dropped for lack of memory are not
// counted.
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    size_t old = c->send.len;
    mg_vxprintf(mg_pfn_iobuf, &c->send, fmt, ap);
    return c->send.len - old;
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

static int open_socket(struct mg_connection* c, int type) {
    // Either address being IPv6 selects the family: a client has only rem filled in, a listener
    // only loc.
    int fd = io_of(c)->socket(c->is_udp ? (c->rem.is_ip6 || c->loc.is_ip6 ? AF_INET6 : AF_INET)
                                        : (c->rem.is_ip6 || c->loc.is_ip6 ? AF_INET6 : AF_INET),
                              type, 0);
    if(fd >= 0) io_of(c)->set_nonblocking(fd);
    return fd;
}

// Second half of mg_connect, run once c->rem holds the address. The connection ends up connected
// at once, waiting with is_connecting set, or marked for closing by mg_error.
void mg_connect_resolved(struct mg_connection* c) {
    c->is_resolving = 0;
    int fd = open_socket(c, c->is_udp ? SOCK_DGRAM : SOCK_STREAM);
    if(fd < 0) {
        mg_error(c, "socket(): %d", errno);
        return;
    }
    set_fd(c, fd);
    // Sent after the socket exists but before connect, so a handler can set socket options or veto
    // the address by setting is_closing.
    mg_call(c, MG_EV_RESOLVE, NULL);
    // The handler refused the address: no connection is opened.
    if(c->is_closing) return;
    struct sockaddr_storage ss;
    socklen_t sl = mg_to_sockaddr(&c->rem, &ss);
    int rc = io_of(c)->connect(fd, (struct sockaddr*)&ss, sl);
    // An immediate success is usual for UDP, where connect only records the peer.
    if(rc == 0) {
        read_local_address(c);
        mg_call(c, MG_EV_CONNECT, NULL);
    } else if(errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN) {
        // The outcome arrives later: iotest waits for the socket to become writable and
        // connect_conn then asks for the result.
        c->is_connecting = 1;
    } else {
        mg_error(c, "connect: %d", errno);
    }
}

// NULL means only an empty URL or no memory. Later failures arrive as MG_EV_ERROR followed by
// MG_EV_CLOSE, so a non-NULL result does not mean connected.
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    if(url == NULL || url[0] == '\0') {
        MG_ERROR(("null url"));
        return NULL;
    }
    struct mg_connection* c = mg_alloc_conn(mgr);
    if(c == NULL) {
        MG_ERROR(("OOM"));
        return NULL;
    }
    // Linked before the first event, so that even a connection that fails during MG_EV_OPEN is
    // found and closed by the next poll.
    add_conn(mgr, c);
    c->is_udp = strncmp(url, "udp:", 4) == 0;
    c->is_client = 1;
    c->fn = fn;
    c->fn_data = fn_data;
    MG_DEBUG(("%lu %s", c->id, url));
    mg_call(c, MG_EV_OPEN, (void*)url);
    mg_resolve(c, url);
    return c;
}

bool mg_open_listener(struct mg_connection* c, const char* url) {
    struct mg_str host = mg_url_host(url);
    if(!mg_aton(host, &c->loc)) {
        MG_ERROR(("invalid listening URL: %s", url));
        return false;
    }
    // The URL gives the port in host order, while mg_addr holds it in network order.
    c->loc.port = mg_htons(mg_url_port(url));
    int fd = open_socket(c, c->is_udp ? SOCK_DGRAM : SOCK_STREAM);
    if(fd < 0) {
        MG_ERROR(("socket: %d", errno));
        return false;
    }
    int on = 1;
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    // It must come before bind to have an effect.
    io_of(c)->setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_storage ss;
    socklen_t sl = mg_to_sockaddr(&c->loc, &ss);
    if(io_of(c)->bind(fd, (struct sockaddr*)&ss, sl) != 0 ||
       (!c->is_udp && io_of(c)->listen(fd, MG_SOCK_LISTEN_BACKLOG_SIZE) != 0)) {
        MG_ERROR(("bind/listen %s: %d", url, errno));
        // The descriptor has not been stored in c yet, so it must be closed here; no later cleanup
        // would find it.
        io_of(c)->close(fd);
        return false;
    }
    set_fd(c, fd);
    read_local_address(c); // The port the stack chose for port 0
    return true;
}

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_alloc_conn(mgr);
    if(c == NULL) {
        MG_ERROR(("OOM %s", url));
        return NULL;
    }
    c->is_udp = strncmp(url, "udp:", 4) == 0;
    if(!mg_open_listener(c, url)) {
        // A plain free is enough: the connection is not on the list, holds no socket, and its
        // handler has seen no event, so it gets no MG_EV_CLOSE.
        free(c);
        return NULL;
    }
    c->is_listening = 1;
    add_conn(mgr, c);
    c->fn = fn;
    c->fn_data = fn_data;
    MG_DEBUG(("%lu accepting on %s", c->id, url));
    mg_call(c, MG_EV_OPEN, NULL);
    if(mg_url_is_ssl(url)) c->is_tls = 1; // Accepted connections get TLS
    return c;
}

// Takes over an existing descriptor, which mg_close_conn will close later. It is not made
// non-blocking here, so the caller must have done that. On NULL the descriptor still belongs to
// the caller.
struct mg_connection* mg_wrapfd(struct mg_mgr* mgr, int fd, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_alloc_conn(mgr);
    if(c == NULL) return NULL;
    set_fd(c, fd);
    c->fn = fn;
    c->fn_data = fn_data;
    add_conn(mgr, c);
    mg_call(c, MG_EV_OPEN, NULL);
    return c;
}

// Takes one pending connection per poll pass. If more are waiting, the listener is still readable
// and the next poll returns at once.
static void accept_conn(struct mg_mgr* mgr, struct mg_connection* lsn) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof(ss);
    int fd = mgr->io->accept(mg_conn_fd(lsn), (struct sockaddr*)&ss, &sl);
    if(fd < 0) {
        if(errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            MG_ERROR(("%lu accept failed, errno %d", lsn->id, errno));
        return;
    }
    struct mg_connection* c = mg_alloc_conn(mgr);
    if(c == NULL) {
        MG_ERROR(("%lu OOM", lsn->id));
        // Without a connection to own it the accepted descriptor would leak.
        mgr->io->close(fd);
        return;
    }
    mgr->io->set_nonblocking(fd);
    mg_from_sockaddr(&ss, &c->rem);
    set_fd(c, fd);
    read_local_address(c);
    add_conn(mgr, c);
    c->is_accepted = 1;
    c->is_hexdumping = lsn->is_hexdumping;
    // The new connection inherits both handlers and their data pointers from the listener, so the
    // data is shared by all connections accepted there.
    c->pfn = lsn->pfn;
    c->pfn_data = lsn->pfn_data;
    c->fn = lsn->fn;
    c->fn_data = lsn->fn_data;
    MG_DEBUG(("%lu accepted %M", c->id, mg_print_ip_port, &c->rem));
    mg_call(c, MG_EV_OPEN, NULL);
    // TLS starts between the two events. If it fails, MG_EV_ERROR comes first and MG_EV_ACCEPT
    // still follows with is_closing set.
    if(lsn->is_tls) mg_tls_init(c, NULL);
    mg_call(c, MG_EV_ACCEPT, NULL);
}

static void connect_conn(struct mg_connection* c) {
    int err = 0;
    socklen_t len = sizeof(err);
    // SO_ERROR holds the outcome of a non-blocking connect; being readable or writable alone does
    // not tell success from refusal.
    if(io_of(c)->getsockopt(mg_conn_fd(c), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if(err == 0) {
        c->is_connecting = 0;
        read_local_address(c);
        mg_call(c, MG_EV_CONNECT, NULL);
    } else if(err != EINPROGRESS && err != EALREADY) {
        mg_error(c, "socket error");
    }
}

static void read_conn(struct mg_connection* c) {
    const struct mg_tls_ops* tls = c->mgr->tls_ops;
    // During the handshake the incoming bytes belong to TLS and must not reach recv or the user.
    if(c->is_tls && c->is_tls_hs) {
        if(tls != NULL) tls->handshake(c);
        return;
    }
    // Keeps at least MG_IO_SIZE bytes free for each read. A handler that does not consume its
    // input makes the buffer grow until the limit closes the connection.
    if(c->recv.size - c->recv.len < MG_IO_SIZE) {
        if(c->recv.len + MG_IO_SIZE > MG_MAX_RECV_SIZE) {
            mg_error(c, "max_recv_buf_size reached");
            return;
        }
        if(!mg_iobuf_resize(&c->recv, c->recv.len + MG_IO_SIZE)) {
            mg_error(c, "oom");
            return;
        }
    }
    char* buf = (char*)c->recv.buf + c->recv.len;
    size_t room = c->recv.size - c->recv.len;
    long n = c->is_tls && tls != NULL ? tls->recv(c, buf, room) : mg_io_recv(c, buf, room);
    if(n == MG_IO_WAIT) return;
    if(n == MG_IO_RESET) {
        // The peer is done sending: what is queued for it still goes out
        c->is_draining = 1;
        return;
    }
    if(n < 0) {
        mg_error(c, "socket error");
        return;
    }
    // Counted before the event, so the handler sees the new bytes at the end of recv; n tells it
    // how many. For an empty datagram n is 0 and the event still comes.
    c->recv.len += (size_t)n;
    mg_call(c, MG_EV_READ, &n);
}

static void write_conn(struct mg_connection* c) {
    const struct mg_tls_ops* tls = c->mgr->tls_ops;
    if(c->is_tls && c->is_tls_hs) {
        if(tls != NULL) tls->handshake(c);
        return;
    }
    long n =
        c->is_tls && tls != NULL ? tls->send(c, c->send.buf, c->send.len) : mg_io_send(c, c->send.buf, c->send.len);
    if(n == MG_IO_WAIT) return;
    if(n < 0) {
        mg_error(c, "socket error");
        return;
    }
    // Only what was taken is removed. With 5000 bytes queued and 3000 accepted, 2000 stay at the
    // front for the next poll.
    mg_iobuf_del(&c->send, 0, (size_t)n);
    mg_call(c, MG_EV_WRITE, &n);
}

// ---------------------------------------------------------------------------
// Wake-up

namespace {
// Shared between the polling thread and the callers of mg_wakeup. The lock guards messages and
// nudged; the address and io are set once, before the queue is published in mgr->wakeup.
struct WakeupQueue {
    std::mutex lock;
    std::deque<std::pair<unsigned long, std::string>> messages;
    bool nudged = false;        // A nudge datagram is on its way
    int send_fd = -1;           // Sender side, used only under the lock
    struct sockaddr_storage to; // The receiving socket
    socklen_t to_len = 0;
    const struct mg_io_ops* io = nullptr;
};

// Bounds memory when the loop is stuck or slow: with 256 messages waiting, mg_wakeup returns
// false.
constexpr size_t kWakeupQueueLimit = 256;

// Runs on the polling thread. A message whose connection id is no longer on the list is dropped
// without notice.
void deliver_wakeups(struct mg_mgr* mgr) {
    auto* w = (WakeupQueue*)mgr->wakeup;
    std::deque<std::pair<unsigned long, std::string>> batch;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        // Takes the whole queue at once so that the handlers run without the lock; otherwise a
        // handler calling mg_wakeup would deadlock. Clearing nudged in the same locked step makes
        // the next message send a fresh nudge.
        batch.swap(w->messages);
        w->nudged = false;
    }
    for(auto& m : batch) {
        for(struct mg_connection* t = mgr->conns; t != NULL; t = t->next) {
            if(t->id == m.first) {
                // Points into the batch, so the handler must copy data it wants after the event.
                struct mg_str data = mg_str_n(m.second.data(), m.second.size());
                mg_call(t, MG_EV_WAKEUP, &data);
                break;
            }
        }
    }
}

void wakeup_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev == MG_EV_READ) {
        c->recv.len = 0; // Only nudges: the messages are in the queue
    } else if(ev == MG_EV_POLL) {
        deliver_wakeups(c->mgr);
    }
}
} // namespace

// Call it on the polling thread, and let it return before other threads use mg_wakeup, which reads
// mgr->wakeup without the lock. A second call changes nothing and returns true.
bool mg_wakeup_init(struct mg_mgr* mgr) {
    if(mgr->wakeup != NULL) return true;
    auto* w = new WakeupQueue();
    w->io = mgr->io;
    struct mg_connection* c = mg_listen(mgr, "udp://127.0.0.1:0", wakeup_cb, NULL);
    if(c == NULL) {
        delete w;
        return false;
    }
    // mg_listen has replaced port 0 in c->loc with the real port, which is where the nudges must
    // go.
    w->to_len = mg_to_sockaddr(&c->loc, &w->to);
    w->send_fd = mgr->io->socket(AF_INET, SOCK_DGRAM, 0);
    if(w->send_fd < 0) {
        c->is_closing = 1;
        delete w;
        return false;
    }
    mgr->io->set_nonblocking(w->send_fd);
    mgr->pipe = mg_conn_fd(c);
    mgr->wakeup = w;
    return true;
}

// Queues a copy of the bytes, so the caller may reuse buf at once. True means queued, not
// delivered: the connection may be gone by then.
bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len) {
    auto* w = (WakeupQueue*)mgr->wakeup;
    if(w == NULL) return false;
    std::lock_guard<std::mutex> guard(w->lock);
    if(w->messages.size() >= kWakeupQueueLimit) return false;
    w->messages.emplace_back(id, std::string((const char*)buf, buf == NULL ? 0 : len));
    if(!w->nudged) {
        // One datagram wakes the poll; the queue itself is drained every poll,
        // so a lost nudge only delays delivery to the next poll
        char one = 1;
        // If the send fails, nudged stays false and the next mg_wakeup tries again.
        w->nudged = w->io->sendto(w->send_fd, &one, 1, 0, (struct sockaddr*)&w->to, w->to_len) == 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Timers

#define MG_TIMER_HEAP 0x100 // Allocated by mg_timer_add: the manager frees it

void mg_timer_init(struct mg_timer** head, struct mg_timer* t, uint64_t ms, unsigned flags, void (*fn)(void*),
                   void* arg) {
    t->id = 0;
    t->period_ms = ms;
    // Zero means not started: the first poll sets the deadline, so the period counts from there
    // and not from this call.
    t->expire = 0;
    t->flags = flags;
    t->fn = fn;
    t->arg = arg;
    t->next = *head;
    *head = t;
}

// Only unlinks the timer; the memory stays with its owner. A timer not on the list is ignored.
void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    for(; *head != NULL; head = &(*head)->next) {
        if(*head == t) {
            *head = t->next;
            return;
        }
    }
}

// Example with period 1000: the first call at 5000 sets 6000 and returns false. A call at 6200
// returns true and sets 7000, which keeps the rhythm. A call at 9000 is 2000 late, so it fires
// once and sets 10000.
bool mg_timer_expired(uint64_t* expiration, uint64_t period, uint64_t now) {
    // A deadline further away than one period means the clock went back
    if(*expiration > now + period) *expiration = 0;
    if(*expiration == 0) {
        *expiration = now + period; // First look: start the period
        return false;
    }
    if(now < *expiration) return false;
    // Late by more than a period: restart from now instead of firing in a burst
    *expiration = now - *expiration > period ? now + period : *expiration + period;
    return true;
}

void mg_timer_poll(struct mg_timer** head, uint64_t now_ms) {
    struct mg_timer* next;
    for(struct mg_timer* t = *head; t != NULL; t = next) {
        next = t->next;
        // Must be worked out before mg_timer_expired, which replaces the zero in expire.
        bool first_now = t->expire == 0 && (t->flags & MG_TIMER_RUN_NOW) && !(t->flags & MG_TIMER_CALLED);
        bool expired = mg_timer_expired(&t->expire, t->period_ms, now_ms);
        if(!first_now && !expired) continue;
        // A one-shot timer without autodelete stays on the list and keeps expiring, but the CALLED
        // flag stops a second call.
        bool call = (t->flags & MG_TIMER_REPEAT) || !(t->flags & MG_TIMER_CALLED);
        t->flags |= MG_TIMER_CALLED;
        bool remove = !(t->flags & MG_TIMER_REPEAT) && (t->flags & MG_TIMER_AUTODELETE);
        // Saved now because t is not touched after the callback unless the manager owns it, so a
        // callback may release its own autodelete timer.
        bool heap = t->flags & MG_TIMER_HEAP;
        if(remove) mg_timer_free(head, t);
        if(call) t->fn(t->arg);
        if(remove && heap) free(t);
    }
}

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg) {
    struct mg_timer* t = (struct mg_timer*)calloc(1, sizeof(*t));
    if(t != NULL) {
        mg_timer_init(&mgr->timers, t, milliseconds, flags | MG_TIMER_HEAP, fn, arg);
        // Comes after mg_timer_init, which resets the id to 0.
        t->id = mgr->timerid++;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Manager

void mg_mgr_init(struct mg_mgr* mgr) {
    memset(mgr, 0, sizeof(*mgr));
    // Zero is a valid descriptor, so "none" has to be set explicitly after the memset.
    mgr->epoll_fd = -1;
    mgr->pipe = -1;
    mgr->dnstimeout = 3000;
    mgr->dns4.url = MG_DEFAULT_DNS4;
    mgr->dns6.url = MG_DEFAULT_DNS6;
    mgr->io = mg_io_default();
}

// Waits for socket events and turns them into is_readable and is_writable for the loop in
// mg_mgr_poll. fds and polled run in parallel: the same index means the same connection.
static void iotest(struct mg_mgr* mgr, int ms) {
    std::vector<struct pollfd> fds;
    std::vector<struct mg_connection*> polled;
    for(struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
        c->is_readable = c->is_writable = 0;
        // A connection ready to be closed should not wait for the timeout.
        if(c->is_closing || (c->is_draining && c->send.len == 0)) ms = 0;
        if(c->fd == NULL || c->is_closing || c->is_resolving) continue;
        struct pollfd p;
        p.fd = mg_conn_fd(c);
        p.events = 0;
        p.revents = 0;
        // is_full is back pressure: input is left in the kernel until the handler clears it.
        if(!c->is_full) p.events |= POLLIN;
        // Writability is asked for only when there is something to do. An idle socket is nearly
        // always writable, and poll would return at once on each pass.
        if(c->is_connecting || (c->send.len > 0 && !c->is_tls_hs)) p.events |= POLLOUT;
        // Bytes already held by the TLS layer do not show up in poll, so they must count as
        // readable here or they would wait for new network traffic.
        if(c->is_tls && mgr->tls_ops != NULL && mgr->tls_ops->pending(c) > 0) ms = 0, c->is_readable = 1;
        fds.push_back(p);
        polled.push_back(c);
    }
    // poll takes a negative timeout as "wait forever", which would also stop the timers.
    if(ms < 0) ms = 0;
    int rc = mgr->io->poll(fds.data(), (nfds_t)fds.size(), ms);
    if(rc < 0) {
        if(errno != EINTR) MG_ERROR(("poll failed, errno %d", errno));
        return;
    }
    for(size_t i = 0; i < fds.size(); i++) {
        struct mg_connection* c = polled[i];
        short r = fds[i].revents;
        // Hang-ups and errors count as readable, because the next recv is what reports them.
        if(r & (POLLIN | POLLHUP | POLLERR)) c->is_readable = 1;
        if(r & (POLLOUT | POLLERR | POLLHUP)) c->is_writable = c->is_connecting || (fds[i].events & POLLOUT) ? 1 : 0;
    }
}

// One turn of the loop, to be called again and again from the same thread. It is the caller that
// frees finished connections, at the bottom of the walk.
void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    iotest(mgr, ms);
    // Read after the wait, so that time spent in poll counts for the timers.
    uint64_t now = mg_millis();
    mg_timer_poll(&mgr->timers, now);
    if(mgr->active_dns_requests != NULL) mg_dns_poll(mgr, now);
    struct mg_connection* next;
    for(struct mg_connection* c = mgr->conns; c != NULL; c = next) {
        // Saved first because c may be freed at the end of this turn.
        next = c->next;
        bool was_resp = c->is_resp;
        mg_call(c, MG_EV_POLL, &now);
        // A handler finished its response during this poll event. Requests already in recv bring
        // no new socket event, so a read event with n = 0 restarts the parser.
        if(was_resp && !c->is_resp) {
            long n = 0;
            mg_call(c, MG_EV_READ, &n); // The protocol may go on with buffered input
        }
        if(c->is_resolving || c->is_closing) {
            // Nothing: waiting for DNS, or about to go
        } else if(c->is_listening && !c->is_udp) {
            if(c->is_readable) accept_conn(mgr, c);
        } else if(c->is_connecting) {
            if(c->is_readable || c->is_writable) connect_conn(c);
        } else {
            if(c->is_readable) read_conn(c);
            // The read handler may have closed the connection or queued a reply, so both are
            // checked again here.
            if(c->is_writable && !c->is_closing && (c->send.len > 0 || c->is_tls_hs)) write_conn(c);
        }
        // A reply finished later (deferred, streamed) ends a "Connection: close" request too
        if(c->is_last_req && !c->is_resp) c->is_draining = 1;
        // Draining becomes closing only once the send buffer is empty, so queued replies go out
        // first.
        if(c->is_draining && c->send.len == 0) c->is_closing = 1;
        if(c->is_closing) mg_close_conn(c);
    }
}

void mg_mgr_free(struct mg_mgr* mgr) {
    struct mg_timer* next;
    for(struct mg_timer* t = mgr->timers; t != NULL; t = next) {
        next = t->next;
        // Timers set up through mg_timer_init belong to the caller and are left alone.
        if(t->flags & MG_TIMER_HEAP) free(t);
    }
    mgr->timers = NULL; // The last poll must not run them
    for(struct mg_connection* c = mgr->conns; c != NULL; c = c->next)
        c->is_closing = 1;
    // One pass closes all connections the normal way, so their handlers get MG_EV_CLOSE.
    mg_mgr_poll(mgr, 0);
    // The queue must outlive that pass: the wake-up connection still receives MG_EV_POLL in it and
    // reads the queue.
    auto* w = (WakeupQueue*)mgr->wakeup;
    if(w != NULL) {
        w->io->close(w->send_fd);
        delete w;
        mgr->wakeup = NULL;
        mgr->pipe = -1;
    }
    mg_dns_free_requests(mgr);
}

// ---------------------------------------------------------------------------
// TLS hook

void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts) {
    const struct mg_tls_ops* tls = c->mgr->tls_ops;
    if(tls == NULL) {
        mg_error(c, "TLS is not available");
        return;
    }
    if(!tls->init(c, opts)) {
        mg_error(c, "TLS init failed");
        return;
    }
    c->is_tls = 1;
    c->is_tls_hs = 1;
}

void mg_tls_free(struct mg_connection* c) {
    const struct mg_tls_ops* tls = c->mgr->tls_ops;
    if(c->tls != NULL && tls != NULL) tls->free(c);
    // Makes a second call harmless, and connections without TLS skip the hook altogether.
    c->tls = NULL;
}
