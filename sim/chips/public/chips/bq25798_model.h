// The BQ25798 charger as it answers on I2C1 at 0xD6: its register map with
// the power-on defaults, status derived from the cable and the battery,
// fault bits, change flags that clear when read, the ADC, register reset,
// the watchdog kick and the ship-mode / shutdown / reset requests. The
// interrupt line (active low) pulses on an unmasked flag: VBUS or the
// battery coming or going, the battery falling below VSYSMIN (VSYS
// regulation), a new fault. Without VBUS and without a battery above
// VBAT_UVLO the system has no supply: the board hears of it.
#pragma once

#include "chips/i2c_register_chip.h"
#include "peripherals/sim_pin.h"

#include <array>
#include <cstdint>
#include <mutex>

class Bq25798Model : public I2cRegisterChip {
  public:
    static constexpr uint8_t Address = 0xD6;
    static constexpr size_t RegisterCount = 0x49;

    Bq25798Model();

    // Board side, before the model runs: the INT line it pulses low.
    void attach_interrupt(SimPin& line);

    // Board side, any thread.
    // Power-on state: defaults, no cable, a 3700 mV battery.
    void reset();
    // USB cable: present, voltage, current drawn, and the detected port type
    // (a Bq25798ChargerStatusVbusStat value).
    void set_usb(bool present, uint16_t mv = 5000, uint16_t ma = 0, uint8_t vbus_stat = 1);
    void set_battery(bool present, uint16_t mv, int16_t ma);
    // The charge phase while charging is possible (Bq25798ChargerStatusChargeStat).
    void set_charge_stat(uint8_t stat);
    void set_system_mv(uint16_t mv);
    void set_ts_percent(float percent);
    void set_die_celsius(float celsius);
    // The two fault registers 0x20 and 0x21.
    void set_faults(uint8_t fault0, uint8_t fault1);
    // Another part in the socket (register 0x48).
    void set_part_information(uint8_t value);

    // What the firmware has programmed.
    uint8_t reg(uint8_t address);
    uint16_t reg16(uint8_t address);
    // Last non-idle SDRV_CTRL written (0 while none): 1 shutdown, 2 ship
    // mode, 3 system power reset.
    uint8_t power_switch_request();
    // Times REG_RST was written.
    int reset_count();

    // What the board does when the chip cuts or cycles the system's power
    // (SDRV_CTRL 1, 2 or 3). Called on the writer's thread, outside the
    // model's lock. Without a handler the request is only recorded (tests).
    using PowerSwitchHandler = void (*)(uint8_t mode);
    void set_power_switch_handler(PowerSwitchHandler handler);
    // What the board does when the system loses its last supply (called on
    // the board thread that changed the cable or the battery, outside the
    // model's lock). Without a handler nothing happens (tests).
    using SupplyLostHandler = void (*)();
    void set_supply_lost_handler(SupplyLostHandler handler);
    // Below this the battery no longer holds the system up (VBAT_UVLO).
    static constexpr uint16_t BatteryUvloMv = 2200;

  protected:
    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

  private:
    void load_defaults();
    void refresh_status();
    void pulse_interrupt();
    // Sets `bits` in flag register `flag` and says whether the line pulses
    // (the same bits clear in its mask register).
    bool raise_flag(uint8_t flag, uint8_t bits);
    bool has_supply() const;
    // Flags and the supply after a change of cable or battery; outside the
    // lock, pulses the line and reports a lost supply.
    void after_supply_change(bool raise, bool had_supply);
    void put16(uint8_t address, uint16_t value);

    std::mutex mutex_;
    std::array<uint8_t, RegisterCount> regs_{};
    bool usb_present_ = false;
    uint16_t usb_mv_ = 0;
    uint16_t usb_ma_ = 0;
    uint8_t vbus_stat_ = 0;
    bool battery_present_ = true;
    uint16_t battery_mv_ = 3700;
    int16_t battery_ma_ = 0;
    uint8_t charge_stat_ = 3;
    uint16_t system_mv_ = 3700;
    float ts_percent_ = 50.0f;
    float die_celsius_ = 30.0f;
    uint8_t power_switch_request_ = 0;
    int reset_count_ = 0;
    PowerSwitchHandler power_switch_handler_ = nullptr;
    SupplyLostHandler supply_lost_handler_ = nullptr;
    SimPin* interrupt_ = nullptr;
};
