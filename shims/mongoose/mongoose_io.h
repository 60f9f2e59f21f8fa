// The socket layer under the managers: one table of BSD-style calls per
// backend. mongoose_io_lwip.cpp runs them on lwIP (the firmware);
// mongoose_io_host.cpp on the host's own sockets (the shim's tests). Both
// use the host's struct sockaddr and struct pollfd, as the installed lwIP is
// built with the host's socket headers.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "mongoose.h"

struct mg_io_ops {
    const char* name;
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int s, const struct sockaddr* addr, socklen_t len);
    int (*listen)(int s, int backlog);
    int (*accept)(int s, struct sockaddr* addr, socklen_t* len);
    int (*connect)(int s, const struct sockaddr* addr, socklen_t len);
    ssize_t (*recvfrom)(int s, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen);
    ssize_t (*sendto)(int s, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen);
    int (*close)(int s);
    int (*poll)(struct pollfd* fds, nfds_t nfds, int timeout);
    int (*set_nonblocking)(int s);
    int (*setsockopt)(int s, int level, int name, const void* val, socklen_t len);
    int (*getsockopt)(int s, int level, int name, void* val, socklen_t* len);
    int (*getsockname)(int s, struct sockaddr* addr, socklen_t* len);
};

#ifdef __cplusplus
extern "C" {
#endif

// The backend linked into this program (one of the two files above).
const struct mg_io_ops* mg_io_default(void);
// The host's sockets, for tests that talk to host tools.
extern const struct mg_io_ops mg_io_host;

#ifdef __cplusplus
}
#endif
