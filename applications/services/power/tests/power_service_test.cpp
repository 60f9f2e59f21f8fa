// The power service against the charger model: the tick's filters, the
// battery state machine, the charge limit, a failing charger, power-off,
// shipping mode and the reboot modes.
#include "../power_internal.h"

#include "chips/testing/i2c_test_support.h"
#include "control_socket/control_socket.h"
#include "chips/chips_commands.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One service object per test process, as on the device.
Power* service = nullptr;

// Holds a service object whose loop does not run by itself. Tests either call the tick and state
// functions directly, for exact control of each step, or serve the loop on the test thread with
// serve_until() or call(). Results are read from the service's fields, the charger model's
// registers and the recorded events.
class PowerService : public I2cBusTest {
  protected:
    void SetUp() override {
        I2cBusTest::SetUp();
        // The charger is configured between acquire and release of the bus, and the bus is given
        // back before the service is built.
        rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
        bq25798_set_cfg(&rova_hal_i2c_handle_1);
        rova_hal_i2c_release(&rova_hal_i2c_handle_1);
        service = power_alloc();
        // The factory calibration load waits for storage, which these tests
        // do not run; the built-in curves serve.
        PowerMessage pending;
        // The timeout is 0 because power_alloc() must already have queued this message. Left in
        // the queue, it would be handled as soon as a test serves the loop.
        ASSERT_EQ(rova_message_queue_get(service->endpoint.message_queue, &pending, 0), RovaStatusOk);
        ASSERT_EQ(pending.type, PowerMessageTypeLoadBatCal);
        // The service normally frees this string after handling the message. Taking the message
        // out of the queue passes that duty to the test.
        free(pending.param_str_owned);
        // The USB-PD sink has its own tests; here it stays idle.
        service->state.pd_initialized = true;
        rova_pubsub_subscribe(service->endpoint.event_pubsub, record_event, this);
        // Common starting point: no USB and 3700 mV at rest, which the built-in curves read as 45
        // %.
        chip.set_usb(false);
        chip.set_battery(true, 3700, 0);
    }

    // The pubsub takes a plain function, so the fixture comes in through the context pointer. The
    // mutex covers events published while another thread takes the list.
    static void record_event(const void* message, void* context) {
        auto* self = static_cast<PowerService*>(context);
        std::lock_guard lock(self->mutex);
        self->events.push_back(static_cast<const PowerEvent*>(message)->type);
    }
    // Empties the list as it returns it, so each check sees only the events since the previous
    // call. Tests also call it just to discard events of their preparation.
    std::vector<uint8_t> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    // Serves the service's loop on this thread until `done` holds.
    void serve_until(std::function<bool()> done) {
        // The timer callback cannot capture anything, so the condition and the loop travel in this
        // struct. It lives on the stack, which is fine because the timer is freed before the
        // function returns.
        struct Context {
            std::function<bool()>& done;
            RovaEventLoop* loop;
        } context{done, service->event_loop};
        RovaEventLoopTimer* poll = rova_event_loop_timer_alloc(
            service->event_loop,
            [](void* c) {
                auto* ctx = static_cast<Context*>(c);
                if(ctx->done()) rova_event_loop_stop(ctx->loop);
            },
            RovaEventLoopTimerTypePeriodic, &context);
        // The condition is checked every 2 ticks on the loop's own thread, between the service's
        // other work, so it may read the service's fields without a lock. There is no time limit
        // here; serve_for() adds one.
        rova_event_loop_timer_start(poll, 2);
        rova_event_loop_run(service->event_loop);
        rova_event_loop_timer_free(poll);
    }
    // Runs `call` on another thread while this one serves the loop.
    void call(std::function<void()> body) {
        // An API call waits until the service answers. Made on this thread it would wait forever,
        // since this thread is the one that has to serve the loop.
        Worker worker(std::move(body));
        serve_until([&] { return worker.finished(); });
    }

    bool charge_enabled_bit() {
        return chip.reg(0x0F) & 0x20;
    }

    Bq25798Model& chip = host_chips_bq25798();
    std::mutex mutex;
    std::vector<uint8_t> events;
};

