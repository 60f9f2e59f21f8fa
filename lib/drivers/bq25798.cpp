// BQ25798 charger: register access over I2C1 with the caller holding the bus.
#include "drivers/bq25798.h"

#include "rova/core/check.h"
#include "rova/core/log.h"

#define TAG "bq25798"

namespace {

constexpr uint8_t Address = 0xD6;
constexpr uint32_t Timeout = 50;

constexpr uint8_t RegChargeVoltageLimit = 0x01;
constexpr uint8_t RegChargeCurrentLimit = 0x03;
constexpr uint8_t RegInputCurrentLimit = 0x06;
constexpr uint8_t RegTerminationControl = 0x09;
constexpr uint8_t RegChargerControl0 = 0x0F;
constexpr uint8_t RegChargerControl1 = 0x10;
constexpr uint8_t RegChargerControl2 = 0x11;
constexpr uint8_t RegChargerControl3 = 0x12;
constexpr uint8_t RegChargerControl5 = 0x14;
constexpr uint8_t RegNtcControl0 = 0x17;
constexpr uint8_t RegNtcControl1 = 0x18;
constexpr uint8_t RegChargerStatus0 = 0x1B;
constexpr uint8_t RegFaultStatus0 = 0x20;
constexpr uint8_t RegChargerFlag0 = 0x22;
constexpr uint8_t RegChargerMask0 = 0x28;
constexpr uint8_t RegAdcControl = 0x2E;
constexpr uint8_t RegIbusAdc = 0x31;
constexpr uint8_t RegVbatAdc = 0x3B;
constexpr uint8_t RegPartInformation = 0x48;

constexpr uint8_t PartNumberBq25798 = 3;

bool read8(RovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return rova_hal_i2c_read_reg_8(handle, Address, reg, value, Timeout);
}

bool write8(RovaHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return rova_hal_i2c_write_reg_8(handle, Address, reg, value, Timeout);
}

bool write16(RovaHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return rova_hal_i2c_write_reg_16(handle, Address, reg, value, Timeout);
}

bool read_mem(RovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    return rova_hal_i2c_read_mem(handle, Address, reg, data, len, Timeout);
}

// The charger's 16-bit registers arrive high byte first.
uint16_t be16(const uint8_t* bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

} // namespace

// Changes nothing in the charger: it reads the part number and fails when the read fails or
// another part answers. The log line is written in either case.
bool bq25798_init(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    Bq25798Reg48PartInformation info = {.raw = 0};
    const bool ret = read8(handle, RegPartInformation, &info.raw);
    ROVA_LOG_I(TAG, "ret: %u pn: %u rev: %u", unsigned(ret), unsigned(info.PN), unsigned(info.DEV_REV));
    return ret && info.PN == PartNumberBq25798;
}

bool bq25798_reset(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    // Built from zero, not read first, so the other fields of this register are written as 0 along
    // with the reset bit.
    Bq25798Reg09TerminationControl reg = {.raw = 0};
    reg.REG_RST = 1;
    return write8(handle, RegTerminationControl, reg.raw);
}

bool bq25798_set_cfg(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    // Failures are collected with &=, which does not short-circuit, so every step is attempted and
    // the result is true only when all of them succeeded. A false result can leave the charger
    // partly configured.
    bool ok = true;

    Bq25798Reg10ChargerControl1 control1 = {.raw = 0};
    ok &= read8(handle, RegChargerControl1, &control1.raw);
    control1.WD_RST = 1;
    // Turns the watchdog timer off, so the settings made here do not depend on regular writes from
    // the host.
    control1.WATCHDOG = 0;
    ok &= write8(handle, RegChargerControl1, control1.raw);

    // Only a change of VBUS presence raises the interrupt line.
    ok &= write8(handle, RegChargerMask0, 0xFE);
    // A set bit silences its source. The 0xFE above leaves bit 0 of the first mask register open;
    // these three registers are silenced completely.
    ok &= write8(handle, RegChargerMask0 + 1, 0xFF);
    ok &= write8(handle, RegChargerMask0 + 2, 0xFF);
    ok &= write8(handle, RegChargerMask0 + 3, 0xFF);

    Bq25798Reg2EADCControl adc = {.raw = 0};
    adc.ADC_EN = 1;
    ok &= write8(handle, RegAdcControl, adc.raw);

    // Clears the whole register, including the SDRV fields that bq25798_power_switch sets, so a
    // mode chosen earlier does not survive this call.
    ok &= write8(handle, RegChargerControl2, 0x00);

    Bq25798Reg12ChargerControl3 control3 = {.raw = 0};
    ok &= read8(handle, RegChargerControl3, &control3.raw);
    control3.PFM_FWD_DIS = 1;
    ok &= write8(handle, RegChargerControl3, control3.raw);

    Bq25798Reg14ChargerControl5 control5 = {.raw = 0};
    ok &= read8(handle, RegChargerControl5, &control5.raw);
    // With the external limit off, the input current is governed by the register limit set at the
    // end. SFET_PRESENT tells the charger that the ship FET is fitted, which the modes of
    // bq25798_power_switch rely on.
    control5.EN_EXTILIM = 0;
    control5.EN_IBAT = 1;
    control5.SFET_PRESENT = 1;
    ok &= write8(handle, RegChargerControl5, control5.raw);

    // Both NTC registers are written whole, so the fields not named here become 0.
    Bq25798Reg17NtcControl0 ntc0 = {.raw = 0};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    ok &= write8(handle, RegNtcControl0, ntc0.raw);
    Bq25798Reg18NtcControl1 ntc1 = {.raw = 0};
    ntc1.TS_WARM = 3;
    ntc1.BHOT = 1;
    ok &= write8(handle, RegNtcControl1, ntc1.raw);

    // Written as 50, in steps of 10 mA.
    ok &= bq25798_set_input_current_limit(handle, 500);
    return ok;
}

bool bq25798_adc_enable(RovaHalI2cBusHandle* handle, bool enabled) {
    rova_check(handle);
    // Writes the whole register, so other ADC settings return to 0. Enabling gives the same value
    // as bq25798_set_cfg.
    Bq25798Reg2EADCControl adc = {.raw = 0};
    adc.ADC_EN = enabled;
    return write8(handle, RegAdcControl, adc.raw);
}

bool bq25798_get_charger_status(RovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    rova_check(handle);
    rova_check(status);
    // One transfer fills the array from consecutive registers; the size of `data` decides how many
    // are read.
    return read_mem(handle, RegChargerStatus0, status->data, sizeof(status->data));
}

bool bq25798_get_charger_fault(RovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    rova_check(handle);
    rova_check(fault);
    return read_mem(handle, RegFaultStatus0, fault->data, sizeof(fault->data));
}

// Packs four consecutive flag registers with the first in bits 0 to 7 and the fourth in bits 24 to
// 31. Bit 0 of the second register is therefore 0x100.
bool bq25798_get_charger_irq_flags(RovaHalI2cBusHandle* handle, uint32_t* flags) {
    rova_check(handle);
    rova_check(flags);
    uint8_t bytes[4] = {};
    if(!read_mem(handle, RegChargerFlag0, bytes, sizeof(bytes))) {
        *flags = 0;
        // The flags are already zeroed, so a caller that ignores the result sees no events instead
        // of an old value.
        return false;
    }
    *flags = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

// Takes two transfers because the registers are not adjacent: 0x31 to 0x36, then 0x3B to 0x42. If
// the second fails, the first three fields already hold new values, so use the values only when
// this returns true.
bool bq25798_get_adc_values(RovaHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    rova_check(handle);
    rova_check(values);
    uint8_t first[6];
    if(!read_mem(handle, RegIbusAdc, first, sizeof(first))) return false;
    values->usb_i = be16(&first[0]);
    // Battery current is signed: a raw 0xFF9C reads as -100, where an unsigned value would give
    // 65436.
    values->bat_i = int16_t(be16(&first[2]));
    values->usb_v = be16(&first[4]);

    uint8_t second[8];
    if(!read_mem(handle, RegVbatAdc, second, sizeof(second))) return false;
    values->bat_v = be16(&second[0]);
    values->sys_v = be16(&second[2]);
    // Each step is about 0.0977 percent, so a raw 512 is about 50 percent.
    values->temp_bat_pct = float(be16(&second[4])) * 0.09765630f;
    // The die temperature is two's complement: below 0 degrees C reads
    // negative rather than as a huge value.
    values->temp_charger = float(int16_t(be16(&second[6]))) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(RovaHalI2cBusHandle* handle, uint16_t value_ma) {
    rova_check(handle);
    rova_check(value_ma <= 3300);
    // The register counts in steps of 10 mA and the remainder is dropped: 505 mA is written as 50.
    // The upper limit of 3300 gives 330, which needs more than eight bits.
    return write16(handle, RegInputCurrentLimit, uint16_t(value_ma / 10));
}

bool bq25798_set_charge_current_limit(RovaHalI2cBusHandle* handle, uint16_t value_ma) {
    rova_check(handle);
    rova_check(value_ma <= 5000);
    // Steps of 10 mA again. The largest accepted value gives 500, below the mask's 511, so the
    // mask never cuts a valid limit.
    return write16(handle, RegChargeCurrentLimit, uint16_t((value_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(RovaHalI2cBusHandle* handle, uint16_t value_mv) {
    rova_check(handle);
    rova_check(value_mv <= 4200);
    // Steps of 10 mV: 4200 becomes 420, well within the 11-bit mask, and 4199 becomes 419.
    return write16(handle, RegChargeVoltageLimit, uint16_t((value_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(RovaHalI2cBusHandle* handle, bool enabled) {
    rova_check(handle);
    Bq25798Reg0FChargerControl0 reg = {.raw = 0};
    // The register holds other settings beside EN_CHG, so it is read first and nothing is written
    // when that read fails.
    if(!read8(handle, RegChargerControl0, &reg.raw)) return false;
    reg.EN_CHG = enabled;
    return write8(handle, RegChargerControl0, reg.raw);
}

bool bq25798_is_charge_enabled(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    Bq25798Reg0FChargerControl0 reg = {.raw = 0};
    // A failed read also reports false, so false does not prove that charging is off.
    if(!read8(handle, RegChargerControl0, &reg.raw)) return false;
    return reg.EN_CHG;
}

bool bq25798_power_switch(RovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    rova_check(handle);
    // The bound relies on Bq25798PowerReset being the highest mode.
    rova_check(mode <= Bq25798PowerReset);
    Bq25798Reg11ChargerControl2 reg = {.raw = 0};
    if(!read8(handle, RegChargerControl2, &reg.raw)) return false;
    // Asks for the switch without the charger's built-in delay. Both fields go out in one write,
    // so the delay setting applies to this very mode change.
    reg.SDRV_DLY = 1;
    reg.SDRV_CTRL = mode;
    return write8(handle, RegChargerControl2, reg.raw);
}
