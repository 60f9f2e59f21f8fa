// The "tls_crypto_test" command: signs random data with the device key over
// and over, reporting failures and recoveries, until Ctrl+C.
#include "tls_crypto/tls_crypto.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"

#include <stdio.h>

// Stress-tests signing from the command line with fresh random data of the largest size each time.
// An inner loop signs until the user stops it or too many failures come in a row; an outer loop
// then pauses and starts another series, up to a fixed number. Signatures are judged by the
// returned status alone and are not verified.
extern "C" void cli_command_tls_crypto_test(PipeSide* pipe, RovaString* args, void* context);

namespace {

// The test is "greater than", so a series ends at the 64th failure in a row; a success in between
// starts the count again.
constexpr uint32_t MaxErrors = 63;
constexpr uint32_t MaxSeries = 10;
constexpr uint32_t SeriesPauseMs = 1000;

} // namespace

void cli_command_tls_crypto_test(PipeSide* pipe, RovaString* args, void* context) {
    (void)args;
    (void)context;
    auto* tls_crypto = static_cast<TlsCrypto*>(rova_record_open(RECORD_TLS_CRYPTO));
    static uint8_t data[TLS_CRYPTO_MESSAGE_SIZE];
    TlsCryptoSignature signature;
    for(uint32_t series = 0; series < MaxSeries; series++) {
        uint32_t series_start = rova_get_tick();
        uint32_t errors = 0;
        bool stopped = false;
        for(;;) {
            // Looked at once per signature, so a stop takes effect only after the current call has
            // returned.
            if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
                stopped = true;
                break;
            }
            rova_hal_random_fill_buf(data, sizeof(data));
            if(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, sizeof(data), &signature) != TlsCryptoStatusOk) {
                printf("\033[31mFailed to sign data\r\n\033[0m");
                errors++;
                if(errors > MaxErrors) break;
            } else if(errors > 0) {
                printf("\033[32mRecovered after %lu errors\r\n\033[0m", (unsigned long)errors);
                errors = 0;
            }
            // The colour reset after the line break is no line of its own.
            fflush(stdout);
        }
        if(stopped) break;
        // Whole seconds, rounded down, since the start of the series and not since the first
        // failure: 2999 ms prints as 2.
        printf("\033[33mMax error count reached in %lu s, retrying ...\r\n\033[0m",
               (unsigned long)((rova_get_tick() - series_start) / rova_ms_to_ticks(1000)));
        fflush(stdout);
        rova_delay_ms(SeriesPauseMs);
    }
    // Both ways out of the loops pass here, so the record opened above is closed on each.
    rova_record_close(RECORD_TLS_CRYPTO);
}
