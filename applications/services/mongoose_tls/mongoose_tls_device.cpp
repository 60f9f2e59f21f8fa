// The device key as an OpenSSL provider of our own ("ECDSA_HW"): a key
// management for P-256 keys that holds only the public half, and an ECDSA
// signature whose one-shot digest-sign hands the whole message to the
// co-processor, which hashes and signs it. It has no hash-signing, so it
// only serves where libssl signs whole messages: the TLS 1.3
// CertificateVerify.
#include "mongoose_tls_device.h"

#include "rova/rova.h"
#include "tls_crypto/tls_crypto.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

// Fetches the device and intermediate certificates from the TLS crypto service and wraps the
// device's public key in an EVP_PKEY whose signing calls go back to that service.
// mongoose_tls_device_load runs first: it fetches, starts the provider once per process, then
// pushes the certificate's point through libcrypto into key_import. When libssl later signs,
// libcrypto reaches signature_digest_sign through the dispatch tables, and that calls
// mongoose_tls_pk_sign_with_hw_crypto. libcrypto can only report success or failure, so the
// detailed code waits in a thread-local until mongoose_tls_device_take_error collects it on the
// same thread.
#define TAG "MongooseTls"

namespace {

constexpr const char* ProviderName = "ecdsa_hw";
// Used on both sides: the algorithm tables declare it and make_device_key asks for it. The two
// must stay equal, or the device key would not find this key management.
constexpr const char* ProviderProperty = "provider=ecdsa_hw";
constexpr const char* GroupName = "prime256v1";
constexpr int KeyBits = 256;
constexpr int SecurityBits = 128;
// The largest encoding: two integers of 32 bytes, each with a possible leading zero and a 2-byte
// header, make 2 * 35 = 70, plus 2 bytes for the sequence header. Reported as the key's maximum
// size and as the answer to a size query, so callers allocate enough.
constexpr int MaxSignatureSize = 72; // DER ECDSA P-256
// Digest ids of the device's TLS library, for the log.
constexpr unsigned MdSha256 = 0x09;

// Codes of the device's TLS library, kept so the logs read the same.
constexpr int ErrFeatureUnavailable = -0x7080;
constexpr int ErrSslTimeout = -0x6800;
constexpr int ErrSslInternal = -0x6C00;
constexpr int ErrBufferTooSmall = -0x6A00;

// Written by signature_digest_sign on success too (as 0), so it reflects the latest attempt. Being
// per thread, it must be read on the thread that ran the handshake.
thread_local int last_sign_error = 0;

// Created empty by key_new and filled by key_import. Until then key_has reports that there is no
// key.
struct HwKey {
    std::string group;
    mongoose_tls::Buffer public_key; // uncompressed point
};

struct HwSignature {
    // Borrowed: signature_free does not delete it, so the key must outlive the signing context.
    HwKey* key = nullptr;
    unsigned md = 0; // device library's id, 0: not a known digest
};

// Maps the digest name libcrypto passes to the id the signing function checks. Several spellings
// lead to one id and case is ignored: "sha2-256" and "SHA256" both give MdSha256. A null or
// unknown name gives 0, which does not fail the init but is refused at signing.
unsigned md_id_of(const char* name) {
    struct Row {
        const char* name;
        unsigned id;
    };
    static constexpr Row rows[] = {
        {"SHA1", 0x05},       {"SHA-1", 0x05},        {"SHA224", 0x08},      {"SHA2-224", 0x08},
        {"SHA256", MdSha256}, {"SHA2-256", MdSha256}, {"SHA-256", MdSha256}, {"SHA384", 0x0A},
        {"SHA2-384", 0x0A},   {"SHA512", 0x0B},       {"SHA2-512", 0x0B},
    };
    if(!name) return 0;
    for(const Row& row : rows) {
        if(strcasecmp(row.name, name) == 0) return row.id;
    }
    return 0;
}

// --- Key management.

void* key_new(void*) {
    return new HwKey{};
}

void key_free(void* key) {
    delete static_cast<HwKey*>(key);
}

// Answers yes for any selection, private key included, as soon as a point is present. Without
// that, checks for a private key would turn the device key down before signing.
int key_has(const void* key, int selection) {
    // The private half is the co-processor's; a key with its public half
    // stands for the pair.
    (void)selection;
    return key && !static_cast<const HwKey*>(key)->public_key.empty();
}

// Compares group and point bytes whatever the selection asks for. Both keys must be non-null.
int key_match(const void* a, const void* b, int) {
    const auto* x = static_cast<const HwKey*>(a);
    const auto* y = static_cast<const HwKey*>(b);
    return x->group == y->group && x->public_key == y->public_key;
}

// Receives the parameters that make_device_key hands to EVP_PKEY_fromdata. Group and point are
// both required, and the key is changed only after every check has passed, so a refused import
// leaves it as it was.
int key_import(void* keydata, int selection, const OSSL_PARAM params[]) {
    auto* key = static_cast<HwKey*>(keydata);
    if(!(selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) return 0;
    const OSSL_PARAM* group = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    const OSSL_PARAM* pub = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
    const char* group_name = nullptr;
    const void* point = nullptr;
    size_t point_len = 0;
    if(!group || !OSSL_PARAM_get_utf8_string_ptr(group, &group_name)) return 0;
    if(!pub || !OSSL_PARAM_get_octet_string_ptr(pub, &point, &point_len)) return 0;
    // The curve goes by two names, such as "prime256v1" and "P-256". Either is accepted, but line
    // by line the stored name is GroupName, so key_match does not see two spellings as different
    // groups.
    if(strcmp(group_name, GroupName) != 0 && strcasecmp(group_name, "P-256") != 0) return 0;
    key->group = GroupName;
    const auto* bytes = static_cast<const uint8_t*>(point);
    // Copies the point, because the parameter's memory belongs to the caller; make_device_key
    // keeps it on its stack.
    key->public_key.assign(bytes, bytes + point_len);
    return 1;
}

const OSSL_PARAM* key_import_types(int) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

// libcrypto passes an array of the values it wants. One that was not asked for is not located and
// is skipped; one that is asked for but cannot be stored fails the whole call. New entries must
// also be listed in key_gettable_params.
int key_get_params(void* keydata, OSSL_PARAM params[]) {
    auto* key = static_cast<HwKey*>(keydata);
    OSSL_PARAM* p;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, KeyBits)) return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) && !OSSL_PARAM_set_int(p, SecurityBits)) return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) && !OSSL_PARAM_set_int(p, MaxSignatureSize)) return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) && !OSSL_PARAM_set_utf8_string(p, GroupName))
        return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) && !OSSL_PARAM_set_utf8_string(p, "SHA256"))
        return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY)) &&
       !OSSL_PARAM_set_octet_string(p, key->public_key.data(), key->public_key.size()))
        return 0;
    return 1;
}

