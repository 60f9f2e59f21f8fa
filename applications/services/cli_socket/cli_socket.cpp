// The listener on the lwIP thread and one client thread per connection
// moving bytes between the TCP connection and the shell's pipe. Every touch
// of the control block happens on the lwIP thread or under its core lock;
// the pending receive chain is only touched there too.
#include "cli_socket.h"

#include "cli/cli_main.h"
#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "cli/cli_telnet.h"
#include "network/network.h"
#include "network/network_core_lock.h"
#include "rova/rova.h"
#include "sysctl/sysctl.h"

#include <lwip/ip4.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <algorithm>
#include <cstring>

#define TAG_SERVER "CliSocketServer"
#define TAG "CliSocketClient"

namespace {

constexpr uint16_t Port = 23;
constexpr uint8_t Backlog = 32;
constexpr size_t PipeSize = 8192;
constexpr size_t ChunkSize = 256;
constexpr uint32_t ClientStack = 2048;

typedef uint32_t CliSocketClientEvent;
enum : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
};

constexpr char OverloadMessage[] =
    "\033[94m   ___               _ _        \r\n"
    "  / _ \\__   ___ __ ___| | |_ __ _ \r\n"
    " | | | \\ \\ / / '__/ _ \\ | __/ _` |\r\n"
    " | |_| |\\ V /| | |  __/ | || (_| |\r\n"
    "  \\___/  \\_/ |_|  \\___|_|\\__\\__,_|\r\n\r\n"
    "\033[91mNetwork stack overloaded. Close some connections (HTTP, CLI) and try again later.\033[0m\r\n";

struct CliSocketClient {
    struct tcp_pcb* socket; // NULL once lwIP has dropped it
    RovaEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    RovaEventFlag* event_flag;
    struct pbuf* pending_data;
    size_t pending_offset;
    bool tx_in_flight;
    CliTelnet telnet; // lwIP thread or core lock, as the receive chain
    uint8_t copy_buf[ChunkSize];
    uint8_t typed_buf[ChunkSize]; // What the client typed, on its way to the pipe
    char peer[24];
};

// The peer as "a.b.c.d:port", kept for the log after lwIP drops the pcb.
void describe(const struct tcp_pcb* pcb, char* out, size_t size) {
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&ip_2_ip4(&pcb->remote_ip)->addr);
    snprintf(out, size, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], pcb->remote_port);
}

// Served whatever the switch says: the USB interface (the peer is reached
// through it and this end holds its address) and the device itself. lwIP
// thread.
bool is_trusted_connection(const struct tcp_pcb* pcb) {
    const ip4_addr_t* local = ip_2_ip4(&pcb->local_ip);
    const ip4_addr_t* remote = ip_2_ip4(&pcb->remote_ip);
    if(ip4_addr_isloopback(local)) return ip4_addr_isloopback(remote);
    struct netif* usb = network_find_netif(NetworkNetifUsb);
    return usb != nullptr && ip4_route(remote) == usb && ip4_addr_cmp(netif_ip4_addr(usb), local);
}

// The answers to a telnet client's negotiation, ahead of any output still
// to come. lwIP thread or core lock.
void send_telnet_reply(CliSocketClient* client, const std::string& reply) {
    if(reply.empty() || client->socket == nullptr) return;
    if(tcp_write(client->socket, reply.data(), u16_t(reply.size()), TCP_WRITE_FLAG_COPY) != ERR_OK) {
        ROVA_LOG_W(TAG, "%s: no room for the telnet answer", client->peer);
        return;
    }
    tcp_output(client->socket);
}

// Moves what fits of the chain into the pipe, from `offset` of its first
// buffer, the telnet commands taken out; keeps the rest pending. lwIP
// thread or core lock.
void try_copy_cl2sh(CliSocketClient* client, struct pbuf* chain, size_t offset) {
    size_t moved = 0;
    std::string reply;
    struct pbuf* q = chain;
    while(q != nullptr) {
        size_t left = q->len - offset;
        size_t room = std::min(pipe_spaces_available(client->own_pipe), PipeSize);
        // Each byte taken gives at most one typed byte, so what is taken fits
        size_t n = std::min({left, room, sizeof(client->typed_buf)});
        if(n > 0) {
            size_t typed =
                client->telnet.feed(static_cast<uint8_t*>(q->payload) + offset, n, client->typed_buf, &reply);
            if(typed > 0) rova_check(pipe_send(client->own_pipe, client->typed_buf, typed) == typed);
        }
        moved += n;
        offset += n;
        if(offset < q->len) {
            if(n == room) break; // the pipe is full
            continue;
        }
        q = q->next;
        offset = 0;
    }
    send_telnet_reply(client, reply);
    if(client->socket != nullptr && moved > 0) tcp_recved(client->socket, uint16_t(moved));
    if(q == nullptr) {
        pbuf_free(chain);
        client->pending_data = nullptr;
        client->pending_offset = 0;
        return;
    }
    // Free the buffers moved whole; the rest waits for space
    if(q != chain) {
        pbuf_ref(q);
        pbuf_free(chain);
    }
    client->pending_data = q;
    client->pending_offset = offset;
}

