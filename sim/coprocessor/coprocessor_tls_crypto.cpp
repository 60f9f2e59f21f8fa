// The co-processor's TLS identity and its answers on the TlsCrypto channel.
#include "coprocessor/coprocessor_tls_crypto.h"
#include "intercom_protocol/intercom_channels.h"

#include "peer_api/control_commands.h"
#include "peer_api/peer_wire.h"
#include "intercom_protocol/tls_crypto_frame.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr uint8_t TlsCryptoChannel = IntercomChannelIdTlsCrypto;
constexpr uint32_t MaxDelayMs = 60000;

// The root and the key are kept as PEM, the other two certificates as DER. load_identity and
// store_identity must agree on this.
constexpr const char* RootFile = "tls_root_ca.pem";
constexpr const char* IntermediateFile = "tls_intermediate_cert.der";
constexpr const char* DeviceFile = "tls_device_cert.der";
constexpr const char* DeviceKeyFile = "tls_device_key.pem";

struct KeyFree {
    void operator()(EVP_PKEY* key) const {
        EVP_PKEY_free(key);
    }
};
struct CertFree {
    void operator()(X509* cert) const {
        X509_free(cert);
    }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The private keys of the root and the intermediate are not kept, so no further certificate can be
// issued under a finished identity.
struct Identity {
    Cert root;
    Cert intermediate;
    Cert device;
    Key device_key;
    Key wrong_key; // made anew each run, for the wrong-key script
};

// One state serves the whole process, and the mutex guards every other field. An unset dir means
// the default under the board's state directory, while an empty one means that nothing is loaded
// or stored.
struct State {
    std::mutex mutex;
    std::optional<std::string> dir; // set by the caller
    std::unique_ptr<Identity> identity;
    CoprocessorTlsCryptoScript script;
};

State& state() {
    // Built on the first call, which C++ makes safe between threads, so it does not depend on the
    // order in which globals are set up.
    static State s;
    return s;
}

Key make_key() {
    return Key(EVP_EC_gen("P-256"));
}

// Builds the extension from OpenSSL's text form. The context names both certificates because
// "hash" is worked out from the subject's public key and "keyid" is taken from the issuer; the
// public key must therefore be set before this is called.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if(!extension) return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added. The
    // -1 appends it after those already there.
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` signed by the issuer (itself when none), valid
// from an hour ago for ten years.
Cert make_certificate(const char* common_name, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                      bool is_ca) {
    Cert cert(X509_new());
    if(!cert) return nullptr;
    X509* x = cert.get();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    // Ten years of 365 days, 315360000 seconds, which still fits a 32-bit long; leap days are not
    // counted.
    X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ovrelta Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // The root has no issuer and signs itself. Its subject name must be filled in by now, since
    // the next line copies it as the issuer name.
    X509* signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    // The order matters for the root: its authority key identifier is read from its own subject
    // key identifier, which must already be there. The chain of && stops at the first extension
    // that fails, and only a certificate that is not a CA gets clientAuth.
    bool ok =
        add_extension(x, signer, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
        add_extension(x, signer, NID_key_usage, is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
        add_extension(x, signer, NID_subject_key_identifier, "hash") &&
        add_extension(x, signer, NID_authority_key_identifier, "keyid:always") &&
        (is_ca || add_extension(x, signer, NID_ext_key_usage, "clientAuth"));
    // Signing comes last because the signature covers everything set above; a later change would
    // make it invalid. X509_sign returns the signature's size, so zero or less means failure.
    if(!ok || X509_sign(x, issuer_key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// Builds the chain from the top down, since each certificate needs its issuer's name, key
// identifier and private key. The root and intermediate keys are freed on return, and any failure
// gives null rather than a partial identity.
std::unique_ptr<Identity> make_identity() {
    auto identity = std::make_unique<Identity>();
    Key root_key = make_key();
    Key intermediate_key = make_key();
    identity->device_key = make_key();
    if(!root_key || !intermediate_key || !identity->device_key) return nullptr;
    identity->root = make_certificate("Ovrelta Test Root CA", 1, root_key.get(), nullptr, root_key.get(), true);
    if(!identity->root) return nullptr;
    identity->intermediate = make_certificate("Ovrelta Test Intermediate CA", 2, intermediate_key.get(),
                                              identity->root.get(), root_key.get(), true);
    if(!identity->intermediate) return nullptr;
    identity->device = make_certificate("Ovrelta Device", 3, identity->device_key.get(), identity->intermediate.get(),
                                        intermediate_key.get(), false);
    if(!identity->device) return nullptr;
    return identity;
}

// A file that cannot be opened gives nullopt, which differs from an empty file, whose contents are
// an empty string.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string cert_der(X509* cert) {
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free after the copy. An empty result means that the encoding failed.
    int length = i2d_X509(cert, &bytes);
    if(length <= 0) return {};
    std::string der(reinterpret_cast<char*>(bytes), size_t(length));
    OPENSSL_free(bytes);
    return der;
}

Cert cert_from_der(const std::string& der) {
    // d2i_X509 moves the pointer it is given past what it has read, hence a local one. Malformed
    // bytes give a null Cert.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return Cert(d2i_X509(nullptr, &bytes, long(der.size())));
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if(PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        // The data still belongs to the BIO, so it is copied into the string before BIO_free.
        long length = BIO_get_mem_data(bio, &data);
        pem.assign(data, size_t(length));
    }
    BIO_free(bio);
    return pem;
}

// All or nothing: one file that is missing or cannot be parsed gives null, and identity_locked
// then makes a whole new set and writes it over the old one.
std::unique_ptr<Identity> load_identity(const std::string& dir) {
    auto root = read_file(dir + "/" + RootFile);
    auto intermediate = read_file(dir + "/" + IntermediateFile);
    auto device = read_file(dir + "/" + DeviceFile);
    auto key = read_file(dir + "/" + DeviceKeyFile);
    if(!root || !intermediate || !device || !key) return nullptr;
    auto identity = std::make_unique<Identity>();
    // The BIO reads straight from the string without copying it, so the string must live until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(root->data(), int(root->size()));
    identity->root.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    bio = BIO_new_mem_buf(key->data(), int(key->size()));
    identity->device_key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    identity->intermediate = cert_from_der(*intermediate);
    identity->device = cert_from_der(*device);
    if(!identity->root || !identity->device_key || !identity->intermediate || !identity->device) return nullptr;
    // A key that is not the certificate's would sign nothing a server accepts.
    if(X509_check_private_key(identity->device.get(), identity->device_key.get()) != 1) return nullptr;
    return identity;
}

bool store_identity(const std::string& dir, const Identity& identity) {
    std::string key_pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if(PEM_write_bio_PrivateKey(bio, identity.device_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        key_pem.assign(data, size_t(length));
    }
    BIO_free(bio);
    const std::string root = cert_pem(identity.root.get());
    const std::string intermediate = cert_der(identity.intermediate.get());
    const std::string device = cert_der(identity.device.get());
    // Everything is encoded before the first write, so an encoding failure leaves the files on
    // disk untouched.
    if(key_pem.empty() || root.empty() || intermediate.empty() || device.empty()) return false;
    // The key last: a set with the key present is complete.
    bool stored =
        board::peer_wire().write_file(dir + "/" + RootFile, root.data(), root.size()) &&
        board::peer_wire().write_file(dir + "/" + IntermediateFile, intermediate.data(), intermediate.size()) &&
        board::peer_wire().write_file(dir + "/" + DeviceFile, device.data(), device.size()) &&
        board::peer_wire().write_file(dir + "/" + DeviceKeyFile, key_pem.data(), key_pem.size());
    if(stored) chmod((dir + "/" + DeviceKeyFile).c_str(), 0600);
    return stored;
}

// The caller holds the mutex, here and in identity_locked. An empty result means there is nowhere
// to keep the identity, which then lasts only as long as the process or until the directory is set
// again.
std::string identity_dir_locked(State& s) {
    if(s.dir) return *s.dir;
    const std::string board_dir = board::peer_wire().state_dir();
    return board_dir.empty() ? std::string() : board_dir + "/coprocessor";
}

// The identity, loaded or made on first use; null when OpenSSL fails.
Identity* identity_locked(State& s) {
    // The pointer stays owned by the state and is good only while the caller holds the mutex,
    // since setting the directory frees the identity.
    if(s.identity) return s.identity.get();
    const std::string dir = identity_dir_locked(s);
    if(!dir.empty()) s.identity = load_identity(dir);
    if(!s.identity) {
        s.identity = make_identity();
        if(!s.identity) {
            fprintf(stderr, "coprocessor: cannot make the TLS identity\n");
            return nullptr;
        }
        // An existing directory is fine, but mkdir makes only the last level of the path. A failed
        // store is reported and no more: the new identity still serves this run.
        if(!dir.empty() && (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && !store_identity(dir, *s.identity))
            fprintf(stderr, "coprocessor: cannot store the TLS identity in %s\n", dir.c_str());
    }
    // Set here because neither loading nor making an identity fills it in. It may come out null,
    // which answer() checks before signing.
    s.identity->wrong_key = make_key();
    return s.identity.get();
}

// The DER signature of SHA-256 over the whole message.
bool sign(EVP_PKEY* key, const uint8_t* message, size_t length, TlsCryptoSignature& signature) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // This is the largest size a signature can have. An ECDSA signature in DER varies in length,
    // at most 72 bytes for P-256, so EVP_DigestSign puts the real length in out_length and only
    // that much is copied.
    std::vector<unsigned char> out(EVP_PKEY_get_size(key));
    size_t out_length = out.size();
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(context, out.data(), &out_length, message, length) == 1 &&
              out_length <= sizeof(signature.bytes);
    EVP_MD_CTX_free(context);
    if(!ok) return false;
    memcpy(signature.bytes, out.data(), out_length);
    signature.length = uint32_t(out_length);
    return true;
}

TlsCryptoStatus answer(State& s, const TlsCryptoRequest& request, bool wrong_key, TlsCryptoResponse& response) {
    // Held until the answer is complete, because the identity's keys and certificates are used in
    // place. The caller must not hold it already, as std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(s.mutex);
    Identity* identity = identity_locked(s);
    if(!identity) return TlsCryptoStatusErrorInternal;
    if(request.type == TlsCryptoRequestTypeGetCertificate) {
        // Any other key id ends as a null certificate and an internal error; the root is not
        // handed out on this channel.
        X509* cert = request.get_certificate.key_id == TlsCryptoKeyIdDevice         ? identity->device.get()
                     : request.get_certificate.key_id == TlsCryptoKeyIdIntermediate ? identity->intermediate.get()
                                                                                    : nullptr;
        if(!cert) return TlsCryptoStatusErrorInternal;
        const std::string der = cert_der(cert);
        TlsCryptoCertificate& out = response.get_certificate.certificate;
        if(der.empty() || der.size() > sizeof(out.bytes)) return TlsCryptoStatusErrorInternal;
        memcpy(out.bytes, der.data(), der.size());
        out.length = uint32_t(der.size());
        return TlsCryptoStatusOk;
    }
    // Only the device key is held here.
    const TlsCryptoMessage& message = request.sign_message.message;
    // The length comes from the request itself, so it is checked against the buffer before that
    // many bytes are read. An empty message is refused too.
    if(request.sign_message.key_id != TlsCryptoKeyIdDevice || message.length == 0 ||
       message.length > sizeof(message.bytes))
        return TlsCryptoStatusErrorInternal;
    // With the wrong key the signature is well formed and the status is Ok, but it does not verify
    // against the device certificate.
    EVP_PKEY* key = wrong_key ? identity->wrong_key.get() : identity->device_key.get();
    if(!key || !sign(key, message.bytes, message.length, response.sign_message.signature))
        return TlsCryptoStatusErrorInternal;
    return TlsCryptoStatusOk;
}

} // namespace

void coprocessor_tls_crypto_set_state_dir(const std::string& dir) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.dir = dir;
    // Dropping the identity makes the next use load or make one for the new directory.
    s.identity.reset();
}

// Like the other two PEM getters, this may load or make the identity, and store it, as a side
// effect. It returns an empty string when there is none.
std::string coprocessor_tls_crypto_root_pem() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Identity* identity = identity_locked(s);
    return identity ? cert_pem(identity->root.get()) : std::string();
}

std::string coprocessor_tls_crypto_device_pem() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Identity* identity = identity_locked(s);
    return identity ? cert_pem(identity->device.get()) : std::string();
}

std::string coprocessor_tls_crypto_intermediate_pem() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Identity* identity = identity_locked(s);
    return identity ? cert_pem(identity->intermediate.get()) : std::string();
}

void coprocessor_tls_crypto_set_script(const CoprocessorTlsCryptoScript& script) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Replaces the whole script. A request that has already taken its copy goes on with the old
    // one.
    s.script = script;
}

void coprocessor_tls_crypto_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    // A record of the wrong size, or below of an unknown type, gets no answer at all, not even an
    // error status.
    if(record.size() != sizeof(TlsCryptoRequest)) return;
    State& s = state();
    TlsCryptoRequest request;
    // Copied rather than cast, because a span of bytes promises no alignment for the struct.
    memcpy(&request, record.data(), sizeof(request));
    if(request.type != TlsCryptoRequestTypeGetCertificate && request.type != TlsCryptoRequestTypeSignMessage) return;
    CoprocessorTlsCryptoScript script;
    {
        // Only the copy is made under the lock. Holding it further would block other users during
        // the delay, and would deadlock in answer(), which takes the same mutex.
        std::lock_guard lock(s.mutex);
        script = s.script;
    }
    if(script.silent) return;
    // Sleeps on the calling thread, so whoever delivered the record waits as well.
    if(script.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));

    // Zeroed first, so the bytes after a short certificate or signature go out as zeros.
    TlsCryptoResponse response{};
    response.type = request.type;
    response.id = request.id;
    // A scripted error wins over the wrong key, and answer() is then not called, so no identity is
    // loaded or made. The delay above applies in either case.
    response.status = script.error ? script.error : answer(s, request, script.wrong_key, response);
    if(response.status != TlsCryptoStatusOk) memset(&response.get_certificate, 0, sizeof(response.get_certificate));
    std::array<uint8_t, sizeof(response)> bytes;
    memcpy(bytes.data(), &response, sizeof(response));
    coprocessor.send(TlsCryptoChannel, bytes);
}

namespace {

std::string tls_crypto_command(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage = "usage: tls-crypto normal|silent|wrong-key|delay MS|error STATUS";
    // Each command starts from the defaults, so settings do not add up: "delay 500" after "silent"
    // answers again, half a second late. "normal" simply leaves the defaults as they are.
    CoprocessorTlsCryptoScript script;
    if(args.size() == 1 && args[0] == "normal") {
    } else if(args.size() == 1 && args[0] == "silent") {
        script.silent = true;
    } else if(args.size() == 1 && args[0] == "wrong-key") {
        script.wrong_key = true;
    } else if(args.size() == 2 && (args[0] == "delay" || args[0] == "error")) {
        uint32_t value = 0;
        // The number must take up the whole argument: "12x" parses as 12 but stops at the x and is
        // refused. A minus sign or a value beyond 32 bits is refused through ec.
        auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), value);
        if(args[1].empty() || ec != std::errc() || end != args[1].data() + args[1].size())
            return board::control_reply_error(Usage);
        if(args[0] == "delay") {
            if(value > MaxDelayMs) return board::control_reply_error("delay is at most 60000 ms");
            script.delay_ms = value;
        } else {
            // Zero is refused because in the script it means no error. The upper bound keeps the
            // cast below exact: 256 would turn into 0.
            if(value < 1 || value > 255) return board::control_reply_error("status is from 1 to 255");
            script.error = uint8_t(value);
        }
    } else {
        return board::control_reply_error(Usage);
    }
    coprocessor_tls_crypto_set_script(script);
    return board::control_reply_ok();
}

constexpr board::ControlCommand commands[] = {{"tls-crypto", tls_crypto_command}};

} // namespace

void coprocessor_tls_crypto_commands_add(board::ControlCommandTable& control) {
    // No context is needed, since the script belongs to the process and not to one co-processor.
    control.add(commands, nullptr);
}
