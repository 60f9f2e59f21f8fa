// The requests between the power API and the power service's thread: the
// message types with their arguments and the part of the service's object
// the API reaches. Only the API, the service and the service's stand-in for
// tests include this.
#pragma once

#include "power_api/power_api.h"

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

// What the API needs of the service: the object of the record "power" begins
// with it (the service's Power has it as its first member; the stand-in for
// tests is one alone).
typedef struct {
    RovaMessageQueue* message_queue; // PowerMessage requests
    RovaPubSub* event_pubsub;        // PowerEvent, published by the service
} PowerEndpoint;

inline PowerEndpoint* power_endpoint(Power* power) {
    return reinterpret_cast<PowerEndpoint*>(power);
}

constexpr uint32_t PowerChargeCurrentMax = 1500; // mA
constexpr uint32_t PowerChargeLimitMax = 100;    // percent
