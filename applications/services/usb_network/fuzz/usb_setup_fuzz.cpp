// Fuzzes what a USB host sends the device stack: a run of port packets
// (bus events, setup packets with their data, frames), each a length byte
// and that many bytes, answered by the USB network adapter's own
// descriptors and vendor requests. Every reply must be well formed and no
// longer than the host asked for.
#include "tusb.h"
#include "tinyusb/tusb_port.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

tusb_control_request_t last_setup{};
bool setup_pending = false;

bool check_reply(std::span<const uint8_t> packet, void*) {
    if(packet.empty()) std::abort();
    if(packet[0] != uint8_t(TusbPortPacket::Reply)) return true;
    if(packet.size() < 2 || packet[1] > TusbPortReplyStall) std::abort();
    // Data beyond wLength would overrun the host's buffer.
    if(setup_pending && packet.size() - 2 > last_setup.wLength) std::abort();
    setup_pending = false;
    return true;
}

} // namespace

// The application side the stack calls besides the descriptors.
void tud_mount_cb(void) {}
void tud_umount_cb(void) {}
void tud_suspend_cb(bool) {}
void tud_resume_cb(void) {}
bool tud_network_recv_cb(const uint8_t*, uint16_t) {
    tud_network_recv_renew();
    return true;
}
uint16_t tud_network_xmit_cb(uint8_t*, void*, uint16_t) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        tusb_port_set_transmit(check_reply, nullptr);
        const tusb_rhport_init_t init{TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
        return tusb_init(0, &init);
    }();
    if(!started) std::abort();
    // Each run starts on a fresh bus.
    const uint8_t detach = uint8_t(TusbPortPacket::Detach);
    tusb_port_deliver(std::span(&detach, 1));
    size_t at = 0;
    while(at < size) {
        const size_t length = data[at++];
        if(length > size - at) break;
        // A heap copy of the packet's own size, so a read past it is caught.
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        if(packet.size() >= 9 && packet[0] == uint8_t(TusbPortPacket::Setup)) {
            memcpy(&last_setup, packet.data() + 1, sizeof(last_setup));
            setup_pending = true;
        }
        tusb_port_deliver(packet);
        tud_int_handler(0);
        while(tusb_port_pending())
            tud_task_ext(0, false);
        setup_pending = false;
    }
    return 0;
}
