// The services of the co-processor behind each channel. The records of a
// channel belong to the firmware service that owns it; each handler is filled
// in with that service.
#include "coprocessor_channels.h"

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
    {"Debug", nullptr},
}};
