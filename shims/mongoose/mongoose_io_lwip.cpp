// lwIP's sockets as the manager backend of the firmware. The installed lwIP
// offsets its descriptors (LWIP_SOCKET_OFFSET) and uses the host's socket
// types, so the calls map one to one.
#include <lwip/sockets.h>

#include <fcntl.h>

#include "mongoose_io.h"

static int lw_set_nonblocking(int s) {
    return lwip_fcntl(s, F_SETFL, O_NONBLOCK);
}

static int lw_poll(struct pollfd* fds, nfds_t nfds, int timeout) {
    return lwip_poll(fds, nfds, timeout);
}

static const struct mg_io_ops lwip_ops = {
    "lwip",      lwip_socket, lwip_bind, lwip_listen,        lwip_accept,     lwip_connect,    lwip_recvfrom,
    lwip_sendto, lwip_close,  lw_poll,   lw_set_nonblocking, lwip_setsockopt, lwip_getsockopt, lwip_getsockname,
};

extern "C" const struct mg_io_ops* mg_io_default(void) {
    return &lwip_ops;
}
