/*
 * Samples the light sensor on a service thread and publishes the outcome as a RovaState.
 * light_sensor_srv builds the object, fills the ring with start-up readings, creates the record
 * and then stays in the event loop, whose periodic timer adds one reading at a time. The raw-count
 * and sleep calls bypass the loop and talk to the chip on the caller's thread.
 */
#include "light_sensor_internal.h"

#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_light_sensor.h"

#include <new>

#define TAG "LightSensor"

namespace {

constexpr uint32_t SamplePeriodMs = 1000;
RovaHalI2cBusHandle* const sensor_bus = &rova_hal_i2c_handle_1;

} // namespace

struct LightSensor {
    RovaEventLoop* event_loop;
    RovaEventLoopTimer* timer;
    RovaState* state;
    LightSensorData data;
    // The sensor started and gave its first readings. Set before the record
    // exists, never changed after.
    bool is_alive;
};

namespace {

// A failed read returns before the ring is touched, so mean, instant and level keep their last
// values.
bool take_reading(LightSensor* sensor) {
    float lux = 0.0f;
    if(!rova_hal_light_sensor_read_lux(sensor_bus, &lux)) {
        ROVA_LOG_E(TAG, "Failed to read light sensor");
        return false;
    }
    light_sensor_data_add(&sensor->data, lux);
    return true;
}

void on_sample_timer(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    if(take_reading(sensor)) rova_state_set(sensor->state, &sensor->data.state);
}

// Takes a full ring of readings so that no 1 lux start value is left in the mean: after a single
// reading of 101 lux it would be (101 + 4) / 5 = 21. The timer is started only when all of them
// succeed.
bool start_sensor(LightSensor* sensor) {
    if(!rova_hal_light_sensor_init(sensor_bus)) return false;
    for(uint32_t i = 0; i < LightSensorMeasurements; i++)
        if(!take_reading(sensor)) return false;
    rova_event_loop_timer_start(sensor->timer, SamplePeriodMs);
    return true;
}

LightSensor* light_sensor_alloc() {
    // The service never ends, so neither does its object.
    auto* sensor = new(std::nothrow) LightSensor{};
    rova_check(sensor);
    sensor->data = light_sensor_data_initial();
    sensor->event_loop = rova_event_loop_alloc();
    sensor->timer =
        rova_event_loop_timer_alloc(sensor->event_loop, on_sample_timer, RovaEventLoopTimerTypePeriodic, sensor);
    sensor->state = rova_state_alloc(sizeof(LightSensorState));
    sensor->is_alive = start_sensor(sensor);
    // Set after a failed start too, so a reader finds a value in the state either way.
    rova_state_set(sensor->state, &sensor->data.state);
    if(!sensor->is_alive) ROVA_LOG_E(TAG, "Failed to initialize light sensor");
    rova_record_create(RECORD_LIGHT_SENSOR, sensor);
    return sensor;
}

} // namespace

extern "C" {

RovaState* light_sensor_get_state(LightSensor* instance) {
    rova_check(instance);
    return instance->state;
}

bool light_sensor_get_raw_data(LightSensor* instance, LightSensorLightWavelength wavelength, uint16_t* raw) {
    rova_check(instance);
    rova_check(raw);
    if(!instance->is_alive) return false;
    // The wavelength is a plain uint8_t, so a value such as 2 can arrive; it is refused before
    // *raw is written.
    if(wavelength != LightSensorLightWavelength600nm && wavelength != LightSensorLightWavelength840nm) return false;
    return rova_hal_light_sensor_read_raw(sensor_bus, wavelength, raw);
}

// Does not depend on is_alive, unlike the raw read.
bool light_sensor_sleep(LightSensor* instance, bool sleep) {
    rova_check(instance);
    return rova_hal_light_sensor_sleep(sensor_bus, sleep);
}

int32_t light_sensor_srv(void* context) {
    (void)context;
    // Only to start after the power service.
    rova_record_open("power");
    rova_record_close("power");
    LightSensor* sensor = light_sensor_alloc();
    for(;;)
        rova_event_loop_run(sensor->event_loop);
    return 0;
}

} // extern "C"