const OSSL_PARAM* key_gettable_params(void*) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

// Leads from the key to its signature algorithm: keys are registered under "EC" but signatures
// under "ECDSA", so this must match the name in Signatures.
const char* key_query_operation_name(int operation_id) {
    return operation_id == OSSL_OP_SIGNATURE ? "ECDSA" : nullptr;
}

// No export: libcrypto would move the key to the default provider, which
// lacks the private half.
const OSSL_DISPATCH KeyManagement[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<void (*)(void)>(key_new)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<void (*)(void)>(key_free)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<void (*)(void)>(key_has)},
    {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<void (*)(void)>(key_match)},
    {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<void (*)(void)>(key_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<void (*)(void)>(key_import_types)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<void (*)(void)>(key_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<void (*)(void)>(key_gettable_params)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<void (*)(void)>(key_query_operation_name)},
    {0, nullptr},
};

// --- Signature: whole-message signing by the co-processor.

void* signature_new(void*, const char*) {
    return new HwSignature{};
}

void signature_free(void* context) {
    delete static_cast<HwSignature*>(context);
}

// Keeps the key and the digest id for the later one-shot call. No hashing state is set up, as the
// message goes to the co-processor unhashed.
int signature_digest_sign_init(void* context, const char* mdname, void* key, const OSSL_PARAM[]) {
    auto* signature = static_cast<HwSignature*>(context);
    signature->key = static_cast<HwKey*>(key);
    signature->md = md_id_of(mdname);
    return signature->key != nullptr;
}

} // namespace

