// Fuzzes what the USB PD sink takes from a received message: the message
// buffer as the receiver fills it (header first), with as many objects as
// its header claims. Every supply kept must be one the sink can ask for.
#include "../power_usb_pd_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    // The receive buffer holds at most PD_MESSAGE_DATA_SIZE bytes; a heap
    // copy of exactly that, so a read past it is caught.
    std::vector<uint8_t> message(PD_MESSAGE_DATA_SIZE, 0);
    memcpy(message.data(), data, std::min(size, message.size()));
    const uint16_t header = uint16_t(message[0] | message[1] << 8);
    const uint8_t count = (header >> 12) & 7;
    PowerUsbPdCapabilityEntry caps[POWER_USB_PD_CAP_MAX];
    memset(caps, 0xA5, sizeof(caps));
    const size_t made = power_usb_pd_parse_source_capabilities(message.data(), count, caps);
    if(made > count || made > POWER_USB_PD_CAP_MAX) std::abort();
    uint8_t last_id = 0;
    for(size_t i = 0; i < made; i++) {
        const PowerUsbPdCapabilityEntry& cap = caps[i];
        if(cap.pdo_id <= last_id || cap.pdo_id > count) std::abort();
        last_id = cap.pdo_id;
        if(cap.current_max > 3000) std::abort();
        if(cap.is_fixed && cap.voltage_min != cap.voltage_max) std::abort();
    }
    return 0;
}
