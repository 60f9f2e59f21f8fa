// The power service: charger, battery state, charge limit, USB power and
// every power-off and reboot, all on the "PowerSrv" thread.
#include "power_internal.h"

#include "drivers/bq25798.h"
#include "rova_hal/rova_hal.h"
#include "rova_hal/rova_hal_cortex.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_power.h"
#include "rova_hal/rova_hal_resources.h"
#include "setting_provider/setting_provider.h"
#include "storage_api/storage_api.h"

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// One event loop drives everything here: queued requests from other threads, the charger's
// interrupt, a periodic tick and the USB PD sink. The handlers share the Power object without a
// lock because the same thread runs them all. The tick reads the charger, smooths the readings
// into the info snapshot, publishes changes and applies the charge limit and battery state;
// requests for information are answered from that snapshot without touching the chip. Set-up has a
// fixed order: allocate the object, bring up the charger, deal with shipping mode, then publish
// the record and enter the loop.
constexpr const char* Tag = "Power";
// The smoothing in power_update_info and power_update_charge advances once per tick, so a
// different period also changes how quickly voltage and level follow the battery.
constexpr uint32_t TickMs = 1000;
constexpr uint32_t ChargeVoltageLimitMv = 4200;
constexpr float FilterFloorMv = 2500.0f;
// Gap between the level that stops charging and the one that resumes it. Limits at or below this
// value are treated as no limit, since the resume level would be zero or negative.
constexpr int ChargeLimitHysteresis = 10;
constexpr uint32_t PdDefaultVoltageMv = 5000;
// Requested when a source with more than one capability settles on the default voltage.
constexpr uint32_t PdPreferredVoltageMv = 9000;

RovaHalI2cBusHandle* const charger_bus = &rova_hal_i2c_handle_1;

// ---- Settings.

constexpr IntMinMaxValidationContext charge_limit_range{30, 100};
// The 100 equals the limit that power_alloc starts with, which power_limit_battery_charge reads as
// no limit.
constexpr SettingProviderIntInterface charge_limit_interface{setting_provider_int_min_max_is_valid, 100};
constexpr SettingProviderSetting power_v1_settings_members[] = {
    {"charge_limit", &charge_limit_interface, &charge_limit_range, offsetof(PowerSettingsV1, charge_limit),
     SettingProviderSettingTypeInt},
};
constexpr SettingProviderStructInterface power_v1_settings_interface{nullptr, power_v1_settings_members,
                                                                     std::size(power_v1_settings_members)};
constexpr SettingProviderSetting power_v1_settings_root{nullptr, &power_v1_settings_interface, nullptr, 0,
                                                        SettingProviderSettingTypeStruct};
constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &power_v1_settings_root};

void power_settings_load(Power* power) {
    setting_provider_file_load(&SettingsFile, &power->settings);
}

void power_settings_save(Power* power) {
    // A failed save is only logged; the new value stays in effect in memory until the service
    // restarts.
    if(!setting_provider_file_save(&SettingsFile, &power->settings)) ROVA_LOG_E(Tag, "Failed to save settings");
}

// ---- Events and charger access.

void power_publish(Power* power, PowerEventType type) {
    // The event lives on this stack frame, so a subscriber that needs it after the publish must
    // copy it.
    const PowerEvent event{uint8_t(type)};
    rova_pubsub_publish(power->endpoint.event_pubsub, &event);
}

// Holds the shared I2C bus for one charger access.
class ChargerBus {
  public:
    ChargerBus() {
        rova_hal_i2c_acquire(charger_bus);
    }
    ~ChargerBus() {
        rova_hal_i2c_release(charger_bus);
    }
    // A copy would release the bus a second time.
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
};

// Records the wanted state and writes it to the chip. It takes the bus itself, unlike the two
// functions below it, and the next successful charger read replaces the recorded state with what
// the chip reports.
void power_set_charger_enable(Power* power, bool enable) {
    ROVA_LOG_D(Tag, "Charger enable: %s", enable ? "true" : "false");
    power->charger_enabled = enable;
    ChargerBus bus;
    if(!bq25798_charge_enable(charger_bus, enable)) ROVA_LOG_E(Tag, "Failed to write charge enable");
}

