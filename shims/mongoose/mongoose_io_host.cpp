// The host's own sockets as a manager backend (tests of the shim and of the
// protocols on it, against curl, Mosquitto or chrony on the loopback).
#include <fcntl.h>
#include <unistd.h>

#include "mongoose_io.h"

static int host_set_nonblocking(int s) {
    int flags = fcntl(s, F_GETFL, 0);
    return flags < 0 ? -1 : fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

static int host_accept(int s, struct sockaddr* addr, socklen_t* len) {
    return ::accept4(s, addr, len, SOCK_CLOEXEC);
}

static int host_socket(int domain, int type, int protocol) {
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

static ssize_t host_sendto(int s, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen) {
    // A peer that went away must give an error here, not a SIGPIPE
    return ::sendto(s, buf, len, flags | MSG_NOSIGNAL, to, tolen);
}

extern "C" const struct mg_io_ops mg_io_host = {
    "host",       host_socket,   ::bind,  ::listen, host_accept,          ::connect,
    ::recvfrom,   host_sendto,   ::close, ::poll,   host_set_nonblocking, ::setsockopt,
    ::getsockopt, ::getsockname,
};
