// Plays the power service in tests of the services that call it: the record
// "power" with a thread that answers the API's requests from the test's
// values, counts reboot and power-off requests and lets the test publish
// power events. The power module offers it (tests link power_testing); the
// record is the API's endpoint alone (power_api/power_requests.h), filled
// only by the definitions below: a test sees the class, never its fields.
//
// The record exists once per process: `power_stand_in()` makes it at the
// first call, on a firmware thread, and it lives until the process ends
// (services may still call it while a case winds down). Every setter may be
// called from any thread; the service thread reads the values under a lock.
#pragma once

#include "power_api/power_api.h"
#include "power_api/power_requests.h"

#include "rova/rova.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace power_test {

class PowerStandIn {
  public:
    PowerStandIn();
    PowerStandIn(const PowerStandIn&) = delete;
    PowerStandIn& operator=(const PowerStandIn&) = delete;

    // What power_get_info answers (zeroed at first).
    void set(uint8_t charge, bool charging);
    void update_info(const std::function<void(PowerInfo&)>& change);
    // A connected cable refuses power-off, as the real service does.
    void set_usb_connected(bool connected);
    void set_battery_ready(bool ready); // true at first

    // Reboot and power-off requests taken, and the last reboot's mode.
    int reboots() const;
    PowerRebootMode last_reboot_mode() const;
    int power_offs() const;

    void publish(PowerEventType type);
    RovaPubSub* pubsub() const;

    // The record and the values its thread answers from (defined below).
    struct State;

  private:
    State* state_;
};

// The one stand-in of the process, made at the first call.
inline PowerStandIn& power_stand_in();

// The power events of the process: the running service's, when a test
// started the real one, or else the stand-in's. For tests whose services
// only follow the events (storage's shutdown sync).
inline RovaPubSub* power_test_event_pubsub();

// ---- Definitions: the record is built here only ----

struct PowerStandIn::State {
    PowerEndpoint power{};
    mutable std::mutex mutex;
    PowerInfo info{};
    bool usb_connected = false;
    bool battery_ready = true;
    std::atomic<int> reboots{0};
    std::atomic<PowerRebootMode> last_reboot_mode{0};
    std::atomic<int> power_offs{0};
};

// Serves the API's requests until the process ends; each answer is
// written before the caller's lock is released.
inline int32_t power_stand_in_serve(void* context) {
    auto* state = static_cast<PowerStandIn::State*>(context);
    for(;;) {
        PowerMessage message{};
        rova_check(rova_message_queue_get(state->power.message_queue, &message, RovaWaitForever) == RovaStatusOk);
        {
            std::lock_guard lock(state->mutex);
            if(message.type == PowerMessageTypeGetInfo) *message.power_info = state->info;
            if(message.type == PowerMessageTypeIsBatteryReady) *message.param_bool = state->battery_ready;
            if(message.type == PowerMessageTypeIsUsbConnected) *message.param_bool = state->usb_connected;
        }
        if(message.type == PowerMessageTypeReboot) {
            state->last_reboot_mode.store(message.reboot_mode);
            state->reboots.fetch_add(1);
        }
        if(message.type == PowerMessageTypeOff) state->power_offs.fetch_add(1);
        if(message.lock) api_lock_unlock(message.lock);
    }
    return 0;
}

inline PowerStandIn::PowerStandIn() : state_(new State) {
    state_->power.message_queue = rova_message_queue_alloc(8, sizeof(PowerMessage));
    state_->power.event_pubsub = rova_pubsub_alloc();
    rova_record_create(RECORD_POWER, &state_->power);
    RovaThread* thread = rova_thread_alloc_ex("PowerSrv", 4096, power_stand_in_serve, state_);
    rova_thread_set_appid(thread, "power");
    rova_thread_start(thread);
}

inline void PowerStandIn::set(uint8_t charge, bool charging) {
    std::lock_guard lock(state_->mutex);
    state_->info.charge = charge;
    state_->info.is_charging = charging;
}

inline void PowerStandIn::update_info(const std::function<void(PowerInfo&)>& change) {
    std::lock_guard lock(state_->mutex);
    change(state_->info);
}

inline void PowerStandIn::set_usb_connected(bool connected) {
    std::lock_guard lock(state_->mutex);
    state_->usb_connected = connected;
}

inline void PowerStandIn::set_battery_ready(bool ready) {
    std::lock_guard lock(state_->mutex);
    state_->battery_ready = ready;
}

inline int PowerStandIn::reboots() const {
    return state_->reboots.load();
}

inline PowerRebootMode PowerStandIn::last_reboot_mode() const {
    return state_->last_reboot_mode.load();
}

inline int PowerStandIn::power_offs() const {
    return state_->power_offs.load();
}

inline void PowerStandIn::publish(PowerEventType type) {
    const PowerEvent event{uint8_t(type)};
    rova_pubsub_publish(state_->power.event_pubsub, &event);
}

inline RovaPubSub* PowerStandIn::pubsub() const {
    return state_->power.event_pubsub;
}

inline PowerStandIn& power_stand_in() {
    static PowerStandIn* stand_in = new PowerStandIn;
    return *stand_in;
}

inline RovaPubSub* power_test_event_pubsub() {
    if(rova_record_exists(RECORD_POWER)) {
        RovaPubSub* pubsub = power_get_pubsub(static_cast<Power*>(rova_record_open(RECORD_POWER)));
        rova_record_close(RECORD_POWER);
        return pubsub;
    }
    return power_stand_in().pubsub();
}

} // namespace power_test
