// The charger driver's register sequences against the BQ25798 model.
#include "drivers/bq25798.h"

#include "chips/testing/i2c_test_support.h"
#include "rova/testing/log_capture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

class ChargerDriver : public I2cBusTest {
  protected:
    void SetUp() override {
        I2cBusTest::SetUp();
        rova_hal_i2c_acquire(handle);
    }
    void TearDown() override {
        rova_hal_i2c_release(handle);
        I2cBusTest::TearDown();
    }
    Bq25798Model& chip = host_chips_bq25798();
    RovaHalI2cBusHandle* handle = &rova_hal_i2c_handle_1;
};

TEST_F(ChargerDriver, InitIdentifiesThePartAndLogsWhatItRead) {
    LogCapture log;
    EXPECT_TRUE(bq25798_init(handle));
    EXPECT_NE(log.text().find("ret: 1 pn: 3 rev: 1"), std::string::npos);

    // Another part number reads fine but is not ours: false, still logged.
    LogCapture other;
    chip.set_part_information(0x21); // PN 4, DEV_REV 1
    EXPECT_FALSE(bq25798_init(handle));
    EXPECT_NE(other.text().find("ret: 1 pn: 4 rev: 1"), std::string::npos);

    chip.set_answering(false);
    EXPECT_FALSE(bq25798_init(handle));
}

TEST_F(ChargerDriver, ConfigurationLeavesTheRegistersAsTheDeviceNeedsThem) {
    EXPECT_TRUE(bq25798_set_cfg(handle));
    EXPECT_EQ(chip.reg(0x10) & 0x07, 0); // watchdog off
    EXPECT_EQ(chip.reg(0x10) & 0x08, 0); // WD_RST cleared itself
    EXPECT_EQ(chip.reg(0x28), 0xFE);
    EXPECT_EQ(chip.reg(0x29), 0xFF);
    EXPECT_EQ(chip.reg(0x2A), 0xFF);
    EXPECT_EQ(chip.reg(0x2B), 0xFF);
    EXPECT_EQ(chip.reg(0x2E), 0x80);
    EXPECT_EQ(chip.reg(0x11), 0x00);
    EXPECT_EQ(chip.reg(0x12) & 0x10, 0x10);
    EXPECT_EQ(chip.reg(0x14), (0x16 & ~0x02) | 0x20 | 0x80);
    EXPECT_EQ(chip.reg(0x17), 0x72);
    EXPECT_EQ(chip.reg(0x18), 0x34);
    EXPECT_EQ(chip.reg16(0x06), 50);

    // A chip that stops answering half way is reported, not hidden.
    chip.refuse_write_byte(5);
    EXPECT_FALSE(bq25798_set_cfg(handle));
}

TEST_F(ChargerDriver, LimitsAreWrittenMostSignificantByteFirst) {
    EXPECT_TRUE(bq25798_set_input_current_limit(handle, 3300));
    EXPECT_EQ(chip.reg16(0x06), 330);
    EXPECT_TRUE(bq25798_set_charge_voltage_limit(handle, 4200));
    EXPECT_EQ(chip.reg(0x01), 0x01);
    EXPECT_EQ(chip.reg(0x02), 0xA4);
    EXPECT_TRUE(bq25798_set_charge_current_limit(handle, 5000));
    EXPECT_EQ(chip.reg16(0x03), 500 & 0x1FF);

    chip.set_answering(false);
    EXPECT_FALSE(bq25798_set_input_current_limit(handle, 500));
}

TEST_F(ChargerDriver, ResetReturnsEveryRegisterToItsDefault) {
    ASSERT_TRUE(bq25798_set_cfg(handle));
    EXPECT_TRUE(bq25798_reset(handle));
    EXPECT_EQ(chip.reset_count(), 1);
    EXPECT_EQ(chip.reg(0x28), 0x00);
    EXPECT_EQ(chip.reg16(0x06), 300);
}

