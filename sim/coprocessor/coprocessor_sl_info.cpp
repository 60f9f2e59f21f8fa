// The co-processor's information list.
#include "coprocessor/coprocessor_sl_info.h"
#include "intercom_protocol/intercom_channels.h"

#include "coprocessor/rom_bootloader.h"
#include "intercom_protocol/sl_info_frame.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t SlInfoChannel = IntercomChannelIdSlInfo;

// Its network firmware 2.11.4 build 0, security 1, ROM 0x0B, chip 0x1A, and
// the station MAC the Wi-Fi side reports at Init.
constexpr CoprocessorSlInfoFact facts[] = {
    {"sl_nwp_firmware", "1ab.2.11.1.4.0.0"},
    {"sl_wifi_mac", "02:4F:56:52:00:01"},
    {"sl_ble_mac", "02:4F:56:52:00:02"},
    {"sl_nwp_signature", "true"},
    {"sl_m4_signature", "true"},
    {"sl_nwp_encrypt", "true"},
    {"sl_m4_encrypt", "true"},
};

void copy_text(char (&field)[SL_INFO_TEXT_SIZE], std::string_view text) {
    memset(field, 0, sizeof(field));
    memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

} // namespace

std::span<const CoprocessorSlInfoFact> coprocessor_sl_info_facts() {
    return facts;
}

bool coprocessor_sl_info_send(Coprocessor& coprocessor) {
    for(size_t i = 0; i < std::size(facts); i++) {
        SlInfoIntercomFrame frame{};
        copy_text(frame.key, facts[i].key);
        // The network firmware the ROM bootloader took, once there is one.
        const std::string flashed =
            facts[i].key == "sl_nwp_firmware" ? rom_bootloader_flashed_nwp_version() : std::string();
        copy_text(frame.value, flashed.empty() ? facts[i].value : std::string_view(flashed));
        frame.is_last = i + 1 == std::size(facts);
        std::array<uint8_t, sizeof(frame)> record;
        memcpy(record.data(), &frame, sizeof(frame));
        if(!coprocessor.send(SlInfoChannel, record)) return false;
    }
    return true;
}
