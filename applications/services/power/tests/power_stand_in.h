// Plays the power service in tests of the services that call it: a record
// of its shape whose thread answers snapshots from the test's values, counts
// reboot requests and lets the test publish power events. The record exists
// once per process.
#pragma once

#include "power_internal.h"

#include "rova.h"

#include <atomic>
#include <mutex>

namespace power_test {

class PowerStandIn {
  public:
    PowerStandIn() {
        power_.message_queue = rova_message_queue_alloc(4, sizeof(PowerMessage));
        power_.event_pubsub = rova_pubsub_alloc();
        rova_record_create(RECORD_POWER, &power_);
        rova_thread_start(rova_thread_alloc_ex("PowerSrv", 4096, serve, this));
    }
    void set(uint8_t charge, bool charging) {
        std::lock_guard lock(mutex_);
        info_.charge = charge;
        info_.is_charging = charging;
    }
    // Reboot and power-off requests taken.
    int reboots() const { return reboots_.load(); }
    int power_offs() const { return power_offs_.load(); }
    // A connected cable refuses power-off, as the real service does.
    void set_usb_connected(bool connected) { usb_connected_.store(connected); }
    void set_battery_ready(bool ready) { battery_ready_.store(ready); }
    void publish(PowerEventType type) {
        const PowerEvent event{uint8_t(type)};
        rova_pubsub_publish(power_.event_pubsub, &event);
    }

  private:
    static int32_t serve(void* context) {
        auto* self = static_cast<PowerStandIn*>(context);
        for(;;) {
            PowerMessage message;
            rova_check(rova_message_queue_get(self->power_.message_queue, &message, RovaWaitForever) == RovaStatusOk);
            if(message.type == PowerMessageTypeGetInfo) {
                std::lock_guard lock(self->mutex_);
                *message.power_info = self->info_;
            }
            if(message.type == PowerMessageTypeIsBatteryReady) *message.param_bool = self->battery_ready_.load();
            if(message.type == PowerMessageTypeIsUsbConnected) *message.param_bool = self->usb_connected_.load();
            if(message.type == PowerMessageTypeReboot) self->reboots_.fetch_add(1);
            if(message.type == PowerMessageTypeOff) self->power_offs_.fetch_add(1);
            if(message.lock) api_lock_unlock(message.lock);
        }
    }
    Power power_{};
    std::mutex mutex_;
    PowerInfo info_{};
    std::atomic<int> reboots_{0};
    std::atomic<int> power_offs_{0};
    std::atomic<bool> usb_connected_{false};
    std::atomic<bool> battery_ready_{true};
};

// The one stand-in of the process, made at the first call: it lives as long
// as its record, which services may still call while a case winds down.
inline PowerStandIn& power_stand_in() {
    static PowerStandIn* stand_in = new PowerStandIn;
    return *stand_in;
}

} // namespace power_test
