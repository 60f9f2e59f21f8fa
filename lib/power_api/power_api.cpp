// The power service's API: every call is a message to the service thread.
#include "power_api/power_requests.h"

#include <cstring>

namespace {

// Turns each request into a zeroed PowerMessage and puts it on the service's queue, where a failed
// put trips rova_check. Most calls go through power_call and return once the request was handled,
// which lets messages point at the caller's variables for input and results. power_off and
// power_load_bat_cal end with a bare post and do not wait. The waiting calls must not come from
// the service thread, which would wait for itself.
void power_post(Power* power, const PowerMessage& message) {
    rova_check(rova_message_queue_put(power_endpoint(power)->message_queue, &message, RovaWaitForever) == RovaStatusOk);
}

// Posts the message with a lock of its own and waits until it was handled.
void power_call(Power* power, PowerMessage message) {
    // Set before posting, since the queue takes the message as it is then. The lock starts out
    // locked, so the wait below blocks until the request was handled.
    message.lock = api_lock_alloc_locked();
    power_post(power, message);
    api_lock_wait_unlock_and_free(message.lock);
}

PowerMessage power_message(PowerMessageType type) {
    PowerMessage message;
    // Leaves unused pointers and the lock null; a message posted without power_call keeps its null
    // lock.
    memset(&message, 0, sizeof(message));
    message.type = type;
    return message;
}

bool power_query_bool(Power* power, PowerMessageType type) {
    rova_check(power);
    bool value = false;
    PowerMessage message = power_message(type);
    // Pointing at a local works because power_call does not return before the service is done with
    // it.
    message.param_bool = &value;
    power_call(power, message);
    return value;
}

} // namespace

// Read straight from the endpoint, without a message.
RovaPubSub* power_get_pubsub(Power* power) {
    rova_check(power);
    return power_endpoint(power)->event_pubsub;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = power_message(PowerMessageTypeReboot);
    message.reboot_mode = mode;
    power_call(power, message);
}

// Refuses while USB is connected, which it learns through a waiting query. True means that the
// request was queued, not that the power is already off.
bool power_off(Power* power) {
    rova_check(power);
    if(power_is_usb_connected(power)) return false;
    power_post(power, power_message(PowerMessageTypeOff));
    return true;
}

bool power_is_usb_connected(Power* power) {
    return power_query_bool(power, PowerMessageTypeIsUsbConnected);
}

bool power_is_battery_ready(Power* power) {
    return power_query_bool(power, PowerMessageTypeIsBatteryReady);
}

void power_charge_enable(Power* power, bool enable) {
    rova_check(power);
    PowerMessage message = power_message(PowerMessageTypeChargeEnable);
    message.param_bool = &enable;
    power_call(power, message);
}

void power_set_charge_limit(Power* power, uint32_t percent) {
    rova_check(power);
    // Checked in the caller's thread, so a bad value stops here before it is converted or sent.
    rova_check(percent <= PowerChargeLimitMax);
    int32_t value = int32_t(percent);
    PowerMessage message = power_message(PowerMessageTypeSetChargeLimit);
    message.param_int = &value;
    power_call(power, message);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    rova_check(power);
    rova_check(current_ma <= PowerChargeCurrentMax);
    int32_t value = int32_t(current_ma);
    PowerMessage message = power_message(PowerMessageTypeSetChargeCurrent);
    message.param_int = &value;
    power_call(power, message);
}

void power_get_info(Power* power, PowerInfo* info) {
    rova_check(power);
    rova_check(info);
    PowerMessage message = power_message(PowerMessageTypeGetInfo);
    // The service fills the caller's structure directly, so it must stay valid until the call
    // returns.
    message.power_info = info;
    power_call(power, message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    rova_check(power);
    rova_check(info);
    PowerMessage message = power_message(PowerMessageTypePdGetInfo);
    message.pd_info = info;
    power_call(power, message);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    rova_check(power);
    int32_t value = int32_t(voltage_mv);
    PowerMessage message = power_message(PowerMessageTypePdRequest);
    message.param_int = &value;
    power_call(power, message);
}

void power_load_bat_cal(Power* power, const char* path) {
    rova_check(power);
    rova_check(path);
    PowerMessage message = power_message(PowerMessageTypeLoadBatCal);
    // This call does not wait, so the caller's string may be gone when the message is read. The
    // copy travels with the message and is not freed here.
    message.param_str_owned = strdup(path);
    power_post(power, message);
}