TEST_F(ChargerDriver, ChargeEnableIsAReadModifyWriteOfEnChg) {
    EXPECT_TRUE(bq25798_is_charge_enabled(handle));
    EXPECT_TRUE(bq25798_charge_enable(handle, false));
    EXPECT_EQ(chip.reg(0x0F), 0xA2 & ~0x20);
    EXPECT_FALSE(bq25798_is_charge_enabled(handle));
    EXPECT_TRUE(bq25798_charge_enable(handle, true));
    EXPECT_EQ(chip.reg(0x0F), 0xA2);

    // A failed read writes nothing and reads as disabled.
    chip.set_answering(false);
    EXPECT_FALSE(bq25798_charge_enable(handle, false));
    EXPECT_FALSE(bq25798_is_charge_enabled(handle));
    chip.set_answering(true);
    EXPECT_EQ(chip.reg(0x0F), 0xA2);
}

TEST_F(ChargerDriver, PowerSwitchSetsTheModeWithoutTheDelay) {
    // 0xF8 with ship mode becomes 0xFD.
    ASSERT_TRUE(rova_hal_i2c_write_reg_8(handle, 0xD6, 0x11, 0xF8, 50));
    EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerOff));
    EXPECT_EQ(chip.reg(0x11), 0xFD);
    EXPECT_EQ(chip.power_switch_request(), Bq25798PowerOff);

    chip.set_answering(false);
    EXPECT_FALSE(bq25798_power_switch(handle, Bq25798PowerReset));
}

TEST_F(ChargerDriver, StatusFaultsAndFlagsFollowTheCable) {
    ASSERT_TRUE(bq25798_set_cfg(handle));
    chip.set_usb(true, 5000, 450, Bq25798ChargerStatusVbusStatDcp);
    Bq25798ChargerStatus status{};
    ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
    EXPECT_EQ(status.vbus_present, 1);
    EXPECT_EQ(status.power_good, 1);
    EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatDcp);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_EQ(status.vbat_present_stat, 1);

    uint32_t flags = 0;
    ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
    EXPECT_EQ(flags & 0x01, 0x01u);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
    EXPECT_EQ(flags, 0u); // cleared by the read

    chip.set_faults(0x40, 0x04);
    Bq25798ChargerFault fault{};
    ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
    EXPECT_EQ(fault.vbus_ovp, 1);
    EXPECT_EQ(fault.therm_shut, 1);
    EXPECT_EQ(fault.vac1_ovp, 0);

    chip.set_answering(false);
    flags = 0xFFFFFFFF;
    EXPECT_FALSE(bq25798_get_charger_irq_flags(handle, &flags));
    EXPECT_EQ(flags, 0u);
}

TEST_F(ChargerDriver, AdcValuesAreDecodedFromBothBlocks) {
    ASSERT_TRUE(bq25798_adc_enable(handle, true));
    chip.set_usb(true, 5120, 730);
    chip.set_battery(true, 3912, -215);
    chip.set_system_mv(3950);
    chip.set_ts_percent(49.90f);
    chip.set_die_celsius(-4.5f);
    Bq25798AdcValues values{};
    ASSERT_TRUE(bq25798_get_adc_values(handle, &values));
    EXPECT_EQ(values.usb_v, 5120);
    EXPECT_EQ(values.usb_i, 730);
    EXPECT_EQ(values.bat_v, 3912);
    EXPECT_EQ(values.bat_i, -215);
    EXPECT_EQ(values.sys_v, 3950);
    EXPECT_NEAR(values.temp_bat_pct, 49.90f, 0.1f);
    EXPECT_FLOAT_EQ(values.temp_charger, -4.5f);

    // The second block failing: false, with the first block's fields filled.
    Bq25798AdcValues partial{};
    chip.refuse_write_byte(2); // the register byte of the second read
    EXPECT_FALSE(bq25798_get_adc_values(handle, &partial));
    EXPECT_EQ(partial.usb_v, 5120);
    EXPECT_EQ(partial.bat_v, 0);
}

// The falling edges of the charger's interrupt line, counted from the first
// call on (one callback a line for the whole run).
std::atomic<int>& watch_charger_interrupt() {
    static std::atomic<int> falls{0};
    rova_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    static bool added = false;
    if(!added)
        rova_hal_gpio_add_int_callback(
            &gpio_bq25798_irq, [](void*) { ++falls; }, nullptr);
    added = true;
    rova_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
    return falls;
}

