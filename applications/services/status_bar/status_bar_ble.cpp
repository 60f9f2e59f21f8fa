// The status bar follows the BLE service's status pubsub.
#include "status_bar_internal.h"

namespace {

void on_ble_status(const void* message, void* context) {
    StatusBarEvent event{};
    event.type = StatusBarEventTypeBle;
    event.ble.state = *static_cast<const BleState*>(message);
    status_bar_post(static_cast<StatusBar*>(context), event);
}

} // namespace

void status_bar_follow_ble(StatusBar* status_bar) {
    auto* ble = static_cast<Ble*>(rova_record_open(RECORD_BLE));
    rova_pubsub_subscribe(ble_get_pubsub(ble), on_ble_status, status_bar);
}
