// Stands in for the USB Power Delivery sink in builds that have none: the
// port then gives only what its Type-C pull-up allows, and no contract is
// ever reported.
#include "power_usb_pd.h"

#include <cstring>

struct PowerUsbPd {
    RovaMessageQueue* message_queue;
};

PowerUsbPd* power_usb_pd_alloc(RovaMessageQueue** pd_queue) {
    rova_check(pd_queue);
    auto* pd = new PowerUsbPd{rova_message_queue_alloc(1, 1)};
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    rova_check(pd);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t, uint32_t) {
    rova_check(pd);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    rova_check(pd && caps);
    memset(caps, 0, sizeof(*caps));
}

void power_usb_pd_msg_handler(RovaEventLoopObject, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    uint8_t byte;
    rova_message_queue_get(pd->message_queue, &byte, 0);
}
