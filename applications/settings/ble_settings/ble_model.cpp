// The Bluetooth settings app's model.
#include "ble_model.h"

#include "device_name/device_name.h"

#define TAG "BLE Model"

namespace {

// 300000 ms are 300 seconds, the 5 minutes of pairing mode.
constexpr uint32_t PairingTimeoutMs = 300000;

} // namespace

// ble and ble_subscription stay null when the BLE record does not exist; the functions that use
// them test ble first. ready turns true with the first state the service gives, by answer or by
// message.
struct BleModel {
    Ble* ble;
    DeviceName* device_name;
    RovaPubSubSubscription* ble_subscription;
    RovaPubSubSubscription* name_subscription;
    RovaMutex* lock; // guards ready, state, callback and context
    bool ready;
    BleState state;
    RovaTimer* pairing_timer;
    BleModelCallback callback;
    void* context;
};

namespace {

// Calls the callback with the lock held. This is what makes ble_model_set_state_callback wait for
// a running call, and also why the callback must not use model functions that take the lock: its
// thread already holds it.
void notify(BleModel* model, BleModelEvent event) {
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    if(model->callback) model->callback(event, model->context);
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
}

// "BleSrv".
void ble_changed(const void* message, void* context) {
    auto* model = static_cast<BleModel*>(context);
    const auto* state = static_cast<const BleState*>(message);
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    // The new state is stored before the callback is told, so a receiver that then asks the model
    // gets this state or a later one.
    model->state = *state;
    model->ready = true;
    // Must be released here, because notify takes the same lock again.
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
    // A connection ends pairing, so the time limit must not fire afterwards.
    if(state->status == BleServiceStatusConnected) rova_timer_stop(model->pairing_timer);
    notify(model, BleModelEventStateChanged);
}

// "DeviceNameSrv".
void name_changed(const void*, void* context) {
    notify(static_cast<BleModel*>(context), BleModelEventNameChanged);
}

// The kernel timer task.
void pairing_timed_out(void* context) {
    notify(static_cast<BleModel*>(context), BleModelEventPairingTimedOut);
}

} // namespace

// The lock comes first and the timer before the BLE subscription, because ble_changed uses both
// and may run as soon as it is subscribed. Without the BLE record the model is returned early:
// names and the timer work, and ready stays false.
BleModel* ble_model_alloc() {
    auto* model = new BleModel{};
    model->lock = rova_mutex_alloc(RovaMutexTypeNormal);
    model->device_name = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    model->name_subscription = rova_pubsub_subscribe(device_name_get_pubsub(model->device_name), name_changed, model);
    model->pairing_timer = rova_timer_alloc(pairing_timed_out, RovaTimerTypeOnce, model);
    if(!rova_record_exists(RECORD_BLE)) return model;
    model->ble = static_cast<Ble*>(rova_record_open(RECORD_BLE));
    // Subscribing before asking for the state leaves no gap: a change between the two calls
    // arrives as a message.
    model->ble_subscription = rova_pubsub_subscribe(ble_get_pubsub(model->ble), ble_changed, model);
    BleState state{};
    const bool ready = ble_get_state(model->ble, &state);
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    // A status published meanwhile is newer than the answer.
    if(!model->ready) {
        model->state = state;
        model->ready = ready;
    }
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
    return model;
}

// The callback is cleared first, so the user hears nothing during the teardown. The timer outlives
// the BLE subscription, whose handler stops it, and the lock goes last because each handler takes
// it.
void ble_model_free(BleModel* model) {
    ble_model_set_state_callback(model, nullptr, nullptr);
    if(model->ble) {
        rova_pubsub_unsubscribe(ble_get_pubsub(model->ble), model->ble_subscription);
        rova_record_close(RECORD_BLE);
    }
    rova_timer_free(model->pairing_timer);
    rova_pubsub_unsubscribe(device_name_get_pubsub(model->device_name), model->name_subscription);
    rova_record_close(RECORD_DEVICE_NAME);
    rova_mutex_free(model->lock);
    delete model;
}

bool ble_model_ready(BleModel* model) {
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    const bool ready = model->ready;
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
    return ready;
}

BleState ble_model_get_state(BleModel* model) {
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    const BleState state = model->state;
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
    return state;
}

bool ble_model_is_device_paired(BleModel* model) {
    // Takes one copy of the state, so both comparisons below see the same status even if the
    // service changes it meanwhile.
    const BleServiceStatus status = ble_model_get_state(model).status;
    return status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

void ble_model_get_name(BleModel* model, RovaString* name) {
    device_name_get(model->device_name, name);
}

void ble_model_set_state_callback(BleModel* model, BleModelCallback callback, void* context) {
    rova_check(rova_mutex_acquire(model->lock, RovaWaitForever) == RovaStatusOk);
    model->callback = callback;
    model->context = context;
    rova_check(rova_mutex_release(model->lock) == RovaStatusOk);
}

// The timer starts even when the service is missing or refuses, so a pairing screen still ends
// after 5 minutes.
void ble_model_start(BleModel* model) {
    if(!model->ble || !ble_start(model->ble)) ROVA_LOG_W(TAG, "Start failed");
    rova_timer_start(model->pairing_timer, rova_ms_to_ticks(PairingTimeoutMs));
}

// Stops the time limit too, whether or not the service accepted the stop.
void ble_model_stop(BleModel* model) {
    if(!model->ble || !ble_stop(model->ble)) ROVA_LOG_W(TAG, "Stop failed");
    rova_timer_stop(model->pairing_timer);
}

// Touches neither the timer nor the advertising; the caller follows it with ble_model_stop where
// that is wanted.
void ble_model_forget(BleModel* model) {
    if(!model->ble || !ble_forget(model->ble)) ROVA_LOG_W(TAG, "Forget failed");
}
