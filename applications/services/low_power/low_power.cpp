/*
 * Turns lock and unlock requests from other threads into sleep and wake calls for the displays and
 * the light sensor. A caller just puts a message into the queue; the service thread takes the
 * messages out one at a time and changes the count and the sleep flag there, so neither needs a
 * mutex. The object is filled in before its record is created, so whoever opens the record finds a
 * working queue.
 */
#include "low_power_internal.h"

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "light_sensor/light_sensor.h"

#include <new>

#define TAG "LowPower"

namespace {

constexpr uint32_t QueueLength = 16;
constexpr uint32_t PutTimeoutMs = 1000;

// A full queue is the one failure that is survived, and the caller is not told of it; another bad
// status stops the system.
void post(LowPower* low_power, LowPowerApiMessage message) {
    rova_check(low_power);
    const RovaStatus status = rova_message_queue_put(low_power->api_queue, &message, PutTimeoutMs);
    if(status == RovaStatusErrorTimeout) {
        ROVA_LOG_E(TAG, "Service is not responding, dropping request");
        return;
    }
    rova_check(status == RovaStatusOk);
}

// Front display, back display, light sensor: the same order both ways.
void set_sleep(LowPower* low_power, bool sleep) {
    front_display_sleep_mode(low_power->front_display, sleep);
    back_display_sleep_mode(low_power->back_display, sleep);
    light_sensor_sleep(low_power->light_sensor, sleep);
}

} // namespace

LowPower* low_power_alloc() {
    // The service never ends, so neither does its object.
    auto* low_power = new(std::nothrow) LowPower{};
    rova_check(low_power);
    low_power->api_queue = rova_message_queue_alloc(QueueLength, sizeof(LowPowerApiMessage));
    low_power->light_sensor = static_cast<LightSensor*>(rova_record_open(RECORD_LIGHT_SENSOR));
    low_power->back_display = static_cast<BackDisplaySrv*>(rova_record_open(RECORD_BACK_DISPLAY));
    low_power->front_display = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
    low_power->lock_count = 1;
    low_power->in_low_power = false;
    return low_power;
}

void low_power_handle(LowPower* low_power, LowPowerApiMessage message) {
    switch(message) {
    case LowPowerApiMessageLock:
        low_power->lock_count++;
        // The flag decides whether a wake is due: a second lock finds it already false and sends
        // nothing.
        if(low_power->lock_count != 0 && low_power->in_low_power) {
            set_sleep(low_power, false);
            low_power->in_low_power = false;
        }
        break;
    case LowPowerApiMessageUnlock:
        // An unlock at 0 leaves the count at 0. Without the test it would wrap to 4294967295 and
        // the device would stay awake.
        if(low_power->lock_count > 0) low_power->lock_count--;
        if(low_power->lock_count == 0 && !low_power->in_low_power) {
            set_sleep(low_power, true);
            low_power->in_low_power = true;
        }
        break;
    default:
        rova_crash("Invalid LowPowerApiMessage value");
    }
}

extern "C" {

void low_power_lock(LowPower* instance) {
    post(instance, LowPowerApiMessageLock);
}

void low_power_unlock(LowPower* instance) {
    post(instance, LowPowerApiMessageUnlock);
}

int32_t low_power_srv(void* context) {
    (void)context;
    LowPower* low_power = low_power_alloc();
    rova_record_create(RECORD_LOW_POWER, low_power);
    for(;;) {
        LowPowerApiMessage message;
        rova_check(rova_message_queue_get(low_power->api_queue, &message, RovaWaitForever) == RovaStatusOk);
        low_power_handle(low_power, message);
    }
    return 0;
}

} // extern "C"
