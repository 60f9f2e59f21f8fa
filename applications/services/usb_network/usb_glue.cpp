// The service "USBSrv": runs the TinyUSB device stack for the adapter and
// turns its bus events into the netif's up and down.
#include "usb_network_internal.h"

#include "rova_hal/rova_hal_usb.h"
#include "tusb.h"

#define TAG "UsbGlue"

namespace {

void usb_isr(void*) {
    tud_int_handler(0);
}

UsbNetwork* network() {
    return usb_network_instance();
}

} // namespace

extern "C" int32_t usb_srv(void*) {
    usb_network_init();
    rova_hal_usb_set_irq(usb_isr, nullptr);
    rova_thread_set_current_priority(RovaThreadPriorityHigh);
    const tusb_rhport_init_t init{TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_init(0, &init);
    for(;;) {
        tud_task();
    }
    return 0;
}

void tud_mount_cb(void) {
    ROVA_LOG_I(TAG, "Mounted");
    usb_network_up(network());
}

void tud_umount_cb(void) {
    ROVA_LOG_I(TAG, "Unmounted");
    usb_network_down(network());
}

void tud_suspend_cb(bool) {
    ROVA_LOG_I(TAG, "Suspended");
    usb_network_down(network());
}

void tud_resume_cb(void) {
    ROVA_LOG_I(TAG, "Resumed");
    usb_network_up(network());
}

bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    return usb_network_rx(network(), src, size);
}

uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg) {
    return usb_network_tx(dst, ref, arg);
}
