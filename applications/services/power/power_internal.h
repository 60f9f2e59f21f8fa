// The power service's object. Only the service and its own tests use it;
// the requests it serves are the API's (power_api/power_requests.h).
#pragma once

#include "power/power_calibration.h"
#include "power/power_service.h"
#include "power_api/power_api.h"
#include "power_api/power_requests.h"
#include "usb_pd/power_usb_pd.h"

#include "rova/rova.h"

#include <cstddef>
#include <type_traits>

typedef struct {
    int charge_limit; /* percent */
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

struct Power {
    PowerEndpoint endpoint; // first: the API reaches the queue and the pubsub through it
    RovaEventLoop* event_loop;
    RovaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;   /* mA */
    uint32_t charger_current_limit; /* mA */
    bool charger_enabled;
    PowerBatteryState battery_state;
    const PowerBatCalibration* bat_cal;
    float charge_last; /* negative: none computed yet */
    bool settings_first_loaded;
    PowerSettings settings;
    bool shipping_mode_wait;
    // Charging was switched off by the charge limit (not by a user), so a
    // lifted limit switches it on again.
    bool charge_held_by_limit;
    // The last tick's charger read failed; logged once per run of failures.
    bool charger_read_failed;
    // The thread that serves the loop: the sink reports from inside it.
    RovaThreadId thread_id;
};
// The API casts the record's object to its endpoint.
static_assert(std::is_standard_layout_v<Power> && offsetof(Power, endpoint) == 0);

constexpr uint32_t PowerQueueLength = 4;
constexpr const char* PowerBatCalPath = "/bkp/recovery/resources/power/factory.bat_cal";

// Service internals the tests reach: the tick and the battery state step.
void power_tick(Power* power);
void power_battery_state_step(Power* power, uint8_t charge, bool is_charging);
void power_limit_battery_charge(Power* power);
const char* power_battery_state_name(PowerBatteryState state);
Power* power_alloc(void);
void power_run(Power* power);
