/*
 * Runs TLS for outgoing Mongoose connections on OpenSSL. mongoose_tls_init builds a record for the
 * connection with its context, CA chain, optional client certificate and server name, then
 * registers a table of hooks with the manager. From then on the framework drives the handshake,
 * sending and receiving through those hooks, while OpenSSL reaches the raw socket through a custom
 * BIO that points back at the record. Nothing here blocks: a socket that is not ready becomes a
 * retry at a later poll. Failed set-up frees the record and leaves the connection without TLS.
 */
#include "mongoose_tls/mongoose_tls.h"

#include "mongoose_tls/ca_storage.h"
#include "mongoose_tls_device.h"
#include "mongoose_tls_internal.h"

#include "rova/rova.h"
#include "storage_api/storage_api.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#define TAG "MongooseTls"

namespace {

// The transport's results in the codes of the device's TLS library, so that
// handshake failures read the same in both logs.
constexpr int TransportConnReset = -0x0050;
constexpr int TransportRecvFailed = -0x004C;
constexpr int TransportSendFailed = -0x004E;

// Certificate and key files are read whole; larger ones are refused like an
// oversized CA bundle.
constexpr unsigned long long FileMaxSize = CA_STORAGE_BUNDLE_MAX_SIZE;

// The connection's TLS record, freed by the framework's TLS free routine.
struct MongooseTlsRecord {
    // Not a reference of its own: the store lives as long as conf does, so record_free leaves it
    // alone.
    X509_STORE* ca = nullptr;        // the context's, from the record "ca_storage"
    STACK_OF(X509) * cert = nullptr; // own chain, leaf first
    EVP_PKEY* pk = nullptr;          // own private key
    SSL* ssl = nullptr;              // the SSL context
    SSL_CTX* conf = nullptr;         // the SSL configuration
    struct mg_connection* connection = nullptr;
    // Set by the BIO callbacks and read by the hooks after OpenSSL returns, since OpenSSL's own
    // error does not tell a reset from another socket failure. Each hook clears it before it calls
    // OpenSSL.
    int transport_error = 0; // last result of the transport, 0: none
};

MongooseTlsRecord* record_of(struct mg_connection* c) {
    return static_cast<MongooseTlsRecord*>(c->tls);
}

unsigned last_error_code() {
    return mongoose_tls::error_code(ERR_peek_last_error());
}

// --- Transport: the record's bytes go through the framework's raw socket.

// Would-block is no failure: libssl retries at the next poll.
int transport_result(MongooseTlsRecord* record, BIO* bio, long n, bool reading) {
    // The retry flag decides what OpenSSL makes of the -1 below. With it, SSL_get_error reports
    // WANT_READ or WANT_WRITE and the hooks wait. Without it, the failure is final and
    // transport_error holds the reason.
    record->transport_error = 0;
    if(n >= 0) return int(n);
    if(n == MG_IO_WAIT) {
        if(reading)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
    } else if(n == MG_IO_RESET) {
        record->transport_error = TransportConnReset;
    } else {
        record->transport_error = reading ? TransportRecvFailed : TransportSendFailed;
    }
    return -1;
}

int transport_write(BIO* bio, const char* data, int len) {
    auto* record = static_cast<MongooseTlsRecord*>(BIO_get_data(bio));
    // A flag left from an earlier would-block would make a hard failure look like one worth
    // retrying.
    BIO_clear_retry_flags(bio);
    return transport_result(record, bio, mg_io_send(record->connection, data, size_t(len)), false);
}

int transport_read(BIO* bio, char* data, int len) {
    auto* record = static_cast<MongooseTlsRecord*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    return transport_result(record, bio, mg_io_recv(record->connection, data, size_t(len)), true);
}

long transport_ctrl(BIO*, int cmd, long, void*) {
    // libssl flushes the BIO after writing handshake messages and treats a result of 0 as a
    // failure. There is no buffer here to flush, so success is reported at once.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* transport_method() {
    static BIO_METHOD* method = nullptr;
    static std::once_flag made;
    // The method table is built once and shared by the BIOs of all connections, whichever thread
    // comes first. It is never freed, as live BIOs point to it.
    std::call_once(made, [] {
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mongoose connection");
        rova_check(method);
        BIO_meth_set_write(method, transport_write);
        BIO_meth_set_read(method, transport_read);
        BIO_meth_set_ctrl(method, transport_ctrl);
    });
    return method;
}

// --- Client certificate sources.

std::optional<mongoose_tls::Buffer> read_file(Storage* storage, const char* path) {
    // Returns the content plus one zero byte, or nothing on failure, which has then been logged.
    // An 800-byte file gives a buffer of 801, so the DER parsers must pass size() - 1.
    File* file = storage_file_alloc(storage);
    std::optional<mongoose_tls::Buffer> content;
    do {
        if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ROVA_LOG_E(TAG, "Failed to open file for reading: %s", storage_file_get_error_desc(file));
            break;
        }
        const unsigned long long size = storage_file_size(file);
        if(size > FileMaxSize) {
            ROVA_LOG_E(TAG, "File size exceeds %llu KB: %s", FileMaxSize / 1000, path);
            break;
        }
        // One terminating zero, as PEM parsers of the device's library expect.
        mongoose_tls::Buffer buffer(size + 1, 0);
        if(storage_file_read(file, buffer.data(), size) != size) {
            ROVA_LOG_E(TAG, "Failed to read file: %s", storage_file_get_error_desc(file));
            break;
        }
        content = std::move(buffer);
    } while(false);
    storage_file_free(file);
    return content;
}

