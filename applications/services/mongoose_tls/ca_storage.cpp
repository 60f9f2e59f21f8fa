/*
 * Keeps one OpenSSL store of trusted CA certificates, read from the bundle file on storage, and
 * hands it out to TLS connections. Each request compares the file's size and time stamp with those
 * noted at the last load and builds a new store when they differ. A mutex covers the comparison,
 * the swap and the taking of a reference, so callers on several threads get a complete store.
 * Every store handed out carries a reference that the caller must release.
 */
#include "mongoose_tls/ca_storage.h"

#include "mongoose_tls_internal.h"

#include "rova/rova.h"
#include "storage_api/storage_api.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#define TAG "CaStorage"

// The file's signature when the chain was read: a bundle rewritten since
// (another size or time stamp) is read again.
struct BundleSignature {
    // False when either the size or the time stamp could not be read. The other two fields are
    // then zero, so two failed looks compare equal and cause no reload.
    bool present = false;
    uint64_t size = 0;
    uint32_t timestamp = 0;
    bool operator==(const BundleSignature&) const = default;
};

// The mutex guards chain and signature, which change together. The struct owns one reference to
// chain, and callers get their own.
struct CaStorage {
    RovaMutex* mutex;
    X509_STORE* chain;
    BundleSignature signature;
};

namespace {

struct BundleParse {
    int parsed = 0;
    int failed = 0;
    unsigned long first_error = 0;
};

// Every CERTIFICATE block of the bundle; other blocks are not ours to judge.
// A block that does not decode or parse is counted and left out.
BundleParse parse_bundle(X509_STORE* chain, const uint8_t* data, size_t size) {
    BundleParse result;
    // The BIO reads straight from data without copying it, so the buffer must outlive the loop.
    BIO* bio = BIO_new_mem_buf(data, int(size));
    rova_check(bio);
    for(;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* der = nullptr;
        long der_len = 0;
        // The error queue belongs to the thread and outlives calls. A stale "no start line" entry
        // would be taken for the end of the bundle.
        ERR_clear_error();
        if(PEM_read_bio(bio, &name, &header, &der, &der_len) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if(ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
            // A block whose base64 is broken: its lines are consumed, go on.
            if(!result.first_error) result.first_error = error;
            result.failed++;
            if(BIO_eof(bio)) break;
            continue;
        }
        if(strcmp(name, PEM_STRING_X509) == 0) {
            // d2i_X509 moves the pointer it is given past the parsed bytes. A copy is passed so
            // that der still points at the start when it is freed.
            const unsigned char* cursor = der;
            X509* cert = d2i_X509(nullptr, &cursor, der_len);
            if(cert && X509_STORE_add_cert(chain, cert) == 1) {
                result.parsed++;
            } else {
                if(!result.first_error) result.first_error = ERR_peek_last_error();
                result.failed++;
            }
            // The store takes its own reference when it accepts a certificate, so this one is
            // released either way. Null, after a failed parse, is fine.
            X509_free(cert);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
    }
    BIO_free(bio);
    ERR_clear_error();
    return result;
}

BundleSignature bundle_signature() {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    BundleSignature signature;
    FileInfo info{};
    signature.present = storage_common_stat(storage, CA_STORAGE_BUNDLE_PATH, &info) == FSE_OK &&
                        storage_common_timestamp(storage, CA_STORAGE_BUNDLE_PATH, &signature.timestamp) == FSE_OK;
    signature.size = signature.present ? info.size : 0;
    if(!signature.present) signature.timestamp = 0;
    rova_record_close(RECORD_STORAGE);
    return signature;
}

// Reports problems only in the log. When the file cannot be opened, is empty, too large or read
// short, the chain stays as it was passed in, which for both callers means empty.
void load_bundle(X509_STORE* chain) {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    do {
        if(!storage_file_open(file, CA_STORAGE_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ROVA_LOG_E(TAG, "Failed to open CA bundle file: %s", CA_STORAGE_BUNDLE_PATH);
            break;
        }
        const unsigned long long size = storage_file_size(file);
        if(size == 0) {
            ROVA_LOG_E(TAG, "CA bundle file is empty");
            break;
        }
        if(size > CA_STORAGE_BUNDLE_MAX_SIZE) {
            ROVA_LOG_E(TAG, "CA bundle file size exceeds %llu KB", CA_STORAGE_BUNDLE_MAX_SIZE / 1000);
            break;
        }
        mongoose_tls::Buffer buffer(size + 1, 0);
        const unsigned long long got = storage_file_read(file, buffer.data(), size);
        if(got != size) {
            ROVA_LOG_E(TAG, "Failed to read CA bundle file: expected %llu, read %llu bytes", size, got);
            break;
        }
        ROVA_LOG_D(TAG, "Load CA bundle file OK");
        const BundleParse result = parse_bundle(chain, buffer.data(), buffer.size());
        // Broken blocks do not spoil the good ones: with 120 parsed and 2 failed, the chain keeps
        // the 120 and a warning names the 2. Only a bundle yielding no certificate is logged as an
        // error.
        if(result.failed == 0 && result.parsed > 0) {
            ROVA_LOG_I(TAG, "Load CA bundle OK");
        } else if(result.parsed == 0) {
            ROVA_LOG_E(TAG, "Failed to parse CA bundle file: -0x%04X", mongoose_tls::error_code(result.first_error));
        } else {
            ROVA_LOG_W(TAG, "Failed to parse %d certificates in the chain", result.failed);
        }
    } while(false);
    storage_file_free(file);
    rova_record_close(RECORD_STORAGE);
}

} // namespace

CaStorage* ca_storage_alloc(void) {
    auto* storage = new CaStorage{rova_mutex_alloc(RovaMutexTypeNormal), X509_STORE_new(), {}};
    rova_check(storage->chain);
    // Taken before the load on purpose. If the file is rewritten in between, the stored signature
    // is the older one, and the next request reloads. The other order could pair old certificates
    // with the new signature.
    storage->signature = bundle_signature();
    load_bundle(storage->chain);
    return storage;
}

void ca_storage_free(CaStorage* storage) {
    rova_check(storage);
    X509_STORE_free(storage->chain);
    rova_mutex_free(storage->mutex);
    delete storage;
}

X509_STORE* ca_storage_get_cert_chain(CaStorage* storage) {
    rova_check(storage);
    rova_check(rova_mutex_acquire(storage->mutex, RovaWaitForever) == RovaStatusOk);
    // A bundle written since the last read (the local servers adding their
    // CA, an update) counts from this connection on; connections that hold
    // the old chain keep it until they end.
    const BundleSignature now = bundle_signature();
    if(!(now == storage->signature)) {
        ROVA_LOG_I(TAG, "CA bundle file changed: reloading");
        X509_STORE* chain = X509_STORE_new();
        rova_check(chain);
        load_bundle(chain);
        // Drops only this struct's reference, so the store itself goes away when the last
        // connection using it does.
        X509_STORE_free(storage->chain);
        storage->chain = chain;
        storage->signature = now;
    }
    X509_STORE* chain = storage->chain;
    // The reference must be taken while the mutex is held. Otherwise another thread could reload
    // and free the chain before the caller owns a share in it.
    rova_check(X509_STORE_up_ref(chain) == 1);
    rova_check(rova_mutex_release(storage->mutex) == RovaStatusOk);
    return chain;
}

void ca_storage_on_system_start(void) {
    rova_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
}