TEST_F(PowerService, FirstTickTakesTheRawValuesThenFiltersInOneDirection) {
    chip.set_battery(true, 3700, 0);
    // No charge has been computed yet, so the readings are taken as they are, without averaging
    // against an empty history.
    power_tick(service);
    EXPECT_FLOAT_EQ(service->info.voltage_battery, 3700.0f);
    EXPECT_EQ(service->info.charge, 45);
    EXPECT_FLOAT_EQ(service->charge_last, 45.0f);

    // Discharging: a higher reading never raises the charge.
    chip.set_battery(true, 3900, -10);
    // The voltage is averaged even though the charge is held: 0.9 * 3700 + 0.1 * 3900 = 3720 mV.
    power_tick(service);
    EXPECT_FLOAT_EQ(service->charge_last, 45.0f);
    EXPECT_FLOAT_EQ(service->info.voltage_battery, 0.9f * 3700.0f + 0.1f * 3900.0f);

    // Discharging with a lower reading: filtered down.
    chip.set_battery(true, 3251, -10); // curve 10, 5 %
    power_tick(service);
    // 0.95 * 45 + 0.05 * 5 = 42.75 + 0.25 = 43. The 5 % comes from the raw 3251 mV; the averaged
    // voltage, about 3673 mV, would read far higher.
    EXPECT_FLOAT_EQ(service->charge_last, 0.95f * 45.0f + 0.05f * 5.0f);
    EXPECT_EQ(service->info.charge, 43);

    // Charging: a lower reading never lowers it.
    chip.set_battery(true, 3300, 500);
    // 3300 mV at a charging current reads below 43 %, but while charging the filter only lets the
    // value rise.
    power_tick(service);
    EXPECT_EQ(service->info.charge, 43);
}

TEST_F(PowerService, TickPublishesPresenceChargingAndAmountChanges) {
    power_tick(service);
    // Drops the events of the first tick, which depend on the service's start values.
    take_events();

    chip.set_battery(false, 0, 0);
    power_tick(service);
    EXPECT_FALSE(service->state.battery_ready);
    auto events = take_events();
    // Searches instead of comparing the whole list, because one tick may publish other changes as
    // well.
    EXPECT_NE(std::find(events.begin(), events.end(), PowerEventBatteryNotPresent), events.end());

    // Battery, USB and charging all change before a single tick, which must report each of them.
    chip.set_battery(true, 3700, 500);
    chip.set_usb(true, 5000, 600);
    power_tick(service);
    EXPECT_TRUE(service->state.battery_ready);
    EXPECT_TRUE(service->state.usb_connected);
    EXPECT_TRUE(service->info.is_charging);
    EXPECT_EQ(service->info.current_battery, 500);
    EXPECT_EQ(service->info.current_usb, 600u);
    events = take_events();
    EXPECT_NE(std::find(events.begin(), events.end(), PowerEventBatteryPresent), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), PowerEventChargingStateUpdate), events.end());

    // The battery current is left at 500 mA, so it is the charger's status, not the current, that
    // ends is_charging and marks the battery full.
    chip.set_charge_stat(Bq25798ChargerStatusChargeStatTermination);
    power_tick(service);
    EXPECT_TRUE(service->info.is_full_charged);
    EXPECT_FALSE(service->info.is_charging);
}

struct StateStep {
    uint8_t charge;
    bool charging;
    PowerBatteryState expected;
};

TEST_F(PowerService, BatteryStateFollowsTheThresholds) {
    // Each step starts from the state the one before left. Falling, Low begins at 11 and Critical
    // is reached at 1; rising, Critical holds up to 8 and Low up to 18. The gaps keep a wavering
    // reading from flipping the state. From 1 to 19 the state goes straight to Normal, and in the
    // last step a charging battery at 0 stays Normal.
    constexpr StateStep steps[] = {
        {12, false, PowerBatteryStateNormal},  {11, false, PowerBatteryStateLow},
        {18, false, PowerBatteryStateLow},     {1, false, PowerBatteryStateCritical},
        {8, false, PowerBatteryStateCritical}, {9, false, PowerBatteryStateLow},
        {19, false, PowerBatteryStateNormal},  {1, false, PowerBatteryStateCritical},
        {19, false, PowerBatteryStateNormal},  {0, true, PowerBatteryStateNormal},
    };
    for(const auto& step : steps) {
        power_battery_state_step(service, step.charge, step.charging);
        EXPECT_EQ(service->battery_state, step.expected) << int(step.charge);
    }
    // Each change is the old state's Stop, then the new one's Start.
    power_battery_state_step(service, 50, false);
    take_events();
    power_battery_state_step(service, 5, false);
    EXPECT_EQ(take_events(), (std::vector<uint8_t>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart}));
    // The same charge again is no change and must publish nothing.
    power_battery_state_step(service, 5, false);
    EXPECT_TRUE(take_events().empty());
    // A value outside the known states still gets a printable name.
    EXPECT_STREQ(power_battery_state_name(7), "Unknown");
}

