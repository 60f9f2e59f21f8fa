// Unix stream sockets of the host side: the listener that the control
// socket and the co-processor's link both use, and its client. Any thread;
// none of these waits.
#pragma once

#include <sys/un.h>

#include <string>

// Fills `address` for `path`: false when the path is empty or too long.
bool host_socket_unix_address(const std::string& path, sockaddr_un& address);

// Listens at `path` (a valid address) for this user only (mode 0600), with
// `backlog` pending clients. A socket an earlier run left there is
// replaced; anything else at the path is kept and refused. The listening
// descriptor, or -1 with the reason in `error`.
int host_socket_listen_unix(const std::string& path, int backlog, std::string& error);

// Connects to the socket at `path`: the descriptor, or -1.
int host_socket_connect_unix(const std::string& path);
