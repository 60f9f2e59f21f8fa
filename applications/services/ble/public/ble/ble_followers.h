/* What follows the BLE service's status: the HTTP repeater on the Nordic
 * UART service and the state stream on the HM10 one. They come with their
 * own module above the service, which registers them here. */
#pragma once

#include "ble/ble.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each runs on "BleSrv" and must not wait there for long: the repeater
 * starts after every Enable answer and stops after every Disable answer; the
 * stream follows every status change (it runs while a phone is connected). */
typedef struct {
    void (*repeater_start)(Ble* ble, void* context);
    void (*repeater_stop)(Ble* ble, void* context);
    void (*stream_update)(Ble* ble, BleServiceStatus status, void* context);
    void* context;
} BleFollowers;

/* Before the service starts (the firmware's start-up); `followers`
 * outlives the service. NULL: nothing follows. */
void ble_register_followers(const BleFollowers* followers);

#ifdef __cplusplus
}
#endif