// The caller must already hold the bus through a ChargerBus. The limit is in milliamps and is
// narrowed to 16 bits for the driver.
void power_program_input_current_limit(Power* power) {
    if(!bq25798_set_input_current_limit(charger_bus, uint16_t(power->input_current_limit)))
        ROVA_LOG_E(Tag, "Failed to set input current limit");
}

// Needs the bus held by the caller, as for the input current limit.
void power_program_charge_current_limit(Power* power) {
    if(!bq25798_set_charge_current_limit(charger_bus, uint16_t(power->charger_current_limit)))
        ROVA_LOG_E(Tag, "Failed to set charge current limit");
}

// ---- Shutdown and reboot.

void power_charger_switch(Bq25798PowerSwitch mode) {
    // Held for this one command only; callers publish the shutdown event first, while the bus is
    // still free for subscribers.
    ChargerBus bus;
    bq25798_power_switch(charger_bus, mode);
}

void power_handle_shutdown(Power* power) {
    // Subscribers finish their own shutdown work inside the publish.
    power_publish(power, PowerEventShutdown);
    power_charger_switch(Bq25798PowerOff);
}

// Modes that take down the main processor, and the 917's DFU mode, publish the shutdown event
// first so subscribers can finish. A normal restart of the 917 alone publishes nothing and returns
// to the loop.
void power_handle_reboot(Power* power, PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        power_publish(power, PowerEventShutdown);
        power_charger_switch(Bq25798PowerReset);
        // Leaves the power switch 100 ms to act. If the code is still running after that, the
        // reset did not happen and the crash ends the run.
        rova_delay_ms(100);
        rova_crash("Should never happen");
    case PowerRebootNormal:
        power_publish(power, PowerEventShutdown);
        // The 917 goes first, because nothing after the processor's own reset would run. No break
        // follows that reset, so this case relies on the call not returning.
        rova_hal_power_reset_917(false);
        rova_hal_power_reset();
    case PowerRebootNormalU5:
        power_publish(power, PowerEventShutdown);
        rova_hal_power_reset();
    case PowerRebootNormal917:
        rova_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        power_publish(power, PowerEventShutdown);
        rova_hal_deinit_early();
        rova_hal_cortex_jump(RovaHalCortexJumpDFU);
        // The bootloader did not take over and the early set-up is gone:
        // start again rather than run on without it.
        rova_hal_power_reset();
    case PowerRebootDfu917:
        power_publish(power, PowerEventShutdown);
        // True is passed only for the DFU mode; the normal restarts pass false.
        rova_hal_power_reset_917(true);
        break;
    default:
        rova_crash("Invalid reboot mode");
    }
}

// ---- Battery state.

PowerEventType power_battery_state_start(PowerBatteryState state) {
    // The start and stop mappings must stay in step, since a transition sends one event from each.
    // States other than low and critical count as normal.
    switch(state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStart;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStart;
    default:
        return PowerEventBatteryNormalStart;
    }
}

PowerEventType power_battery_state_stop(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStop;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStop;
    default:
        return PowerEventBatteryNormalStop;
    }
}

// Entry and exit levels differ, so a reading that hovers near a threshold does not flip the state.
// From normal, 11 gives low; a rise to 15 keeps low, and only 19 returns to normal. Critical
// starts at 1 and holds until 9, which gives low. Charging goes straight to normal at any level.
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge, bool is_charging) {
    if(is_charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        // Tested before the wider low range, which would otherwise catch 0 and 1 as well.
        if(charge <= 1) return PowerBatteryStateCritical;
        if(charge <= 11) return PowerBatteryStateLow;
        break;
    case PowerBatteryStateLow:
        if(charge > 18) return PowerBatteryStateNormal;
        if(charge <= 1) return PowerBatteryStateCritical;
        break;
    case PowerBatteryStateCritical:
        if(charge > 18) return PowerBatteryStateNormal;
        if(charge >= 9) return PowerBatteryStateLow;
        break;
    default:
        break;
    }
    return state;
}

// ---- Tick.