TEST_F(PowerService, ChargeLimitHoldsChargingWithHysteresisAndLiftingItResumes) {
    // The fields are set directly and the limit function is called without a tick, so the charge
    // is exactly the number given and not a filtered one.
    service->settings.charge_limit = 80;
    service->info.charge = 80;
    power_limit_battery_charge(service);
    EXPECT_FALSE(charge_enabled_bit());
    // Charging stops at the limit of 80 and resumes only at 80 - 10 = 70. At 71 it is still held,
    // which keeps the charger from switching on and off around the limit.
    service->info.charge = 71;
    power_limit_battery_charge(service);
    EXPECT_FALSE(charge_enabled_bit());
    service->info.charge = 70;
    power_limit_battery_charge(service);
    EXPECT_TRUE(charge_enabled_bit());

    // Raised back to 100 while held: charging comes back.
    service->info.charge = 85;
    power_limit_battery_charge(service);
    EXPECT_FALSE(charge_enabled_bit());
    // The hold was the limit's own doing, as charge_held_by_limit records, so lifting the limit
    // may undo it.
    service->settings.charge_limit = 100;
    power_limit_battery_charge(service);
    EXPECT_TRUE(charge_enabled_bit());

    // A user's "off" is not the limit's to undo; limits of 10 or less never
    // touch charging.
    call([] { power_charge_enable(service, false); });
    EXPECT_FALSE(charge_enabled_bit());
    power_limit_battery_charge(service);
    // With a limit of 10 the resume point would be 10 - 10 = 0, which a charge of 0 meets.
    // Charging must stay off all the same.
    service->settings.charge_limit = 10;
    service->info.charge = 0;
    power_limit_battery_charge(service);
    EXPECT_FALSE(charge_enabled_bit());
}

TEST_F(PowerService, AChargerThatFailsOnATickIsReadAgainOnTheNext) {
    power_tick(service);
    const uint8_t charge = service->info.charge;
    LogCapture log;
    // The battery is changed while the charger is silent, so a charge that moved would show that
    // values of a failed read were used.
    chip.set_answering(false);
    chip.set_battery(true, 3300, -10);
    power_tick(service);
    // The second failure in a row checks charger_read_failed: the message must appear once for the
    // whole run of failures.
    power_tick(service);
    EXPECT_EQ(service->info.charge, charge);
    const std::string text = log.text();
    const size_t first = text.find("Charger read failed");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Charger read failed", first + 1), std::string::npos) << "logged once";

    chip.set_answering(true);
    // One good read is enough to recover, and the reading is low enough for a single filtered step
    // to cost at least a whole percent.
    power_tick(service);
    EXPECT_LT(service->info.charge, charge);
}

TEST_F(PowerService, ApiCallsAreAnsweredByTheServiceLoop) {
    chip.set_usb(true, 5000, 100);
    // Brings the USB and battery state into the service, which the calls below then report.
    power_tick(service);
    PowerInfo info{};
    bool usb = false, battery = false;
    call([&] {
        power_get_info(service, &info);
        usb = power_is_usb_connected(service);
        battery = power_is_battery_ready(service);
        // Comes after power_get_info() on purpose: the snapshot still shows 1500 mA while the
        // register ends at 1200 / 10 = 120.
        power_set_charge_current(service, 1200);
    });
    EXPECT_TRUE(usb);
    EXPECT_TRUE(battery);
    EXPECT_EQ(info.charge, 45);
    EXPECT_EQ(info.charge_ilim_battery, 1500u);
    EXPECT_EQ(chip.reg16(0x03), 120);
}

