/*
 * Resets a configuration to its defaults and checks that the chosen client certificate type has
 * the paths it needs. No file is opened: a path just has to be non-empty.
 */
#include "tls_config/tls_config.h"

#include "rova/rova.h"

#include <cstring>

namespace {

bool is_given(const char* path) {
    return path && path[0] != '\0';
}

} // namespace

void tls_config_init(TlsConfig* config) {
    rova_check(config);
    // Zero bytes mean TlsClientCertTypeNone, null paths and a server certificate that is not
    // ignored.
    memset(config, 0, sizeof(*config));
}

TlsConfigValidationStatus tls_config_validate(const TlsConfig* config) {
    rova_check(config);
    const TlsClientCertInfo& info = config->client_cert_info;
    switch(info.type) {
    case TlsClientCertTypeNone:
    case TlsClientCertTypeDevice:
        return TlsConfigValidationStatusOk;
    case TlsClientCertTypeCustom:
        if(!is_given(info.paths.certificate)) return TlsConfigValidationStatusClientCertNotSpecified;
        if(!is_given(info.paths.private_key)) return TlsConfigValidationStatusPrivateKeyNotSpecified;
        return TlsConfigValidationStatusOk;
    default:
        return TlsConfigValidationStatusInvalidType;
    }
}
