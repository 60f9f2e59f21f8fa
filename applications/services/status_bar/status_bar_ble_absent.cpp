// Builds without the BLE service: nothing ever publishes a BLE status, so
// the BLE icon stays hidden, as it does on the device until the first one.
#include "status_bar_internal.h"

void status_bar_follow_ble(StatusBar* status_bar) {
    rova_check(status_bar);
}
