// The file forms of MD5 and SHA-256: read a storage file in pieces and
// feed the digest.
#include "digest_internal.h"
#include "text/hex.h"
#include "digest/md5_calc.h"
#include "digest/sha256_calc.h"

#include <memory>

namespace {

constexpr size_t Md5PieceSize = 512;
constexpr size_t Sha256PieceSize = 32768;

// Digests the file at `path`; false when it cannot be opened or a read
// fails (the digest is finished either way).
bool digest_file(const EVP_MD* md, size_t piece_size, File* file, const char* path, uint8_t* output,
                 FS_Error* file_error) {
    rova_check(file && path && output);
    bool success = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(success) {
        Digest digest(md);
        auto buffer = std::make_unique<uint8_t[]>(piece_size);
        for(;;) {
            const size_t got = storage_file_read(file, buffer.get(), piece_size);
            if(storage_file_get_error(file) != FSE_OK) success = false;
            if(got == 0 || !success) break;
            digest.update(buffer.get(), got);
        }
        digest.finish(output);
    }
    if(file_error) *file_error = storage_file_get_error(file);
    // A handle counts as open even after a refused open.
    storage_file_close(file);
    return success;
}

// The digest as lower-case hexadecimal text; empty on failure.
template <size_t DigestSize>
bool digest_file_to_text(const EVP_MD* md, size_t piece_size, File* file, const char* path, RovaString* output,
                         FS_Error* file_error) {
    rova_check(output);
    uint8_t digest[DigestSize];
    const bool success = digest_file(md, piece_size, file, path, digest, file_error);
    if(success) {
        hex_bytes_to_string(digest, sizeof(digest), output);
    } else {
        rova_string_reset(output);
    }
    return success;
}

} // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output16[16], FS_Error* file_error) {
    return digest_file(EVP_md5(), Md5PieceSize, file, path, output16, file_error);
}

bool md5_string_calc_file(File* file, const char* path, RovaString* output, FS_Error* file_error) {
    return digest_file_to_text<16>(EVP_md5(), Md5PieceSize, file, path, output, file_error);
}

bool sha256_calc_file(File* file, const char* path, uint8_t output32[32], FS_Error* file_error) {
    return digest_file(EVP_sha256(), Sha256PieceSize, file, path, output32, file_error);
}

bool sha256_string_calc_file(File* file, const char* path, RovaString* output, FS_Error* file_error) {
    return digest_file_to_text<32>(EVP_sha256(), Sha256PieceSize, file, path, output, file_error);
}
