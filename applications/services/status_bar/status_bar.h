/* The status bar ("StatusBarSrv", record "status_bar"): the column of state
 * icons at the right edge of the back display (Bluetooth LE, Wi-Fi, sound,
 * USB, battery), on the back display's System layer above every app. It
 * follows the power, audio, Wi-Fi and BLE services and redraws an icon only
 * when its state changes. The record carries no calls of its own. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

typedef struct StatusBar StatusBar;

/* Service body (service table row "StatusBarSrv"); never returns. */
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
