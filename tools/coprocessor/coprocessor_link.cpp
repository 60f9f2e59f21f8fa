/*
 * Frames a byte stream on a Unix socket into data messages and one-bit line messages. The two
 * senders build the same frames that the decoder's feed takes apart, so type bytes, lengths and
 * limits have to change on both sides together. The listen and connect functions make the two ends
 * of the socket and hand the caller a descriptor to close, or -1.
 */
#include "coprocessor_link.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end the
// process. False can come after part of the bytes has gone out, which leaves the stream in the
// middle of a message.
bool send_all(int fd, const uint8_t* bytes, size_t size) {
    while(size > 0) {
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if(sent < 0 && errno == EINTR) continue;
        if(sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool unix_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, since the copy below includes the
    // terminating zero.
    if(path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

// Input may be cut anywhere: the partial header and the count of data bytes still due live in
// members between calls. Data is passed on in pieces as it arrives, not gathered into whole
// messages. False means the framing is lost; nothing here searches for the next message.
bool CoprocessorLinkDecoder::feed(const uint8_t* bytes, size_t size, const DataSink& on_data,
                                  const LineSink& on_line) {
    while(size > 0) {
        if(data_left_ > 0) {
            size_t take = size < data_left_ ? size : data_left_;
            on_data(bytes, take);
            bytes += take;
            size -= take;
            data_left_ -= take;
            continue;
        }
        header_[header_filled_++] = *bytes++;
        size--;
        uint8_t type = header_[0];
        if(type == CoprocessorLinkTypeCts || type == CoprocessorLinkTypeReset) {
            if(header_filled_ < 2) continue;
            header_filled_ = 0;
            if(header_[1] > 1) return false;
            on_line(CoprocessorLinkType(type), header_[1] == 1);
        } else if(type == CoprocessorLinkTypeData) {
            if(header_filled_ < 3) continue;
            header_filled_ = 0;
            // The length is little-endian: bytes 0x2C 0x01 give 300.
            data_left_ = size_t(header_[1]) | size_t(header_[2]) << 8;
            if(data_left_ == 0 || data_left_ > CoprocessorLinkDataMax) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Longer data is split into several frames. Size 0 sends nothing, as feed refuses an empty data
// frame.
bool coprocessor_link_send_data(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        size_t part = size < CoprocessorLinkDataMax ? size : CoprocessorLinkDataMax;
        const uint8_t header[3] = {CoprocessorLinkTypeData, uint8_t(part), uint8_t(part >> 8)};
        if(!send_all(fd, header, sizeof(header)) || !send_all(fd, data, part)) return false;
        data += part;
        size -= part;
    }
    return true;
}

bool coprocessor_link_send_line(int fd, CoprocessorLinkType type, bool level) {
    const uint8_t message[2] = {type, uint8_t(level ? 1 : 0)};
    return send_all(fd, message, sizeof(message));
}

int coprocessor_link_listen(const std::string& path, std::string& error) {
    sockaddr_un address;
    if(!unix_address(path, address)) {
        error = "socket path \"" + path + "\" is empty or too long";
        return -1;
    }
    struct stat info;
    // With lstat a symbolic link counts as itself, not as its target, so it is refused here. A
    // socket left by an earlier run is removed, because bind fails on an existing name.
    if(lstat(path.c_str(), &info) == 0) {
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
    // The mode is narrowed before listen, as nobody can connect until then.
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(path.c_str(), 0600) != 0 ||
       listen(fd, 1) != 0) {
        error = "cannot listen on \"" + path + "\": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int coprocessor_link_connect(const std::string& path) {
    sockaddr_un address;
    if(!unix_address(path, address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
