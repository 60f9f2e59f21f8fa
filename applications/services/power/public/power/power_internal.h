// The power service's object and its request messages. Only the service and
// its API use these; tests may build a record of this shape.
#pragma once

#include "power/power.h"
#include "power/power_calibration.h"
#include "usb_pd/power_usb_pd.h"

#include "rova/rova.h"

typedef uint8_t PowerMessageType;
enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
};

typedef struct {
    PowerMessageType type;
    RovaApiLock lock; /* NULL when nobody waits */
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
        char* param_str_owned; /* freed by the service */
    };
} PowerMessage;

typedef struct {
    int charge_limit; /* percent */
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

struct Power {
    RovaEventLoop* event_loop;
    RovaMessageQueue* message_queue;
    RovaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    RovaPubSub* event_pubsub;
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

constexpr uint32_t PowerQueueLength = 4;
constexpr uint32_t PowerChargeCurrentMax = 1500; // mA
constexpr uint32_t PowerChargeLimitMax = 100;    // percent
constexpr const char* PowerBatCalPath = "/bkp/recovery/resources/power/factory.bat_cal";

// Service internals the tests reach: the tick and the battery state step.
void power_tick(Power* power);
void power_battery_state_step(Power* power, uint8_t charge, bool is_charging);
void power_limit_battery_charge(Power* power);
const char* power_battery_state_name(PowerBatteryState state);
Power* power_alloc(void);
void power_run(Power* power);
