/*
 * Runs a buffer through one digest in a single update; the text form hashes into a local 32-byte
 * array first, then turns that into hex.
 */
#include "digest/sha256_calc.h"

#include "digest_internal.h"
#include "text/hex.h"

void sha256_calc_buffer(const void* buffer, size_t size, uint8_t* output32) {
    rova_check(buffer);
    rova_check(output32);
    Digest digest(EVP_sha256());
    digest.update(buffer, size);
    digest.finish(output32);
}

void sha256_string_calc_buffer(const void* buffer, size_t size, RovaString* string) {
    rova_check(string);
    uint8_t output[32];
    sha256_calc_buffer(buffer, size, output);
    hex_bytes_to_string(output, sizeof(output), string);
}
