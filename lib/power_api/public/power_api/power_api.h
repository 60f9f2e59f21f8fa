/*
 * The power service ("PowerSrv", record "power"): the battery charger and
 * everything derived from it. It keeps a snapshot of battery and USB power,
 * turns charger readings into a percentage and a battery state, announces
 * changes on its event pubsub, holds charging at the user's charge limit,
 * negotiates USB Power Delivery and carries out every power-off, shipping
 * mode and reboot request.
 *
 * Every function takes the Power* of the record "power", may be called from
 * any thread (never from the power service's own thread for the waiting
 * ones, nor from an interrupt) and posts a message to the service. The
 * waiting ones wait without limit for the service to handle it. A NULL
 * Power* stops the system.
 */
#pragma once

#include "drivers/bq25798.h"

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

/* One byte on the wire of the pubsub. */
typedef struct {
    uint8_t type; /* PowerEventType */
} PowerEvent;

typedef uint8_t PowerRebootMode;
enum {
    PowerRebootHardware = 0,  /* power cycle through the charger */
    PowerRebootNormal = 1,    /* co-processor and microcontroller */
    PowerRebootNormalU5 = 2,  /* microcontroller only */
    PowerRebootNormal917 = 3, /* co-processor only */
    PowerRebootDfuU5 = 4,     /* microcontroller's system bootloader */
    PowerRebootDfu917 = 5,    /* co-processor's bootloader */
};

typedef uint8_t PowerBatteryState;
enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
};

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;          /* the charge-enable bit as read on the last tick */
    uint8_t charge;               /* percent, filtered */
    int32_t current_battery;      /* mA, positive while charging */
    uint32_t current_usb;         /* mA */
    float voltage_battery;        /* mV, low-pass filtered */
    float voltage_usb;            /* mV */
    float temperature_charger;    /* degrees C */
    float temperature_battery;    /* TS reading, percent of its reference */
    uint32_t charge_ilim_usb;     /* mA */
    uint32_t charge_ilim_battery; /* mA */
    uint32_t charge_level_limit;  /* percent */
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAP_COUNT 7

typedef struct {
    uint8_t cap_number;            /* valid entries of `cap` */
    uint8_t cc_line;               /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id;                /* position of the capability in use */
    uint32_t voltage_set;          /* mV */
    uint32_t current_max;          /* mA */
    uint32_t passive_mode_current; /* mA allowed by the Type-C pull-up alone */
    struct {
        uint32_t voltage_min; /* mV */
        uint32_t voltage_max; /* mV */
        uint32_t current_max; /* mA */
        uint8_t pdo_id;       /* 1-based position in the source's list */
        bool is_fixed;        /* false: programmable supply */
    } cap[POWER_PD_CAP_COUNT];
} PowerPdInfo;

typedef struct Power Power;

/* The event pubsub (PowerEvent messages). Callbacks run on the power
 * service's thread and must only copy and post. No wait. */
RovaPubSub* power_get_pubsub(Power* power);

/* Returns only for the modes that leave the microcontroller running
 * (Normal917, Dfu917). A NULL Power* is not tested here. */
void power_reboot(Power* power, PowerRebootMode mode);

/* False, and nothing done, while USB is connected; otherwise the power is
 * cut soon after (no further wait) and the answer is true. */
bool power_off(Power* power);

bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/* Percent; above 100 stops the system. */
void power_set_charge_limit(Power* power, uint32_t percent);
/* mA; above 1500 stops the system. */
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/* Ignored unless a battery is present and USB PD has started. */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
/* Loads a battery calibration file; the path is copied. No wait for the
 * result: a file that cannot be loaded leaves the active calibration. */
void power_load_bat_cal(Power* power, const char* path);

#ifdef __cplusplus
}
#endif