constexpr bool charge_stat_is_charging(uint8_t stat) {
    // Termination is left out: a battery that has finished charging is reported as full, not as
    // charging.
    return stat == Bq25798ChargerStatusChargeStatTrickle || stat == Bq25798ChargerStatusChargeStatPre ||
           stat == Bq25798ChargerStatusChargeStatFast || stat == Bq25798ChargerStatusChargeStatTaper ||
           stat == Bq25798ChargerStatusChargeStatTopOff;
}

// USB PD needs the charger past pre-charge: a deeply discharged battery
// must not see the higher voltage yet.
constexpr bool charge_stat_allows_pd(uint8_t stat) {
    // Termination is allowed here although it is not charging, so a device started with a full
    // battery still gets USB PD.
    return stat == Bq25798ChargerStatusChargeStatFast || stat == Bq25798ChargerStatusChargeStatTaper ||
           stat == Bq25798ChargerStatusChargeStatTopOff || stat == Bq25798ChargerStatusChargeStatTermination;
}

// One tick's readings, taken under a single hold of the bus.
struct ChargerReading {
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
};

// One bad transfer on the shared bus must not bring the device down: the
// tick is skipped and tried again a second later.
bool power_read_charger(Power* power, ChargerReading& reading) {
    ChargerBus bus;
    // The first failed read skips the others, leaving the reading partly filled, so the caller
    // must drop it whole on false.
    const bool ok = bq25798_get_charger_status(charger_bus, &reading.status) &&
                    bq25798_get_charger_fault(charger_bus, &reading.fault) &&
                    bq25798_get_adc_values(charger_bus, &reading.adc);
    if(!ok) return false;
    // Takes the state from the chip, so the info snapshot shows a charger that switched itself off
    // as well as one switched off here.
    power->charger_enabled = bq25798_is_charge_enabled(charger_bus);
    return true;
}

// Publishes on changes only; a battery that stays in or stays out causes no events.
void power_update_battery_presence(Power* power, const Bq25798ChargerStatus& status) {
    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        ROVA_LOG_I(Tag, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        ROVA_LOG_I(Tag, "Battery is not present");
    }
}

// Smooths the level and lets it move only the way the current flows: up while current enters the
// battery, down otherwise. From 40 with an estimate of 60 while charging, the next value is 0.95 *
// 40 + 0.05 * 60 = 41; while discharging the same estimate leaves it at 40.
void power_update_charge(Power* power, const Bq25798AdcValues& adc) {
    const float p = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    // Negative means no reading yet, so the first estimate is taken whole instead of creeping up
    // from zero.
    if(power->charge_last < 0) {
        power->charge_last = p;
    } else if(adc.bat_i > 0) {
        if(power->charge_last < p) power->charge_last = 0.95f * power->charge_last + 0.05f * p;
    } else if(power->charge_last >= p) {
        power->charge_last = 0.95f * power->charge_last + 0.05f * p;
    }
    const auto charge = uint8_t(lroundf(power->charge_last));
    // Compares whole percents, so the event and the limit check run only when the visible level
    // changes, not on each small filter step.
    if(charge != power->info.charge) {
        power->info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
        power_limit_battery_charge(power);
    }
}