bool is_pem(const mongoose_tls::Buffer& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).find("-----BEGIN") !=
           std::string_view::npos;
}

bool push_der_certificate(STACK_OF(X509) * chain, const uint8_t* der, size_t len) {
    const unsigned char* cursor = der;
    X509* cert = d2i_X509(nullptr, &cursor, long(len));
    if(!cert) {
        ROVA_LOG_E(TAG, "Cert parse error -0x%04X", last_error_code());
        return false;
    }
    // The stack takes over the certificate, and record_free releases it along with the stack.
    sk_X509_push(chain, cert);
    return true;
}

// A DER certificate or PEM certificates (all of them, in file order).
bool parse_certificates(STACK_OF(X509) * chain, const mongoose_tls::Buffer& data) {
    // The zero that read_file appended is not part of the DER data, so it is left off the length.
    if(!is_pem(data)) return push_der_certificate(chain, data.data(), data.size() - 1);
    BIO* bio = BIO_new_mem_buf(data.data(), int(data.size()));
    rova_check(bio);
    bool ok = true;
    for(;;) {
        ERR_clear_error();
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if(!cert) {
            const unsigned long error = ERR_peek_last_error();
            const bool at_end = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            // "No start line" is the normal end once a certificate has been read. With none in the
            // chain, the same error means that the file held no certificate, which is a failure.
            // Any other error fails the whole file, even after good certificates.
            if(!at_end || sk_X509_num(chain) == 0) {
                ROVA_LOG_E(TAG, "Cert parse error -0x%04X", mongoose_tls::error_code(error));
                ok = false;
            }
            break;
        }
        sk_X509_push(chain, cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    return ok;
}

// Given to the PEM reader in place of OpenSSL's default callback, which would ask for a passphrase
// on the terminal. As no passphrase is supplied, encrypted keys are refused.
int no_password(char*, int, int, void*) {
    return 0;
}

EVP_PKEY* parse_private_key(const mongoose_tls::Buffer& data) {
    ERR_clear_error();
    EVP_PKEY* key = nullptr;
    if(is_pem(data)) {
        BIO* bio = BIO_new_mem_buf(data.data(), int(data.size()));
        rova_check(bio);
        key = PEM_read_bio_PrivateKey(bio, nullptr, no_password, nullptr);
        BIO_free(bio);
    } else {
        const unsigned char* cursor = data.data();
        key = d2i_AutoPrivateKey(nullptr, &cursor, long(data.size() - 1));
    }
    if(!key) ROVA_LOG_E(TAG, "Key parse error -0x%04X", last_error_code());
    return key;
}

// Needs both paths. Whatever was already stored in the record on a failure is freed by
// record_free, so there is no clean-up here.
bool load_custom(MongooseTlsRecord* record, const TlsClientCertPaths& paths) {
    if(!paths.certificate || !paths.private_key) return false;
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    bool ok = false;
    do {
        auto cert = read_file(storage, paths.certificate);
        if(!cert || !parse_certificates(record->cert, *cert)) break;
        auto key = read_file(storage, paths.private_key);
        if(!key) break;
        record->pk = parse_private_key(*key);
        // Wipes the key file's bytes before the buffer returns to the heap, whether or not the key
        // parsed. From here only the EVP_PKEY holds the key.
        OPENSSL_cleanse(key->data(), key->size());
        ok = record->pk != nullptr;
    } while(false);
    rova_record_close(RECORD_STORAGE);
    return ok;
}

bool load_device(MongooseTlsRecord* record) {
    mongoose_tls::DeviceIdentity identity;
    if(!mongoose_tls_device_load(&identity)) return false;
    for(const auto& der : identity.certificates) {
        if(!push_der_certificate(record->cert, der.data(), der.size())) return false;
    }
    // The record holds the key from here on, and record_free releases it.
    record->pk = identity.key;
    return true;
}

// No client certificate is a valid choice: the stack stays empty and install_own_certificate
// passes it through. An unknown type fails the set-up instead of connecting without the
// certificate that was asked for.
bool load_client_certificate(MongooseTlsRecord* record, const TlsClientCertInfo& info) {
    switch(info.type) {
    case TlsClientCertTypeNone:
        return true;
    case TlsClientCertTypeDevice:
        return load_device(record);
    case TlsClientCertTypeCustom:
        return load_custom(record, info.paths);
    default:
        return false;
    }
}

bool install_own_certificate(MongooseTlsRecord* record) {
    if(sk_X509_num(record->cert) == 0) return true;
    ERR_clear_error();
    // Entry 0 must be the leaf, and the entries after it are sent as its chain. The context takes
    // its own references, so the record still frees its copies. The key comes last because OpenSSL
    // then checks it against the leaf already set.
    bool ok = SSL_CTX_use_certificate(record->conf, sk_X509_value(record->cert, 0)) == 1;
    for(int i = 1; ok && i < sk_X509_num(record->cert); i++)
        ok = SSL_CTX_add1_chain_cert(record->conf, sk_X509_value(record->cert, i)) == 1;
    if(ok && record->pk) ok = SSL_CTX_use_PrivateKey(record->conf, record->pk) == 1;
    // The text names an mbedtls function although the calls above are OpenSSL's, so search for
    // this message here when it turns up in a log.
    if(!ok) ROVA_LOG_E(TAG, "mbedtls_ssl_conf_own_cert() failed: -%04X", last_error_code());
    return ok;
}

// --- Server name and CA chain.

bool is_ip_literal(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two kinds. The parsed address is
    // thrown away, as only the success of the parse matters.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// SNI carries names only; an address literal is checked against the
// certificate's IP entries instead.
bool set_server_name(SSL* ssl, const std::string& host) {
    if(is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    // Two separate settings: the first sends the name to the server so that it can pick a
    // certificate, the second makes verification compare that certificate with the name. Dropping
    // the second would accept any host's certificate from a trusted CA.
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

void use_ca_chain(MongooseTlsRecord* record) {
    auto* storage = static_cast<CaStorage*>(rova_record_open(RECORD_CA_STORAGE));
    // This call returns a reference of our own, which has to be released below once the context
    // has taken its share.
    X509_STORE* chain = ca_storage_get_cert_chain(storage);
    SSL_CTX_set1_cert_store(record->conf, chain);
    // The context holds its own reference for the connection's life.
    record->ca = chain;
    X509_STORE_free(chain);
    rova_record_close(RECORD_CA_STORAGE);
}

// --- The framework's TLS hook.

void record_free(MongooseTlsRecord* record) {
    // Serves half-built records too, as each of these calls accepts null. The SSL object goes
    // first and takes the BIO with it; the BIO points at the record, so the record is deleted
    // last.
    SSL_free(record->ssl);
    SSL_CTX_free(record->conf);
    sk_X509_pop_free(record->cert, X509_free);
    EVP_PKEY_free(record->pk);
    delete record;
}

bool hook_init(struct mg_connection*, const struct mg_tls_opts*) {
    // Outgoing connections are set up by mongoose_tls_init, which knows the
    // configuration; the firmware serves nothing over TLS.
    ROVA_LOG_E(TAG, "TLS is set up by mongoose_tls_init only");
    return false;
}

// Called again at each poll until the handshake ends. It has three outcomes: done, which raises
// MG_EV_TLS_HS; waiting for the socket, which returns quietly; and failed, which closes the
// connection through mg_error.
void hook_handshake(struct mg_connection* c) {
    MongooseTlsRecord* record = record_of(c);
    record->transport_error = 0;
    // Discards an error left from earlier device key work, so that the one taken after the
    // handshake belongs to this attempt.
    mongoose_tls_device_take_error();
    ERR_clear_error();
    const int rc = SSL_do_handshake(record->ssl);
    if(rc == 1) {
        // Cleared before the event is raised, so that a handler already sees the connection as
        // past its handshake.
        c->is_tls_hs = 0;
        mg_call(c, MG_EV_TLS_HS, nullptr);
        return;
    }
    const int error = SSL_get_error(record->ssl, rc);
    if(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    const long verify = SSL_get_verify_result(record->ssl);
    const int device_error = mongoose_tls_device_take_error();
    // The most specific cause wins: OpenSSL's code is replaced by a transport error, and that by a
    // device error. A reset peer, for example, has transport_error -0x0050, which is negated to
    // 0x50 and printed as "-0x0050".
    unsigned code = last_error_code();
    if(record->transport_error) code = unsigned(-record->transport_error);
    if(device_error) code = unsigned(-device_error);
    if(verify != X509_V_OK) {
        ROVA_LOG_W(TAG, "Server certificate: %s", X509_verify_cert_error_string(verify));
    }
    mg_error(c, "TLS handshake: -0x%04X", code);
}

void hook_free(struct mg_connection* c) {
    record_free(record_of(c));
    c->tls = nullptr;
}

// Returns the count written, MG_IO_WAIT when the socket is not ready, MG_IO_RESET for a reset peer
// and MG_IO_ERR otherwise. Waiting for input is possible here too, since TLS may have to read
// before it can write.
long hook_send(struct mg_connection* c, const void* buf, size_t len) {
    MongooseTlsRecord* record = record_of(c);
    record->transport_error = 0;
    size_t written = 0;
    ERR_clear_error();
    if(SSL_write_ex(record->ssl, buf, len, &written) == 1) return long(written);
    const int error = SSL_get_error(record->ssl, 0);
    if(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return MG_IO_WAIT;
    return record->transport_error == TransportConnReset ? MG_IO_RESET : MG_IO_ERR;
}

long hook_recv(struct mg_connection* c, void* buf, size_t len) {
    MongooseTlsRecord* record = record_of(c);
    record->transport_error = 0;
    size_t got = 0;
    ERR_clear_error();
    if(SSL_read_ex(record->ssl, buf, len, &got) == 1) return long(got);
    const int error = SSL_get_error(record->ssl, 0);
    if(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return MG_IO_WAIT;
    // SSL_ERROR_ZERO_RETURN means that the peer closed its TLS side in an orderly way. It is
    // reported like a reset because either way no more data will come.
    if(error == SSL_ERROR_ZERO_RETURN || record->transport_error == TransportConnReset) return MG_IO_RESET;
    return MG_IO_ERR;
}

// Counts bytes already decrypted but not yet read. The socket does not show as readable for these,
// so the framework has to ask here or they could sit until more traffic arrives.
size_t hook_pending(struct mg_connection* c) {
    MongooseTlsRecord* record = record_of(c);
    return record && record->ssl ? size_t(SSL_pending(record->ssl)) : 0;
}

// The manager keeps a pointer to this table, so it must have static lifetime.
constexpr struct mg_tls_ops TlsOps = {
    .init = hook_init,
    .handshake = hook_handshake,
    .free = hook_free,
    .send = hook_send,
    .recv = hook_recv,
    .pending = hook_pending,
};

// --- Set-up steps.

bool setup_configuration(MongooseTlsRecord* record) {
    ERR_clear_error();
    record->conf = SSL_CTX_new(TLS_client_method());
    record->cert = sk_X509_new_null();
    if(!record->conf || !record->cert) {
        ROVA_LOG_E(TAG, "mbedtls_ssl_config_defaults() failed: -%04X", last_error_code());
        return false;
    }
    // Anything below TLS 1.2 is refused, and the peers settle on 1.2 or 1.3.
    SSL_CTX_set_min_proto_version(record->conf, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(record->conf, TLS1_3_VERSION);
    return true;
}

bool setup_ssl(MongooseTlsRecord* record, const std::string& host, bool verify) {
    ERR_clear_error();
    record->ssl = SSL_new(record->conf);
    BIO* bio = record->ssl ? BIO_new(transport_method()) : nullptr;
    if(!record->ssl || !bio || !set_server_name(record->ssl, host)) {
        // Until SSL_set_bio is called the BIO belongs to this function, so it is freed here. The
        // SSL object stays in the record for record_free.
        BIO_free(bio);
        ROVA_LOG_E(TAG, "mbedtls_ssl_setup() failed: -%04X", last_error_code());
        return false;
    }
    SSL_set_verify(record->ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    BIO_set_data(bio, record);
    // OpenSSL refuses to read or write through a BIO that is not marked initialised, and a custom
    // method has to set the mark itself.
    BIO_set_init(bio, 1);
    // One BIO serves both directions, and the SSL object takes over its single reference. It must
    // not be freed separately after this.
    SSL_set_bio(record->ssl, bio, bio);
    SSL_set_connect_state(record->ssl);
    return true;
}

bool setup(MongooseTlsRecord* record, const char* url, const TlsConfig& config) {
    if(record->connection->is_listening || !setup_configuration(record)) return false;
    use_ca_chain(record);
    const struct mg_str host_part = url ? mg_url_host(url) : mg_str_n(nullptr, 0);
    // A missing URL or one without a host ends up as an empty string, which is refused below
    // because the certificate could not be checked against any name.
    const std::string host(host_part.buf ? host_part.buf : "", host_part.buf ? host_part.len : 0);
    if(host.empty()) {
        ROVA_LOG_E(TAG, "Failed to determine hostname");
        return false;
    }
    if(!load_client_certificate(record, config.client_cert_info)) {
        ROVA_LOG_E(TAG, "Failed to load client certificates");
        return false;
    }
    // The certificate must be in the context before the SSL object is made, since SSL_new copies
    // the context's certificate settings and later changes would not reach it.
    return install_own_certificate(record) && setup_ssl(record, host, !config.is_server_cert_ignored);
}

} // namespace

bool mongoose_tls_init(struct mg_connection* connection, const char* url, const TlsConfig* config) {
    rova_check(connection && config);
    // Set for the whole manager, not just this connection, and left in place if the set-up below
    // fails.
    connection->mgr->tls_ops = &TlsOps;
    auto* record = new MongooseTlsRecord{};
    record->connection = connection;
    // Stored before the set-up so that the hooks can find the record. On failure it is cleared
    // again, and the caller gets false and a connection with no TLS state attached.
    connection->tls = record;
    if(!setup(record, url, *config)) {
        record_free(record);
        connection->tls = nullptr;
        return false;
    }
    connection->is_tls = 1;
    connection->is_tls_hs = 1;
    // The manager only waits for input during a handshake: the first flight
    // goes out now.
    if(!connection->is_connecting && !connection->is_resolving) hook_handshake(connection);
    return true;
}
