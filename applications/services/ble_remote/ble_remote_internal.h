// The repeater and the stream, for the module's own files.
#pragma once

#include "ble/ble.h"

// "BleSrv": after an Enable answer, after a Disable answer.
void ble_http_repeater_start(Ble* ble);
void ble_http_repeater_stop(void);

// "BleSrv": on every status change; runs while the status is Connected.
void ble_streaming_update(Ble* ble, BleServiceStatus status);