void power_update_info(Power* power) {
    ChargerReading reading{};
    if(!power_read_charger(power, reading)) {
        // Logs the first failure of a run of them, not one line per second; the flag also lets the
        // recovery be logged once. Until then the snapshot keeps its previous values.
        if(!power->charger_read_failed) ROVA_LOG_E(Tag, "Charger read failed, retrying on the next tick");
        power->charger_read_failed = true;
        return;
    }
    if(power->charger_read_failed) ROVA_LOG_I(Tag, "Charger answers again");
    power->charger_read_failed = false;

    PowerInfo& info = power->info;
    info.debug.charger_fault = reading.fault;
    info.debug.charger_status = reading.status;
    const Bq25798ChargerStatus& status = reading.status;
    const Bq25798AdcValues& adc = reading.adc;

    // Shipping mode was requested while USB was plugged in. The flag stays set, so a later tick
    // with USB still out would try the shutdown again.
    if(power->shipping_mode_wait && !status.vbus_present) {
        ROVA_LOG_I(Tag, "Entering shipping mode...");
        power_handle_shutdown(power);
    }
    power_update_battery_presence(power, status);
    power->state.usb_connected = status.vbus_present;

    // Below 2500 mV the stored value is a start value or an empty reading, so the new one replaces
    // it. Above that it is averaged: 4000 stored and 3900 read give 0.9 * 4000 + 0.1 * 3900 =
    // 3990.
    if(info.voltage_battery < FilterFloorMv)
        info.voltage_battery = adc.bat_v;
    else
        info.voltage_battery = 0.9f * info.voltage_battery + 0.1f * float(adc.bat_v);

    const bool is_charging = charge_stat_is_charging(status.chg_stat);
    if(is_charging != info.is_charging) {
        info.is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    power_update_charge(power, adc);

    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    info.is_charging = is_charging;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    // Copied after power_update_charge, which may just have switched the charger through the
    // limit, so the snapshot shows the new state in the same tick.
    info.charge_enabled = power->charger_enabled;
    info.charge_level_limit = uint32_t(power->settings.charge_limit);

    // Runs once: the flag is not cleared again while the loop runs. Until it is set, PD requests
    // from clients are ignored.
    if(!power->state.pd_initialized && charge_stat_allows_pd(status.chg_stat)) {
        ROVA_LOG_I(Tag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    // Comes last because it needs this tick's level and charging state.
    power_battery_state_step(power, info.charge, info.is_charging);
}

void power_tick_callback(void* context) {
    power_tick(static_cast<Power*>(context));
}

// ---- Charger interrupt.

struct IrqFlagName {
    uint8_t bit;
    const char* name;
};

// Bits 11, 13 and 23 have no row; if set, they show only in the hexadecimal log line.
constexpr IrqFlagName irq_flag_names[] = {
    {0, "\tVbus present"},
    {1, "\tAC1 present"},
    {2, "\tAC2 present"},
    {3, "\tPower good"},
    {4, "\tPoor source"},
    {5, "\tWatchdog"},
    {6, "\tVindpm Votg"},
    {7, "\tIindpm Iotg"},
    {8, "\tBC1.2 done"},
    {9, "\tVbat present"},
    {10, "\tThermal regulation"},
    {12, "\tVbus status"},
    {14, "\tICO status"},
    {15, "\tCharge status"},
    {16, "\tTop off timer"},
    {17, "\tPre charge timer"},
    {18, "\tTrickle charge timer"},
    {19, "\tFast charge timer"},
    {20, "\tVsys min regulation"},
    {21, "\tADC done"},
    {22, "\tDP DM done"},
    {24, "\tThermal shutdown"},
    {25, "\tThermal warm"},
    {26, "\tThermal cool"},
    {27, "\tThermal cold"},
    {28, "\tVbat OTG low"},
};

void power_log_irq_flags(uint32_t flags) {
    ROVA_LOG_D(Tag, "Charger Interrupt flags: %08" PRIX32, flags);
    for(const auto& flag : irq_flag_names)
        if(flags & (1u << flag.bit)) ROVA_LOG_D(Tag, "%s", flag.name);
}

void power_gpio_isr(void* context) {
    // Does nothing but wake the loop: the bus access must wait for a lock, which an interrupt
    // handler cannot do. The semaphore counts to one, so interrupts arriving before the loop runs
    // merge into one pass.
    rova_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void power_interrupt_handler(RovaEventLoopObject, void* context) {
    auto* power = static_cast<Power*>(context);
    // The loop calls this because the semaphore is available and no other code here takes it, so a
    // zero wait must succeed.
    rova_check(rova_semaphore_acquire(power->gpio_semaphore, 0) == RovaStatusOk);
    ChargerBus bus;
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(charger_bus, &flags);
    power_log_irq_flags(flags);
    Bq25798ChargerStatus status{};
    bq25798_get_charger_status(charger_bus, &status);
    // Bit 0 is the "Vbus present" flag of the table above; other flags are only logged.
    if(flags & 0x01) {
        const bool vbus = status.vbus_present;
        // Writes the limit again each time USB power appears, so the chip charges by the value
        // kept in Power.
        if(vbus) power_program_input_current_limit(power);
        if(vbus != power->state.usb_connected) power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = vbus;
    }
    bq25798_adc_enable(charger_bus, true);
}

// ---- USB PD.

void power_log_pd_capabilities(const PowerUsbPdCapability& caps) {
    // The source's currents and voltages are in milliamps and millivolts; the division by 1000 is
    // for the log only.
    ROVA_LOG_I(Tag, "PD Capabilities: %u (default %.3fA)", unsigned(caps.cap_number),
               double(caps.passive_mode_current) / 1000.0);
    for(size_t i = 0; i < caps.cap_number && i < POWER_USB_PD_CAP_MAX; ++i) {
        const auto& cap = caps.cap[i];
        if(cap.is_fixed)
            ROVA_LOG_I(Tag, "[%u] fixed %.3fV %.3fA", cap.pdo_id, double(cap.voltage_max) / 1000.0,
                       double(cap.current_max) / 1000.0);
        else
            ROVA_LOG_I(Tag, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id, double(cap.voltage_min) / 1000.0,
                       double(cap.voltage_max) / 1000.0, double(cap.current_max) / 1000.0);
    }
}

// Copies the sink's result into the snapshot for clients, asks for a higher voltage if the source
// offers a choice, then programs the negotiated current as the input limit.
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    ROVA_LOG_I(Tag, "USB PD Mode: %.3fV %.3fA", double(voltage) / 1000.0, double(current) / 1000.0);
    PowerUsbPdCapability caps{};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    power_log_pd_capabilities(caps);

    PowerPdInfo& pd = power->pd_info;
    // The copy is clipped to the size of the public array, and cap_number is set to the clipped
    // count so readers never go past it.
    const size_t count = caps.cap_number < POWER_PD_CAP_COUNT ? caps.cap_number : POWER_PD_CAP_COUNT;
    pd.voltage_set = voltage;
    pd.current_max = current;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = uint8_t(count);
    for(size_t i = 0; i < count; ++i) {
        pd.cap[i].voltage_min = caps.cap[i].voltage_min;
        pd.cap[i].voltage_max = caps.cap[i].voltage_max;
        pd.cap[i].current_max = caps.cap[i].current_max;
        pd.cap[i].pdo_id = caps.cap[i].pdo_id;
        pd.cap[i].is_fixed = caps.cap[i].is_fixed;
    }
    // Only a 5000 mV result leads to the request for 9000 mV, so the report of the higher voltage
    // does not trigger another one. It tests the full capability count, not the clipped copy.
    if(voltage == PdDefaultVoltageMv && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, PdPreferredVoltageMv, 0);

    power->input_current_limit = current;
    // Taken only now, so the calls to the PD module above run without the bus.
    ChargerBus bus;
    power_program_input_current_limit(power);
}

// ---- Messages.

void power_handle_load_bat_cal(Power* power, char* path) {
    // Takes ownership of path and frees it whether or not the load works. A failed load returns
    // null and the calibration in use stays.
    PowerBatCalibration* cal = power_load_bat_calibration(path);
    if(cal) power->bat_cal = cal;
    free(path);
}

// Results are written straight through the pointers in the message, so the sender must keep their
// targets alive until its lock is released.
void power_handle_message(Power* power, PowerMessage& message) {
    switch(message.type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(power);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(power, message.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        rova_check(message.power_info);
        *message.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *message.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *message.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        power_set_charger_enable(power, *message.param_bool);
        break;
    case PowerMessageTypeSetChargeLimit:
        power->settings.charge_limit = *message.param_int;
        power_settings_save(power);
        // Applied at once, so a limit below the current level stops charging without waiting for
        // the level to change.
        power_limit_battery_charge(power);
        break;
    case PowerMessageTypeSetChargeCurrent: {
        power->charger_current_limit = uint32_t(*message.param_int);
        ChargerBus bus;
        power_program_charge_current_limit(power);
        break;
    }
    case PowerMessageTypePdGetInfo:
        rova_check(message.pd_info);
        *message.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // Dropped silently without a battery or before PD has started; the sender gets no sign of
        // it.
        if(power->state.battery_ready && power->state.pd_initialized)
            power_usb_pd_request_power(power->usb_pd, uint32_t(*message.param_int), 0);
        break;
    case PowerMessageTypeLoadBatCal:
        power_handle_load_bat_cal(power, message.param_str_owned);
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    default:
        rova_crash("Invalid power message");
    }
}

void power_message_callback(RovaEventLoopObject, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    rova_check(rova_message_queue_get(power->endpoint.message_queue, &message, 0) == RovaStatusOk);
    power_handle_message(power, message);
    // Released only after handling, because the waiting sender may then drop the memory the
    // message points to. Messages nobody waits for carry a null lock.
    if(message.lock) api_lock_unlock(message.lock);
}

// ---- Start.

void power_init_charger(Power* power) {
    ROVA_LOG_I(Tag, "Initializing charger");
    ChargerBus bus;
    power->state.charger_alive = bq25798_init(charger_bus);
    if(power->state.charger_alive) {
        ROVA_LOG_I(Tag, "Charger is ready");
        bq25798_reset(charger_bus);
        if(!bq25798_set_cfg(charger_bus)) ROVA_LOG_E(Tag, "Charger configuration incomplete");
    } else {
        ROVA_LOG_E(Tag, "Charger is absent");
    }

    // Zeroed, so a field the read does not fill counts as absent instead of holding stack garbage.
    Bq25798ChargerStatus status{};
    bq25798_get_charger_status(charger_bus, &status);
    power->state.usb_connected = status.vbus_present;
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        ROVA_LOG_I(Tag, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        ROVA_LOG_I(Tag, "Battery is not present");
    }

    power->state.pd_initialized = false;
    // Zero lies below the filter floor, so the first tick takes the measured voltage directly
    // instead of averaging up from nothing.
    power->info.voltage_battery = 0;
    power_program_charge_current_limit(power);
    if(!bq25798_set_charge_voltage_limit(charger_bus, ChargeVoltageLimitMv))
        ROVA_LOG_E(Tag, "Failed to set charge voltage limit");
}

// Relies on usb_connected, so power_init_charger must have run. With USB plugged in it only arms
// the wait, and the tick shuts down once the cable is out.
void power_check_shipping_mode(Power* power) {
    if(!rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode)) {
        power->shipping_mode_wait = false;
        return;
    }
    // Cleared before the shutdown, so the next start is a normal one instead of shutting down
    // again.
    rova_hal_nvm_reset_flag(RovaHalNvmFlagRebootIntoShippingMode);
    power->shipping_mode_wait = true;
    if(power->state.usb_connected) {
        ROVA_LOG_I(Tag, "Awaiting for USB to be disconnected to enter shipping mode...");
    } else {
        ROVA_LOG_I(Tag, "Entering shipping mode...");
        power_handle_shutdown(power);
    }
}

} // namespace

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    default:
        return "Unknown";
    }
}

