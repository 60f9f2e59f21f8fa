// An incremental message digest over libcrypto, shared by the buffer and
// the file forms of the digests.
#pragma once

#include "rova/rova.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

class Digest {
  public:
    // `md` is EVP_sha256() or EVP_md5().
    explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        rova_check(ctx_);
        rova_check(EVP_DigestInit_ex(ctx_, md, nullptr) == 1);
    }
    ~Digest() {
        EVP_MD_CTX_free(ctx_);
    }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, size_t size) {
        rova_check(EVP_DigestUpdate(ctx_, data, size) == 1);
    }
    // `output` holds the digest's size (32 for SHA-256, 16 for MD5).
    void finish(uint8_t* output) {
        rova_check(EVP_DigestFinal_ex(ctx_, output, nullptr) == 1);
    }

  private:
    EVP_MD_CTX* ctx_;
};