err_t data_from_client(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)pcb;
    auto* client = static_cast<CliSocketClient*>(arg);
    if(err != ERR_OK) return ERR_OK;
    if(p == nullptr) {
        rova_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    if(client->pending_data != nullptr) {
        pbuf_cat(client->pending_data, p); // arrival order stays
        return ERR_OK;
    }
    try_copy_cl2sh(client, p, 0);
    return ERR_OK;
}

err_t sent_to_client(void* arg, struct tcp_pcb* pcb, u16_t len) {
    (void)pcb, (void)len;
    rova_event_flag_set(static_cast<CliSocketClient*>(arg)->event_flag, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

void error_on_client(void* arg, err_t err) {
    (void)err;
    auto* client = static_cast<CliSocketClient*>(arg);
    client->socket = nullptr; // freed by lwIP already
    rova_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

// One batch of shell output into the TCP send buffer, unless one is still
// in flight. Client thread; takes the core lock.
void try_copy_sh2cl(CliSocketClient* client) {
    NetworkCoreLock core;
    if(client->socket == nullptr) {
        // What the shell still prints after the client left: a normal end.
        ROVA_LOG_D(TAG, "Socket is null, not copying sh->cl");
        return;
    }
    if(client->socket->state != ESTABLISHED && client->socket->state != CLOSE_WAIT) {
        ROVA_LOG_E(TAG, "%s not established: %d", client->peer, int(client->socket->state));
        return;
    }
    size_t to_send =
        std::min<size_t>(std::min<size_t>(tcp_sndbuf(client->socket), 65535), pipe_bytes_available(client->own_pipe));
    if(to_send == 0 || client->tx_in_flight) return;
    client->tx_in_flight = true;
    while(to_send > 0) {
        size_t n = std::min(to_send, ChunkSize);
        size_t got = pipe_receive(client->own_pipe, client->copy_buf, n);
        rova_check(got == n);
        to_send -= n;
        u8_t flags = TCP_WRITE_FLAG_COPY;
        if(to_send > 0 || pipe_bytes_available(client->own_pipe) > 0) flags |= TCP_WRITE_FLAG_MORE;
        if(tcp_write(client->socket, client->copy_buf, u16_t(n), flags) != ERR_OK) {
            ROVA_LOG_E(TAG, "tcp_write error");
            break;
        }
    }
    err_t out = tcp_output(client->socket);
    if(out != ERR_OK) ROVA_LOG_W(TAG, "tcp_output error: %d (data still queued)", int(out));
}

void on_pipe_data(PipeSide* pipe, void* context) {
    (void)pipe;
    try_copy_sh2cl(static_cast<CliSocketClient*>(context));
}

void on_pipe_space(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    NetworkCoreLock core;
    if(client->pending_data != nullptr) try_copy_cl2sh(client, client->pending_data, client->pending_offset);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    rova_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

void on_event(RovaEventLoopObject object, void* context) {
    (void)object;
    auto* client = static_cast<CliSocketClient*>(context);
    uint32_t bits =
        rova_event_flag_clear(client->event_flag, CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected |
                                                      CliSocketClientEventShellExit);
    if(bits & CliSocketClientEventTcpTxDone) {
        client->tx_in_flight = false;
        if(pipe_bytes_available(client->own_pipe) > 0) try_copy_sh2cl(client);
    }
    if(bits & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        pipe_set_data_arrived_callback(client->own_pipe, nullptr, RovaEventLoopEventFlagEdge);
        pipe_set_space_freed_callback(client->own_pipe, nullptr, RovaEventLoopEventFlagEdge);
        rova_event_loop_stop(client->event_loop);
    }
}

int32_t client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    network_init_current_thread();
    if(netstat_is_overloaded(NetstatLogOnOverload)) {
        {
            NetworkCoreLock core;
            if(client->socket != nullptr) {
                struct tcp_pcb* pcb = client->socket;
                tcp_arg(pcb, nullptr);
                tcp_recv(pcb, nullptr);
                tcp_err(pcb, nullptr);
                tcp_write(pcb, OverloadMessage, sizeof(OverloadMessage) - 1, TCP_WRITE_FLAG_COPY);
                tcp_output(pcb);
                if(tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
            }
        }
        rova_event_flag_free(client->event_flag);
        delete client;
        network_deinit_current_thread();
        return -1;
    }
    client->event_loop = rova_event_loop_alloc();
    rova_event_loop_subscribe_event_flag(client->event_loop, client->event_flag,
                                         RovaEventLoopEvent(RovaEventLoopEventIn | RovaEventLoopEventFlagEdge),
                                         on_event, client);
    PipeSideBundle bundle = pipe_alloc(PipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, on_pipe_data, RovaEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, on_pipe_space, RovaEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, on_pipe_broken, RovaEventLoopEventFlagEdge);
    {
        NetworkCoreLock core;
        if(client->socket != nullptr) {
            tcp_recv(client->socket, data_from_client);
            tcp_sent(client->socket, sent_to_client);
        } else {
            // Reset before this thread ran: the flag was set before the loop
            // watched it, so it is set again for the loop to see.
            rova_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
        }
    }
    client->main_registry = static_cast<CliRegistry*>(rova_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);

    ROVA_LOG_D(TAG, "Started for %s", client->peer);
    rova_event_loop_run(client->event_loop);
    ROVA_LOG_D(TAG, "Stopped for %s", client->socket == nullptr ? "NULL:0" : client->peer);

    {
        NetworkCoreLock core;
        if(client->pending_data != nullptr) pbuf_free(client->pending_data);
        client->pending_data = nullptr;
        if(client->socket != nullptr) {
            tcp_arg(client->socket, nullptr);
            tcp_recv(client->socket, nullptr);
            tcp_sent(client->socket, nullptr);
            tcp_err(client->socket, nullptr);
            err_t err = tcp_close(client->socket);
            if(err != ERR_OK) {
                ROVA_LOG_W(TAG, "tcp_close failed with err %d, aborting", int(err));
                tcp_abort(client->socket);
            }
            client->socket = nullptr;
        }
    }
    pipe_set_broken_callback(client->own_pipe, nullptr, RovaEventLoopEventFlagEdge);
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe); // the shell sees its pipe broken and ends
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    rova_record_close(RECORD_CLI);
    rova_event_loop_unsubscribe(client->event_loop, client->event_flag);
    rova_event_flag_free(client->event_flag);
    rova_event_loop_free(client->event_loop);
    delete client;
    network_deinit_current_thread();
    return 0;
}

void free_when_stopped(RovaThread* thread, RovaThreadState state, void*) {
    if(state == RovaThreadStateStopped) rova_thread_free(thread);
}

void client_start(CliSocketClient* client) {
    RovaThread* thread = rova_thread_alloc_ex("CliSocketClient", ClientStack, client_thread, client);
    rova_thread_set_state_callback(thread, free_when_stopped);
    rova_thread_start(thread);
}

// Until the client thread has set up: refused data stays with lwIP, which
// offers it again later.
err_t hold_data(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)arg, (void)pcb, (void)p, (void)err;
    return ERR_MEM;
}

// A Wi-Fi client of a device whose command line is not served there is told
// why and how to change it, then the connection closes.
constexpr char RefusedText[] = "The command line is not served over Wi-Fi on this device.\r\n"
                               "To serve it, run `sysctl cli_wifi_enabled 1` on the command line over USB.\r\n";

err_t refuse(struct tcp_pcb* pcb) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr); // what the client sends is dropped
    tcp_write(pcb, RefusedText, sizeof(RefusedText) - 1, 0);
    tcp_output(pcb);
    if(tcp_close(pcb) == ERR_OK) return ERR_OK;
    tcp_abort(pcb);
    return ERR_ABRT;
}