TEST_F(ChargerDriver, OnlyAVbusChangePullsTheInterruptLine) {
    std::atomic<int>& falls = watch_charger_interrupt();
    // The cable is a board event: it comes from a board thread.
    auto cable = [this](bool present) { std::thread([&] { chip.set_usb(present); }).join(); };

    falls = 0;
    cable(true); // masks at their defaults: all unmasked
    EXPECT_EQ(falls, 1);
    ASSERT_TRUE(bq25798_set_cfg(handle));
    cable(false);
    EXPECT_EQ(falls, 2);
    std::thread([&] { chip.set_battery(true, 3600, -100); }).join();
    EXPECT_EQ(falls, 2);
    // Masked entirely: no pulse.
    ASSERT_TRUE(rova_hal_i2c_write_reg_8(handle, 0xD6, 0x28, 0xFF, 50));
    cable(true);
    EXPECT_EQ(falls, 2);
    rova_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
}

// Faults, a battery that comes, goes or falls below VSYSMIN, and the last
// supply going: each reaches the driver as the chip reports it (status,
// flag, interrupt), and a system without supply tells the board.
TEST_F(ChargerDriver, FaultsLowBatteryAndALostSupplyAreReportedAsTheChipDoes) {
    std::atomic<int>& falls = watch_charger_interrupt();
    static std::atomic<int> lost{0};
    chip.set_supply_lost_handler([] { ++lost; });
    auto board = [](auto change) { std::thread(change).join(); };
    auto irq_flags = [this] {
        uint32_t flags = 0;
        EXPECT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
        return flags;
    };

    falls = 0;
    lost = 0;
    board([this] { chip.set_faults(0x40, 0x00); }); // VBUS_OVP
    EXPECT_EQ(falls, 1);
    Bq25798ChargerFault fault{};
    ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
    EXPECT_EQ(chip.reg(0x26), 0x40);                // its flag, until read
    board([this] { chip.set_faults(0x40, 0x00); }); // the same fault again: no new flag
    EXPECT_EQ(falls, 1);

    // Below VSYSMIN (3500 mV) the chip regulates VSYS and flags it.
    board([this] { chip.set_battery(true, 3300, -200); });
    EXPECT_EQ(falls, 2);
    EXPECT_TRUE(irq_flags() & (1u << 20));
    EXPECT_TRUE(chip.reg(0x1E) & 0x10);
    Bq25798ChargerStatus status{};
    ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
    EXPECT_EQ(irq_flags(), 0u); // flags clear when read
    EXPECT_EQ(lost, 0);

    // The battery taken out with USB on: the flag, the system keeps its supply.
    board([this] { chip.set_usb(true); });
    board([this] { chip.set_battery(false, 0, 0); });
    EXPECT_TRUE(irq_flags() & (1u << 9));
    EXPECT_EQ(lost, 0);
    // Then USB out: nothing holds the system up.
    board([this] { chip.set_usb(false); });
    EXPECT_EQ(lost, 1);

    // A battery drained below VBAT_UVLO without a cable is the same.
    board([this] { chip.set_battery(true, 3700, 0); });
    board([this] { chip.set_battery(true, Bq25798Model::BatteryUvloMv - 1, -100); });
    EXPECT_EQ(lost, 2);
    chip.set_supply_lost_handler(nullptr);
    rova_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
}

using ChargerDriverDeathTest = ChargerDriver;

TEST_F(ChargerDriverDeathTest, OutOfRangeLimitsAndModesStopTheSystem) {
    EXPECT_DEATH(bq25798_set_input_current_limit(handle, 3301), "rova_check failed");
    EXPECT_DEATH(bq25798_set_charge_current_limit(handle, 5001), "rova_check failed");
    EXPECT_DEATH(bq25798_set_charge_voltage_limit(handle, 4201), "rova_check failed");
    EXPECT_DEATH(bq25798_power_switch(handle, 4), "rova_check failed");
    EXPECT_DEATH(bq25798_get_charger_status(handle, nullptr), "rova_check failed");
}

} // namespace