void power_battery_state_step(Power* power, uint8_t charge, bool is_charging) {
    const PowerBatteryState next = power_battery_state_next(power->battery_state, charge, is_charging);
    if(next == power->battery_state) return;
    ROVA_LOG_D(Tag, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(next));
    // The old state is closed before the new one opens: falling from normal to low sends the
    // normal stop and then the low start.
    power_publish(power, power_battery_state_stop(power->battery_state));
    power->battery_state = next;
    power_publish(power, power_battery_state_start(next));
}

// With a limit of 80, charging stops at 80 and resumes at 70; from 71 to 79 the charger is left as
// it is, so it does not switch on and off around the limit. Callers must not hold the bus, as the
// switch takes it.
void power_limit_battery_charge(Power* power) {
    const int limit = power->settings.charge_limit;
    if(limit == 100 || limit <= ChargeLimitHysteresis) {
        // A limit that is lifted hands charging back, unless someone else
        // switched it off.
        if(power->charge_held_by_limit) {
            power->charge_held_by_limit = false;
            power_set_charger_enable(power, true);
        }
        return;
    }
    if(power->info.charge >= limit) {
        ROVA_LOG_D(Tag, "Charge limit exceeded");
        // Remembers that the limit stopped charging, so that lifting it later restores only what
        // it switched off.
        power->charge_held_by_limit = true;
        power_set_charger_enable(power, false);
    } else if(power->info.charge <= limit - ChargeLimitHysteresis) {
        ROVA_LOG_D(Tag, "Discharge limit exceeded");
        power->charge_held_by_limit = false;
        power_set_charger_enable(power, true);
    }
}