int mongoose_tls_pk_sign_with_hw_crypto(unsigned md_alg, const uint8_t* message, size_t message_len, uint8_t* sig,
                                        size_t sig_size, size_t* sig_len) {
    if(md_alg != MdSha256) {
        ROVA_LOG_E(TAG, "Unsupported MD algorithm 0x%02X", md_alg);
        return ErrFeatureUnavailable;
    }
    // An empty message is refused here along with one over the limit, before the service is
    // opened.
    if(message_len == 0 || message_len > TLS_CRYPTO_MESSAGE_SIZE) {
        // Beyond what the co-processor takes in one request.
        ROVA_LOG_E(TAG, "Failed to sign with hw crypto: internal error");
        return ErrSslInternal;
    }
    auto* crypto = static_cast<TlsCrypto*>(rova_record_open(RECORD_TLS_CRYPTO));
    TlsCryptoSignature signature{};
    const TlsCryptoStatus status = tls_crypto_sign(crypto, TlsCryptoKeyIdDevice, message, message_len, &signature);
    // Closed before the status is examined, so each return below leaves the record released. The
    // signature is already in the local struct by then.
    rova_record_close(RECORD_TLS_CRYPTO);
    if(status == TlsCryptoStatusErrorTimeout) {
        ROVA_LOG_E(TAG, "Failed to sign with hw crypto: timeout");
        return ErrSslTimeout;
    }
    if(status != TlsCryptoStatusOk) {
        ROVA_LOG_E(TAG, "Failed to sign with hw crypto: internal error");
        return ErrSslInternal;
    }
    // DER signatures vary in length, so the actual length is compared, not the maximum. On this
    // path, as on the other failures, sig and sig_len stay untouched.
    if(signature.length > sig_size) return ErrBufferTooSmall;
    memcpy(sig, signature.bytes, signature.length);
    *sig_len = signature.length;
    return 0;
}

namespace {

// The content a TLS 1.3 client signs in its CertificateVerify: 64 spaces,
// the context string and its zero, then the transcript hash.
bool is_tls13_client_verify(const unsigned char* tbs, size_t tbslen) {
    static constexpr std::string_view Context = "TLS 1.3, client CertificateVerify";
    constexpr size_t Padding = 64;
    // The context is 33 characters, so at least 64 + 33 + 1 = 98 bytes are needed. This must come
    // first: it keeps the reads below, up to index 97, inside the buffer.
    if(tbslen < Padding + Context.size() + 1) return false;
    for(size_t i = 0; i < Padding; i++) {
        if(tbs[i] != 0x20) return false;
    }
    // The zero is checked apart from the text because the string_view's size does not count a
    // terminator.
    return memcmp(tbs + Padding, Context.data(), Context.size()) == 0 && tbs[Padding + Context.size()] == 0;
}

int signature_digest_sign(void* context, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
                          size_t tbslen) {
    auto* signature = static_cast<HwSignature*>(context);
    // A null buffer is a size query: the caller learns how much to allocate and calls again.
    // Nothing is signed and the last error stays as it is.
    if(!sig) {
        *siglen = MaxSignatureSize;
        return 1;
    }
    // The device key signs whole messages only where TLS 1.3 asks for it;
    // TLS 1.2 would hand over its handshake transcript.
    if(!is_tls13_client_verify(tbs, tbslen)) {
        ROVA_LOG_E(TAG, "ECDSA_HW signs the TLS 1.3 CertificateVerify only");
        last_sign_error = ErrFeatureUnavailable;
        return 0;
    }
    // The provider call returns 1 for success while the signing function returns 0, hence the
    // comparison below. A digest other than SHA-256 is turned down inside this call.
    last_sign_error = mongoose_tls_pk_sign_with_hw_crypto(signature->md, tbs, tbslen, sig, sigsize, siglen);
    return last_sign_error == 0;
}

const OSSL_DISPATCH Signature[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<void (*)(void)>(signature_new)},
    {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<void (*)(void)>(signature_free)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<void (*)(void)>(signature_digest_sign_init)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<void (*)(void)>(signature_digest_sign)},
    {0, nullptr},
};

// --- The provider.

const OSSL_ALGORITHM KeyManagements[] = {
    {"EC:id-ecPublicKey", ProviderProperty, KeyManagement, "ECDSA_HW"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM Signatures[] = {
    {"ECDSA", ProviderProperty, Signature, "ECDSA_HW"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Tells libcrypto which algorithms exist for an operation; null means none. The tables are static,
// so the answer may be cached.
const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_cache) {
    *no_cache = 0;
    if(operation_id == OSSL_OP_KEYMGMT) return KeyManagements;
    if(operation_id == OSSL_OP_SIGNATURE) return Signatures;
    return nullptr;
}

const OSSL_DISPATCH Provider[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)(void)>(provider_query)},
    {0, nullptr},
};

// Hands libcrypto the query function as the provider's entry point. The context is null since the
// provider keeps no state of its own, which is why key_new and signature_new ignore their first
// argument.
int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** context) {
    *out = Provider;
    *context = nullptr;
    return 1;
}

