// The simulated co-processor's TLS identity on the TlsCrypto channel: a P-256
// device key that never leaves it, the device certificate and an
// intermediate certificate under a test root. Made on first use and kept in
// its state directory when it has one (in memory otherwise). It answers
// GetCertificate with the DER bytes and SignMessage with the DER ECDSA
// signature of the SHA-256 of the whole message; a test scripts delays,
// errors, silence and a wrong signing key.
//
// One identity a process. Every call may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <cstdint>
#include <span>
#include <string>

namespace board {
class ControlSocket;
}

// The directory of the identity's files, before its first use. Unset, the
// in-process co-processor uses "coprocessor" in the board's state directory
// and a co-processor without one keeps the identity in memory.
void coprocessor_tls_crypto_set_state_dir(const std::string& dir);

// The test root's certificate (PEM), for servers that are to trust the
// device; and the device and intermediate certificates (PEM).
std::string coprocessor_tls_crypto_root_pem();
std::string coprocessor_tls_crypto_device_pem();
std::string coprocessor_tls_crypto_intermediate_pem();

struct CoprocessorTlsCryptoScript {
    uint32_t delay_ms = 0;  // before each answer
    bool silent = false;    // no answers at all
    uint8_t error = 0;      // a TlsCryptoStatus answered to every request, 0 none
    bool wrong_key = false; // signs with a key of its own, not the certificate's
};
void coprocessor_tls_crypto_set_script(const CoprocessorTlsCryptoScript& script);

// The channel handler of the co-processor's table.
void coprocessor_tls_crypto_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

// The row "tls-crypto normal|silent|wrong-key|delay MS|error STATUS": the
// script of the answers from now on ("normal" clears it).
void coprocessor_tls_crypto_commands_add(board::ControlCommandTable& control);