void power_tick(Power* power) {
    power_update_info(power);
    // The storage record may appear after this service has started, so the tick keeps looking and
    // loads the settings once. Until then the defaults from power_alloc apply.
    if(!power->settings_first_loaded && rova_record_exists(RECORD_STORAGE)) {
        power_settings_load(power);
        power->settings_first_loaded = true;
    }
}

namespace {

void power_usb_pd_update(void* context, uint32_t voltage_mv, uint32_t current_ma) {
    power_on_usb_pd_update(static_cast<Power*>(context), voltage_mv, current_ma);
}

} // namespace

Power* power_alloc(void) {
    // The service never ends, so neither does its object.
    auto* power = new Power{};
    power->event_loop = rova_event_loop_alloc();
    power->endpoint.message_queue = rova_message_queue_alloc(PowerQueueLength, sizeof(PowerMessage));
    // Starts empty with a maximum of one, so the interrupt handler runs only after a real
    // interrupt.
    power->gpio_semaphore = rova_semaphore_alloc(1, 0);
    // Milliamps allowed from USB until the PD sink reports a negotiated current.
    power->input_current_limit = 500;
    power->charger_current_limit = PowerChargeCurrentMax;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    // Gives the level calculation something to work with before a calibration file is loaded, or
    // if none loads.
    power->bat_cal = power_get_crude_calibration();
    power->charge_last = -1.0f;
    power->settings.charge_limit = 100;
    // power_on_usb_pd_update compares against this, so power_alloc must run on the thread that
    // later runs the loop, and the id is set before the sink gets its callback.
    power->thread_id = rova_thread_get_current_id();

    rova_event_loop_subscribe_message_queue(power->event_loop, power->endpoint.message_queue, RovaEventLoopEventIn,
                                            power_message_callback, power);
    RovaMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue, power_usb_pd_update, power);
    rova_event_loop_subscribe_message_queue(power->event_loop, pd_queue, RovaEventLoopEventIn, power_usb_pd_msg_handler,
                                            power->usb_pd);
    rova_event_loop_tick_set(power->event_loop, TickMs, power_tick_callback, power);
    power_load_bat_cal(power, PowerBatCalPath);
    // Must exist before power_run, whose charger set-up already publishes the battery's presence.
    power->endpoint.event_pubsub = rova_pubsub_alloc();
    return power;
}

