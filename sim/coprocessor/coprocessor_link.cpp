/*
 * Frames the byte stream between the co-processor and its peer on a Unix socket. Data messages
 * carry a type, a two-byte length and the bytes; Cts and Reset messages carry a type and a level.
 * The decoder keeps its place between calls, so a message may arrive in pieces of any size.
 */
#include "coprocessor/coprocessor_link.h"

#include "host_socket/host_socket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

bool send_all(int fd, const uint8_t* bytes, size_t size) {
    while(size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if(sent < 0 && errno == EINTR) continue;
        if(sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

} // namespace

bool CoprocessorLinkDecoder::feed(const uint8_t* bytes, size_t size, const DataSink& on_data, const LineSink& on_line) {
    while(size > 0) {
        if(data_left_ > 0) {
            // Payload is passed on as it comes, so one message may reach on_data in several parts.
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
            // Low byte first: 2C 01 is 300. Zero and oversized lengths are refused, which the
            // sender keeps to by cutting data into parts.
            data_left_ = size_t(header_[1]) | size_t(header_[2]) << 8;
            if(data_left_ == 0 || data_left_ > CoprocessorLinkDataMax) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool coprocessor_link_send_data(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        size_t part = size < CoprocessorLinkDataMax ? size : CoprocessorLinkDataMax;
        const uint8_t header[3] = {CoprocessorLinkTypeData, uint8_t(part), uint8_t(part >> 8)};
        // Header and data leave in separate calls, so threads sharing a socket must take turns
        // around the whole function.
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
    return host_socket_listen_unix(path, 1, error);
}

int coprocessor_link_connect(const std::string& path) {
    return host_socket_connect_unix(path);
}
