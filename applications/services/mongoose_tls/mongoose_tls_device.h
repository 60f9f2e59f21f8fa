// The device's client identity for TLS: its certificates from the
// co-processor and a key whose signatures the co-processor makes.
#pragma once

#include "mongoose_tls_internal.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mongoose_tls {

struct DeviceIdentity {
    std::vector<Buffer> certificates; // DER: the device's, then the intermediate
    EVP_PKEY* key = nullptr;          // the caller's
};

} // namespace mongoose_tls

// The manager's thread; blocks on the TLS crypto service. False after
// logging why.
bool mongoose_tls_device_load(mongoose_tls::DeviceIdentity* identity);

// Signs the whole of `message` with the device key (the co-processor hashes
// it with `md_alg`, which must be SHA-256). 0, or the device TLS library's
// code of the failure. Blocks on the TLS crypto service.
int mongoose_tls_pk_sign_with_hw_crypto(unsigned md_alg, const uint8_t* message, size_t message_len, uint8_t* sig,
                                        size_t sig_size, size_t* sig_len);

// The calling thread's last failed device signature (0: none), cleared.
int mongoose_tls_device_take_error(void);