// Runs once per process, and later calls return the stored result, so a failed start is not tried
// again. The order matters: loading a provider explicitly stops libcrypto from loading the default
// one by itself, so that one is loaded first, and the built-in must be registered before it can be
// loaded by name. The leading "?" makes the default provider a preference, so ProviderProperty can
// still select this one.
bool provider_start() {
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Everything but the device key stays with the default provider, or
        // lookups of "EC" and "ECDSA" would land here and break server
        // certificate checks and the offered groups.
        started = OSSL_PROVIDER_load(nullptr, "default") &&
                  OSSL_PROVIDER_add_builtin(nullptr, ProviderName, provider_init) &&
                  OSSL_PROVIDER_load(nullptr, ProviderName) && EVP_set_default_properties(nullptr, "?provider=default");
    });
    return started;
}

// The device key: the device certificate's public half in our key
// management.
EVP_PKEY* make_device_key(const mongoose_tls::Buffer& device_der) {
    const unsigned char* cursor = device_der.data();
    // The parser moves the pointer it is given, so it gets a copy and the buffer's own start is
    // left alone.
    X509* cert = d2i_X509(nullptr, &cursor, long(device_der.size()));
    if(!cert) {
        ROVA_LOG_E(TAG, "Cert parse error -0x%04X", mongoose_tls::error_code(ERR_peek_last_error()));
        return nullptr;
    }
    // Borrowed from the certificate, so it is not freed here and the certificate must stay until
    // the point has been copied out.
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes, so it fits with room to spare.
    uint8_t point[133];
    size_t point_len = 0;
    EVP_PKEY* key = nullptr;
    if(pub && EVP_PKEY_is_a(pub, "EC") &&
       EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &point_len)) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(GroupName), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, point_len),
            OSSL_PARAM_construct_end(),
        };
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", ProviderProperty);
        // The result is judged by key: it stays null when any step fails, and the log line below
        // covers them all. The public-key selection is what key_import insists on.
        if(ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
    }
    if(!key) ROVA_LOG_E(TAG, "Key parse error -0x%04X", mongoose_tls::error_code(ERR_peek_last_error()));
    X509_free(cert);
    return key;
}

bool fetch_certificate(TlsCrypto* crypto, TlsCryptoKeyId key_id, mongoose_tls::Buffer* der) {
    TlsCryptoCertificate certificate{};
    const TlsCryptoStatus status = tls_crypto_get_certificate(crypto, key_id, &certificate);
    if(status != TlsCryptoStatusOk) {
        ROVA_LOG_E(TAG, "Failed to get certificate from hw crypto: %s",
                   status == TlsCryptoStatusErrorTimeout ? "timeout" : "internal error");
        return false;
    }
    // Replaces the caller's buffer on success only; a failed fetch leaves it unchanged.
    der->assign(certificate.bytes, certificate.bytes + certificate.length);
    return true;
}

} // namespace

bool mongoose_tls_device_load(mongoose_tls::DeviceIdentity* identity) {
    auto* crypto = static_cast<TlsCrypto*>(rova_record_open(RECORD_TLS_CRYPTO));
    mongoose_tls::Buffer device;
    mongoose_tls::Buffer intermediate;
    // The intermediate is not requested when the device certificate fails. The record is closed
    // after both, before the OpenSSL work begins.
    const bool fetched = fetch_certificate(crypto, TlsCryptoKeyIdDevice, &device) &&
                         fetch_certificate(crypto, TlsCryptoKeyIdIntermediate, &intermediate);
    rova_record_close(RECORD_TLS_CRYPTO);
    if(!fetched) return false;
    if(!provider_start()) {
        ROVA_LOG_E(TAG, "ECDSA_HW provider failed to start");
        return false;
    }
    // Must come before the buffers are moved into identity, as it parses the device certificate.
    // The certificates are set only once the key exists.
    identity->key = make_device_key(device);
    if(!identity->key) return false;
    identity->certificates = {std::move(device), std::move(intermediate)};
    return true;
}

// Clearing on read keeps an old signing failure from being blamed for a later, unrelated handshake
// error.
int mongoose_tls_device_take_error(void) {
    const int error = last_sign_error;
    last_sign_error = 0;
    return error;
}
