/*
 * Turns filesystem paths into Unix stream sockets, listening or connected. Both ends build the
 * address first, so an unusable path fails before a descriptor is opened. The listener then clears
 * the path, because bind refuses a name that exists. A failure after socket() closes the
 * descriptor, so the caller owns one only when the result is not -1.
 */
#include "host_socket/host_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool host_socket_unix_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminating null needs a byte: of
    // Linux's 108, 107 are left for characters.
    if(path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int host_socket_listen_unix(const std::string& path, int backlog, std::string& error) {
    sockaddr_un address;
    if(!host_socket_unix_address(path, address)) {
        error = "socket path \"" + path + "\" is empty or too long";
        return -1;
    }
    struct stat info;
    // lstat does not follow a symbolic link, so a link is refused even when it points to a socket.
    if(lstat(path.c_str(), &info) == 0) {
        // Only a socket left by an earlier run is replaced.
        if(!S_ISSOCK(info.st_mode)) {
            error = "\"" + path + "\" exists and is not a socket";
            return -1;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    // Whoever reaches it drives the device: this user only.
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(path.c_str(), 0600) != 0 ||
       listen(fd, backlog) != 0) {
        error = "cannot listen on \"" + path + "\": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int host_socket_connect_unix(const std::string& path) {
    sockaddr_un address;
    if(!host_socket_unix_address(path, address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
