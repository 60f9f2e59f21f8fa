// The low-power service's object and message handling, for its own sources
// and tests.
#pragma once

#include "low_power/low_power.h"

#include "rova/rova.h"

typedef struct BackDisplaySrv BackDisplaySrv;
typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct LightSensor LightSensor;

typedef uint8_t LowPowerApiMessage;
enum {
    LowPowerApiMessageLock = 0,
    LowPowerApiMessageUnlock = 1,
};

struct LowPower {
    RovaMessageQueue* api_queue;
    LightSensor* light_sensor;
    BackDisplaySrv* back_display;
    FrontDisplaySrv* front_display;
    uint32_t lock_count;
    bool in_low_power;
};

// Opens the three records, waiting until their services exist.
LowPower* low_power_alloc();

// Handles one message on the service thread; an unknown value stops the
// system.
void low_power_handle(LowPower* low_power, LowPowerApiMessage message);