TEST_F(PowerService, ASinkReportOnTheServiceThreadNeverWaitsForItsOwnQueue) {
    chip.set_usb(true, 5000, 100);
    power_tick(service);
    // Callers filled the queue before the loop came round to it.
    PowerInfo infos[PowerQueueLength];
    for(PowerInfo& info : infos) {
        // Zeroed, so the lock is NULL: nobody waits for these answers.
        PowerMessage message{};
        message.type = PowerMessageTypeGetInfo;
        message.power_info = &info;
        ASSERT_EQ(rova_message_queue_put(service->endpoint.message_queue, &message, 0), RovaStatusOk);
    }
    // The sink reports from inside the loop's own thread.
    returns_within(10000, "power_on_usb_pd_update", [] { power_on_usb_pd_update(service, 5000, 1500); });
    // Nothing has served the loop yet, so these values prove that the report was handled inside
    // the call and not queued.
    EXPECT_EQ(service->pd_info.voltage_set, 5000u);
    EXPECT_EQ(service->pd_info.current_max, 1500u);
    EXPECT_EQ(chip.reg16(0x06), 150) << "input current limit in 10 mA";
    serve_until([] { return rova_message_queue_get_count(service->endpoint.message_queue) == 0; });

    // With room the report takes its turn in the queue, as the others do.
    power_on_usb_pd_update(service, 9000, 3000);
    // Now there is room: the report is only queued, and the old 5000 mV stays until the loop gets
    // to it.
    EXPECT_EQ(rova_message_queue_get_count(service->endpoint.message_queue), 1u);
    EXPECT_EQ(service->pd_info.voltage_set, 5000u);
    serve_until([] { return rova_message_queue_get_count(service->endpoint.message_queue) == 0; });
    EXPECT_EQ(service->pd_info.voltage_set, 9000u);
    // 3000 mA in steps of 10 mA.
    EXPECT_EQ(chip.reg16(0x06), 300);
}

// A USB PD charger plugged through the control socket, negotiated by the
// sink on the service's own loop.
class PowerServiceUsbPd : public PowerService {
  protected:
    // This hides the base class's function of the same name, so that one is called by hand. The
    // flag keeps the DMA setup to once per process even if the suite is set up again, as with
    // repeated runs.
    static void SetUpTestSuite() {
        PowerService::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] { rova_hal_dma_init_early(); });
    }
    void SetUp() override {
        PowerService::SetUp();
        std::string error;
        // Port 0 lets the system choose a free port, so parallel test runs do not collide.
        // Commands go straight to handle_line(), not over a connection.
        socket = board::ControlSocket::open("tcp:127.0.0.1:0", error);
        ASSERT_TRUE(socket) << error;
        chips_commands_add(*socket);
        // The sink reaches the service through its record.
        rova_record_create(RECORD_POWER, service);
    }
    void TearDown() override {
        // The charger is unplugged before the record goes away, because the sink reaches the
        // service through that record.
        socket->handle_line("usb off");
        rova_record_destroy(RECORD_POWER);
        PowerService::TearDown();
    }
    // Serves the loop until `done` holds, for at most 10 s.
    bool serve_for(std::function<bool()> done) {
        const uint32_t start = rova_get_tick();
        // The unsigned difference stays right when the tick counter wraps. The condition is asked
        // once more after the loop ends, so running out of time returns false.
        serve_until([&] { return done() || rova_get_tick() - start > 10000; });
        return done();
    }
    std::unique_ptr<board::ControlSocket> socket;
};

