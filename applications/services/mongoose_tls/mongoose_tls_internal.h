// Pieces shared by the TLS layer's files.
#pragma once

#include <openssl/err.h>

#include <cstdint>
#include <vector>

namespace mongoose_tls {

using Buffer = std::vector<uint8_t>;

// The reason part of an OpenSSL error, for "-0x%04X" log lines.
inline unsigned error_code(unsigned long error) {
    return unsigned(ERR_GET_REASON(error)) & 0xFFFFu;
}

} // namespace mongoose_tls