void power_run(Power* power) {
    ROVA_LOG_I(Tag, "Configuring interrupt source");
    // The subscription comes before the interrupt is enabled, so the first release of the
    // semaphore already has a handler.
    rova_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, RovaEventLoopEventIn,
                                        power_interrupt_handler, power);
    rova_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    rova_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    power_init_charger(power);
    power_check_shipping_mode(power);

    // Created last, so a client that can open the record finds the charger set up and the USB and
    // battery states filled in.
    rova_record_create(RECORD_POWER, power);
    ROVA_LOG_I(Tag, "Running event loop");
    rova_event_loop_run(power->event_loop);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    rova_check(power);
    PowerMessage message;
    // Leaves the lock null, which tells the message callback that nobody waits for this report.
    memset(&message, 0, sizeof(message));
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    // From another thread it is fine to wait for room, since the loop keeps draining the queue
    // meanwhile.
    if(rova_thread_get_current_id() != power->thread_id) {
        rova_check(rova_message_queue_put(power->endpoint.message_queue, &message, RovaWaitForever) == RovaStatusOk);
        return;
    }
    // The sink reports from inside this thread's loop: waiting for room in
    // the queue would wait for this very thread, so a full queue gets the
    // report handled at once instead.
    if(rova_message_queue_put(power->endpoint.message_queue, &message, 0) != RovaStatusOk)
        power_handle_pd_update(power, voltage_mv, current_ma);
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}
