// The Bluetooth settings app's view of the BLE service and the device name.
// Its callback runs on the BLE service's and the device-name service's
// threads and on the kernel timer task, and must only post.
#pragma once

#include "ble/ble.h"
#include "rova/rova.h"

enum BleModelEvent : uint32_t {
    BleModelEventStateChanged = 0,
    BleModelEventNameChanged = 1,
    BleModelEventPairingTimedOut = 2,
};

typedef void (*BleModelCallback)(BleModelEvent event, void* context);

struct BleModel;

// Reads the BLE state once; without the service the model is not ready.
BleModel* ble_model_alloc();
void ble_model_free(BleModel* model);

bool ble_model_ready(BleModel* model);
BleState ble_model_get_state(BleModel* model);
// Connectable or connected: a phone is paired.
bool ble_model_is_device_paired(BleModel* model);
void ble_model_get_name(BleModel* model, RovaString* name);
// NULL clears it; no call of the old callback comes after this returns.
void ble_model_set_state_callback(BleModel* model, BleModelCallback callback, void* context);

// Advertising with the pairing time limit of 5 minutes.
void ble_model_start(BleModel* model);
void ble_model_stop(BleModel* model);
void ble_model_forget(BleModel* model);
