// The services of the co-processor behind each channel. The records of a
// channel belong to the firmware service that owns it; each handler is filled
// in with that service.
#include "coprocessor_channels.h"
#include "intercom_protocol/intercom_channels.h"

#include "coprocessor/coprocessor_wifi.h"

#include "coprocessor/coprocessor_status_lights.h"

#include "coprocessor/coprocessor_sl_info.h"

#include "coprocessor/coprocessor_tls_crypto.h"

#include "coprocessor/coprocessor_crypto_backup.h"

#include "coprocessor_ble.h"
#include "coprocessor/coprocessor_cli.h"
#include "coprocessor/coprocessor_input.h"
#include "coprocessor_matter.h"

namespace {

constexpr uint8_t DebugChannel = IntercomChannelIdDebug;

// Nobody on the MCU owns Debug: the co-processor sends each record back, so
// a link can be checked end to end.
void debug_echo(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    coprocessor.send(DebugChannel, record);
}

} // namespace

const std::array<CoprocessorChannel, CoprocessorChannelCount> coprocessor_channels = {{
    {"Input", nullptr},
    {"Wifi", CoprocessorWifi::control_handler},
    {"WifiData", CoprocessorWifi::data_handler},
    {"StatusLights", coprocessor_status_lights_receive},
    {"Cli", coprocessor_cli_receive},
    {"Ble", CoprocessorBle::handler},
    {"CryptoBackup", coprocessor_crypto_backup_receive},
    {"TlsCrypto", coprocessor_tls_crypto_receive},
    {"Matter", CoprocessorMatter::handler},
    {"SlInfo", nullptr},
    {"Debug", debug_echo},
}};

void coprocessor_channel_ready(Coprocessor& coprocessor, uint8_t channel) {
    constexpr uint8_t SlInfoChannel = IntercomChannelIdSlInfo;
    if(channel == SlInfoChannel) coprocessor_sl_info_send(coprocessor);
    if(channel == CoprocessorInputChannel) coprocessor_input_report_switch(coprocessor);
}