TEST_F(PowerServiceUsbPd, PluggedChargerIsNegotiatedToNineVoltsThenToAProgrammableSupply) {
    // The base fixture sets this flag to keep the sink idle; clearing it lets the next tick start
    // one.
    service->state.pd_initialized = false;
    chip.set_battery(true, 3700, 800);
    chip.set_charge_stat(3); // fast charge: the service starts the sink
    // Supplies are given as millivolts and milliamperes: 5 V and 9 V fixed at 3 A, then a
    // programmable one from 3.3 to 11 V. Their places in the list, counted from 1, are the ids
    // checked below.
    ASSERT_EQ(socket->handle_line("usb pd 5000:3000,9000:3000,pps:3300-11000:3000"), "ok");
    power_tick(service);
    ASSERT_TRUE(service->state.pd_initialized);

    // 5 V first; with more on offer the service asks for 9 V.
    ASSERT_TRUE(serve_for([] { return service->pd_info.voltage_set == 9000; }));
    PowerPdInfo pd{};
    // Read through the API, on another thread, so the copy handed to callers is checked as well as
    // the service's own field.
    call([&] { power_get_pd_info(service, &pd); });
    EXPECT_EQ(pd.current_max, 3000u);
    EXPECT_EQ(pd.cc_line, 1);
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.passive_mode_current, 3000u);
    ASSERT_EQ(pd.cap_number, 3);
    // The array counts from 0 and the ids from 1, so cap[1] carries pdo_id 2.
    EXPECT_TRUE(pd.cap[1].is_fixed && pd.cap[1].voltage_max == 9000 && pd.cap[1].pdo_id == 2);
    EXPECT_FALSE(pd.cap[2].is_fixed);
    EXPECT_EQ(pd.cap[2].voltage_min, 3300u);
    EXPECT_EQ(pd.cap[2].voltage_max, 11000u);
    EXPECT_EQ(pd.cap[2].pdo_id, 3);
    EXPECT_EQ(chip.reg16(0x06), 300) << "input current limit follows the contract";
    power_tick(service);
    EXPECT_EQ(service->info.voltage_usb, 9000.0f) << "VBUS follows the contract";

    // A voltage only the programmable supply has.
    call([] { power_set_pd_mode(service, 7000); });
    ASSERT_TRUE(serve_for([] { return service->pd_info.voltage_set == 7000; }));
    // 7000 mV matches neither fixed supply but lies within 3300 to 11000, so the third one is
    // chosen. The next check confirms that the charger's side agreed to the same position.
    EXPECT_EQ(service->pd_info.cap_id, 3);
    EXPECT_EQ(host_chips_usb_pd_source().contract().position, 3);

    // Unplugged: the sink sees no line at its next poll.
    ASSERT_EQ(socket->handle_line("usb off"), "ok");
    ASSERT_TRUE(serve_for([] { return service->pd_info.cc_line == 0; }));
    // Without a line the service falls back to 5 V and 500 mA, and the old charger's supplies are
    // forgotten.
    EXPECT_EQ(service->pd_info.voltage_set, 5000u);
    EXPECT_EQ(service->pd_info.current_max, 500u);
    EXPECT_EQ(service->pd_info.cap_number, 0);
}

TEST_F(PowerServiceUsbPd, MalformedChargerSuppliesAreRefusedAndNothingIsPlugged) {
    // Each line breaks one rule of the syntax: a missing or empty part, a value off its step or
    // out of range, a reversed range, an unknown line name or extra text. The last one offers
    // eight supplies, while USB PD allows seven.
    for(const char* line : {
            "usb pd",
            "usb pd 5000",
            "usb pd 5000:3000,",
            "usb pd 5000:3000,,9000:3000",
            "usb pd 5001:3000",
            "usb pd 5000:3005",
            "usb pd 25000:3000",
            "usb pd 5000:0",
            "usb pd pps:3300-11000",
            "usb pd pps:11000-3300:3000",
            "usb pd pps:3350-11000:3000",
            "usb pd pps:3300-11000:3000:1",
            "usb pd 5000:3000 cc3",
            "usb pd 5000:3000 cc1 extra",
            "usb pd 5000:100,5000:100,5000:100,5000:100,5000:100,5000:100,5000:100,5000:100",
        }) {
        EXPECT_TRUE(socket->handle_line(line).starts_with("error ")) << line;
    }
    EXPECT_FALSE(chip.reg(0x1B) & 0x01) << "no VBUS";
    // A correct line must raise the same bit; otherwise the check above could pass without showing
    // anything.
    EXPECT_EQ(socket->handle_line("usb pd 5000:3000 cc2"), "ok");
    EXPECT_TRUE(chip.reg(0x1B) & 0x01);
}

