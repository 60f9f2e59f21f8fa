// The services of the co-processor behind each channel. The records of a
// channel belong to the firmware service that owns it; each handler is filled
// in with that service.
#include "coprocessor_channels.h"

namespace {

constexpr uint8_t DebugChannel = 10;

// Nobody on the MCU owns Debug: the co-processor sends each record back, so
// a link can be checked end to end.
void debug_echo(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    coprocessor.send(DebugChannel, record);
}

} // namespace

const std::array<CoprocessorChannel, CoprocessorChannelCount> coprocessor_channels = {{
    {"Input", nullptr},
    {"Wifi", nullptr},
    {"WifiData", nullptr},
    {"StatusLights", nullptr},
    {"Cli", nullptr},
    {"Ble", nullptr},
    {"CryptoBackup", nullptr},
    {"TlsCrypto", nullptr},
    {"Matter", nullptr},
    {"SlInfo", nullptr},
    {"Debug", debug_echo},
}};