err_t accept_callback(void* arg, struct tcp_pcb* newpcb, err_t err) {
    (void)arg;
    if(err != ERR_OK || newpcb == nullptr) {
        ROVA_LOG_E(TAG_SERVER, "Error accepting connection: %d", int(err));
        return err == ERR_OK ? err_t(ERR_VAL) : err;
    }
    char peer[24];
    describe(newpcb, peer, sizeof(peer));
    if(!is_trusted_connection(newpcb) && !sysctl_get_cli_wifi_enabled()) {
        ROVA_LOG_I(TAG_SERVER, "Rejected WiFi CLI from %s (disabled by sysctl)", peer);
        return refuse(newpcb);
    }
    ROVA_LOG_I(TAG_SERVER, "Accepted %s", peer);
    // The client owns the connection from here: a reset before its thread
    // runs reaches it through the error callback, which the thread checks
    // before it touches the connection.
    auto* client = new CliSocketClient{};
    client->socket = newpcb;
    client->event_flag = rova_event_flag_alloc();
    memcpy(client->peer, peer, sizeof(peer));
    tcp_arg(newpcb, client);
    tcp_recv(newpcb, hold_data);
    tcp_err(newpcb, error_on_client);
    client_start(client);
    return ERR_OK;
}

void init_callback(void* context) {
    (void)context;
    struct tcp_pcb* pcb = tcp_new();
    rova_check(pcb != nullptr);
    rova_check(tcp_bind(pcb, IP_ANY_TYPE, Port) == ERR_OK);
    struct tcp_pcb* listener = tcp_listen_with_backlog(pcb, Backlog);
    rova_check(listener != nullptr);
    tcp_arg(listener, listener);
    tcp_accept(listener, accept_callback);
    ROVA_LOG_I(TAG_SERVER, "Started");
}

} // namespace

void cli_socket_on_system_start(void) {
    rova_record_open("network");
    tcpip_callback(init_callback, nullptr);
}