TEST_F(PowerService, PowerOffWaitsForUsbThenPublishesShutdownBeforeShipMode) {
    chip.set_usb(true);
    power_tick(service);
    take_events();
    // Starts as the opposite of the expected answer, so the false has to come from power_off().
    bool off = true;
    call([&] { off = power_off(service); });
    EXPECT_FALSE(off);
    EXPECT_EQ(chip.power_switch_request(), 0);
    EXPECT_TRUE(take_events().empty());

    chip.set_usb(false);
    // The tick carries the unplugging into the service's state, and its own events are dropped.
    power_tick(service);
    take_events();
    // The Shutdown subscriber sees the charger still untouched.
    uint8_t switch_at_shutdown = 0xFF;
    // The variable starts at 0xFF, so a 0 later proves both that the event arrived and that the
    // charger had not been told to switch off by then.
    rova_pubsub_subscribe(
        service->endpoint.event_pubsub,
        [](const void* message, void* context) {
            if(static_cast<const PowerEvent*>(message)->type == PowerEventShutdown)
                *static_cast<uint8_t*>(context) = host_chips_bq25798().power_switch_request();
        },
        &switch_at_shutdown);
    call([&] { off = power_off(service); });
    // The answer may reach the caller before the charger is switched, so the loop is served on
    // until the request shows up in the model.
    serve_until([&] { return chip.power_switch_request() != 0; });
    EXPECT_TRUE(off);
    EXPECT_EQ(switch_at_shutdown, 0);
    EXPECT_EQ(chip.power_switch_request(), Bq25798PowerOff);
}

TEST_F(PowerService, ShippingModeWaitsForTheFirstTickWithoutUsb) {
    chip.set_usb(true);
    // Two ticks with USB present must leave the wish pending without acting on it or dropping it.
    service->shipping_mode_wait = true;
    power_tick(service);
    power_tick(service);
    EXPECT_EQ(chip.power_switch_request(), 0);
    chip.set_usb(false);
    // The tick itself switches the charger; the loop is not served here.
    power_tick(service);
    EXPECT_EQ(chip.power_switch_request(), Bq25798PowerOff);
    const auto events = take_events();
    EXPECT_NE(std::find(events.begin(), events.end(), PowerEventShutdown), events.end());
}

TEST_F(PowerService, CoprocessorRebootsReturnAndOnlyItsBootloaderAnnouncesShutdown) {
    // That call() comes back at all is part of the test: these two modes leave the microcontroller
    // running.
    call([] { power_reboot(service, PowerRebootNormal917); });
    EXPECT_TRUE(take_events().empty());
    call([] { power_reboot(service, PowerRebootDfu917); });
    EXPECT_EQ(take_events(), std::vector<uint8_t>{PowerEventShutdown});
}

using PowerServiceDeathTest = PowerService;

TEST_F(PowerServiceDeathTest, MicrocontrollerRebootsResetTheDevice) {
    // Each expectation runs its statement in a child process, so a reset ends only the child and
    // the loop can go on to the next mode.
    for(PowerRebootMode mode : {PowerRebootNormal, PowerRebootNormalU5, PowerRebootDfuU5}) {
        EXPECT_EXIT(call([mode] { power_reboot(service, mode); }), testing::ExitedWithCode(HostExitReset), "")
            << int(mode);
    }
}

TEST_F(PowerServiceDeathTest, HardwareRebootCyclesPowerThroughTheCharger) {
    // Only a charger that cuts the power ends this; the model merely records.
    EXPECT_DEATH({ call([] { power_reboot(service, PowerRebootHardware); }); }, "Should never happen");
}

TEST_F(PowerServiceDeathTest, OutOfRangeRequestsStopTheSystem) {
    // 101 and 1501 are each one above the maximum. The calls are made without serving the loop, so
    // the check has to stop the system before the request starts to wait for an answer.
    EXPECT_DEATH(power_set_charge_limit(service, 101), "");
    EXPECT_DEATH(power_set_charge_current(service, 1501), "");
    EXPECT_DEATH(power_get_info(service, nullptr), "");
}

} // namespace
