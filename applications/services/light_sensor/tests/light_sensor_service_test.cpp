// The light-sensor service and the "light_sensor" command against the sensor
// model: start-up readings, periodic sampling, raw counts, sleep, and a
// sensor that does not answer.
#include "light_sensor/light_sensor.h"

#include "cli/testing/command_output.h"
#include "chips/testing/i2c_test_support.h"
#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_light_sensor.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

extern "C" void cli_command_light_sensor(PipeSide* pipe, RovaString* args, void* context);

namespace {

// The lux the driver computes for DATA1 a tenth of DATA0.
float lux_of(float data0) {
    // For 1000 this is (1290 - 273.3) * 102.6 / 102.5696, about 1017.0 lux; for 6000 it is about
    // 6102.
    return (1.290f * data0 - 2.733f * data0 / 10.0f) * 102.6f / 102.5696f;
}

// Runs the real service body on its own thread against the chip model. Set the counts or silence
// the chip before calling start(), because the start-up readings are taken before the record
// appears.
class LightSensorService : public I2cBusTest {
  protected:
    // One service per process, as on the device; the power record it waits
    // for is a stand-in.
    LightSensor* start() {
        static int power_stand_in = 0;
        rova_record_create("power", &power_stand_in);
        RovaThread* thread = rova_thread_alloc_ex("LightSensorSrv", 4096, light_sensor_srv, nullptr);
        rova_thread_start(thread);
        // Waits for the record, so the start-up readings are over and the first state is set when
        // this returns.
        return static_cast<LightSensor*>(rova_record_open(RECORD_LIGHT_SENSOR));
    }

    LightSensorState state(LightSensor* sensor) {
        LightSensorState value;
        rova_state_get(light_sensor_get_state(sensor), &value);
        return value;
    }

    Bh1730Model& chip = host_chips_bh1730();
};

TEST_F(LightSensorService, StartsFromFiveReadingsAndAnswersRawCounts) {
    chip.set_counts(1000, 100);
    LightSensor* sensor = start();
    const LightSensorState s = state(sensor);
    EXPECT_NEAR(s.lux.instant, lux_of(1000), 0.5f);
    EXPECT_NEAR(s.lux.mean, lux_of(1000), 0.5f); // the start values are gone
    // ln(1017) * 1.6286 is about 11.28, which floors to 11.
    EXPECT_EQ(s.level.val, 11);

    uint16_t raw = 0;
    EXPECT_TRUE(light_sensor_get_raw_data(sensor, LightSensorLightWavelength600nm, &raw));
    EXPECT_EQ(raw, 1000);
    EXPECT_TRUE(light_sensor_get_raw_data(sensor, LightSensorLightWavelength840nm, &raw));
    EXPECT_EQ(raw, 100);
    raw = 7;
    // 2 is the first value past the two known wavelengths; raw must keep its 7.
    EXPECT_FALSE(light_sensor_get_raw_data(sensor, 2, &raw));
    EXPECT_EQ(raw, 7);

    EXPECT_TRUE(light_sensor_sleep(sensor, true));
    EXPECT_FALSE(chip.powered());
    EXPECT_TRUE(light_sensor_sleep(sensor, false));
    EXPECT_TRUE(chip.powered());
}

TEST_F(LightSensorService, SamplesOnceASecondAndNotifiesEveryReading) {
    chip.set_counts(1000, 100);
    LightSensor* sensor = start();
    // The callback fills this and the test polls it, possibly from different threads, hence the
    // mutex.
    struct Seen {
        std::mutex mutex;
        std::vector<LightSensorState> states;
    } seen;
    RovaStateSub* sub = rova_state_get_subscribe(
        light_sensor_get_state(sensor), nullptr,
        [](const void* value, void* context) {
            auto* s = static_cast<Seen*>(context);
            std::lock_guard lock(s->mutex);
            s->states.push_back(*static_cast<const LightSensorState*>(value));
        },
        &seen);
    // Has to happen before the first periodic reading, a second after start, so that the first
    // notification holds one reading of the new light and four of the old.
    chip.set_counts(6000, 600);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(seen.mutex);
        return !seen.states.empty();
    }));
    // Comes before the unlocked read below, and before seen goes out of scope while the service
    // runs on.
    rova_state_unsubscribe(sub);
    const LightSensorState s = seen.states.front();
    EXPECT_NEAR(s.lux.instant, lux_of(6000), 1.0f);
    EXPECT_NEAR(s.lux.mean, (4 * lux_of(1000) + lux_of(6000)) / 5, 1.0f);
    // The mean is (4 * 1017 + 6102) / 5 = 2034 lux, and ln(2034) * 1.6286 is about 12.4.
    EXPECT_EQ(s.level.val, 12);
}

TEST_F(LightSensorService, FailedPeriodicReadLeavesTheStateAlone) {
    chip.set_counts(1000, 100);
    LightSensor* sensor = start();
    const LightSensorState before = state(sensor);
    LogCapture log;
    chip.set_answering(false);
    // The log line proves that a periodic read has failed; without this wait the two states could
    // be compared before the timer fired.
    ASSERT_TRUE(wait_for([&] { return log.text().find("Failed to read light sensor") != std::string::npos; }));
    const LightSensorState after = state(sensor);
    EXPECT_FLOAT_EQ(after.lux.mean, before.lux.mean);
    EXPECT_FLOAT_EQ(after.lux.instant, before.lux.instant);
    chip.set_answering(true);
}

TEST_F(LightSensorService, SilentSensorIsReportedAndNeverSampled) {
    chip.set_answering(false);
    LogCapture log;
    LightSensor* sensor = start();
    EXPECT_NE(log.text().find("Failed to initialize light sensor"), std::string::npos);
    const LightSensorState s = state(sensor);
    EXPECT_EQ(s.level.val, 0);
    EXPECT_FLOAT_EQ(s.lux.mean, 1.0f);
    // The chip answers again, yet the raw read still has to fail, because is_alive is decided once
    // at start.
    chip.set_answering(true);
    uint16_t raw = 0;
    EXPECT_FALSE(light_sensor_get_raw_data(sensor, LightSensorLightWavelength600nm, &raw));
    // Longer than the 1000 ms sample period, so a timer that had been started would have fired by
    // now.
    rova_delay_ms(1200);
    EXPECT_EQ(log.text().find("Failed to read light sensor"), std::string::npos);
    EXPECT_FLOAT_EQ(state(sensor).lux.mean, 1.0f);
}

TEST_F(LightSensorService, CommandPrintsCountsAndLuxOrTheBusError) {
    // No service is started in this test, so it initialises the chip itself.
    ASSERT_TRUE(rova_hal_light_sensor_init(&rova_hal_i2c_handle_1));
    chip.set_counts(1000, 100);
    EXPECT_EQ(cli_command_output(cli_command_light_sensor, ""), "data0: 1000\r\ndata1: 100\r\nlux  : 1017.00\r\n");
    chip.set_answering(false);
    EXPECT_EQ(cli_command_output(cli_command_light_sensor, ""), "Error: Can't reach sensor via I2C.\r\n");
}

} // namespace
