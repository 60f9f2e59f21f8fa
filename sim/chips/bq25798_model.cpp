/*
 * Simulates a battery charger as an array of registers. Setters change the simulated cable,
 * battery and sensors, refresh_status() turns those inputs into status bytes, and read_register()
 * and write_register() give the bus side access to the same regs_. A change that sets an unmasked
 * flag pulses the interrupt line, and a lost supply or a power switch request goes to a handler.
 * mutex_ guards the registers and inputs; raise_flag(), refresh_status(), load_defaults(), put16()
 * and has_supply() take no lock themselves, so a method that shares the model must hold it around
 * them.
 */
#include "chips/bq25798_model.h"

#include <cmath>

namespace {

// clang-format off
constexpr std::array<std::pair<uint8_t, uint8_t>, 16> defaults = {{
    {0x00, 0x04},             // VSYSMIN 3500 mV (one cell)
    {0x01, 0x01}, {0x02, 0xA4}, // VREG 4200 mV
    {0x03, 0x00}, {0x04, 0x64}, // ICHG 1000 mA
    {0x06, 0x01}, {0x07, 0x2C}, // IINDPM 3000 mA
    {0x09, 0x05},             // ITERM
    {0x0F, 0xA2},             // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    {0x10, 0x85},             // WATCHDOG 40 s
    {0x11, 0x40},             // AUTO_INDET_EN
    {0x14, 0x16},             // EN_EXTILIM, EN_IINDPM
    {0x17, 0x3D},
    {0x18, 0x25},
    {0x2E, 0x30},
    {0x48, 0x19},             // PN 3 (BQ25798), DEV_REV 1
}};
// clang-format on

constexpr uint8_t RegTerminationControl = 0x09;
constexpr uint8_t RegChargerControl0 = 0x0F;
constexpr uint8_t RegChargerControl1 = 0x10;
constexpr uint8_t RegChargerControl2 = 0x11;
constexpr uint8_t RegStatus0 = 0x1B;
constexpr uint8_t RegVsysMin = 0x00;
constexpr uint8_t RegFault0 = 0x20;
constexpr uint8_t RegFlag0 = 0x22;
constexpr uint8_t RegFlag1 = 0x23;
constexpr uint8_t RegFlag2 = 0x24;
constexpr uint8_t RegFaultFlag0 = 0x26;
constexpr uint8_t RegFaultMask0 = 0x2C;
constexpr uint8_t FlagVbusPresent = 0x01;      // Charger_Flag_0
constexpr uint8_t FlagVbatPresent = 0x02;      // Charger_Flag_1
constexpr uint8_t FlagVsys = 0x10;             // Charger_Flag_2
constexpr uint8_t StatusVsysRegulation = 0x10; // Charger_Status_3
// VSYSMIN is 2500 mV plus 250 mV a step.
constexpr uint16_t vsys_min_mv(uint8_t reg) {
    // The low six bits count the steps: the default 0x04 gives 2500 + 4 * 250 = 3500 mV.
    return uint16_t(2500 + 250 * (reg & 0x3F));
}
constexpr uint8_t RegFlagLast = 0x27; // the fault flags clear on read too
constexpr uint8_t RegMask0 = 0x28;
constexpr uint8_t RegAdcControl = 0x2E;
// Status, fault and flag registers (0x1B to 0x27), the ADC results from 0x31 and the part number
// at 0x48 are read-only on the bus.
constexpr bool writable(uint8_t reg) {
    return reg < RegStatus0 || (reg >= RegMask0 && reg <= 0x30) || reg == 0x47;
}

} // namespace

Bq25798Model::Bq25798Model() {
    load_defaults();
}

// Registers missing from the table become zero, pending flags, faults and masks included. The
// simulated inputs are left alone, so a register reset from the bus does not unplug the cable or
// battery.
void Bq25798Model::load_defaults() {
    regs_.fill(0);
    for(auto [address, value] : defaults)
        regs_[address] = value;
    refresh_status();
}

// Goes back to a 3700 mV battery and no cable without raising a flag or calling a handler; the
// attached line and handlers stay. load_defaults() comes last because the status it computes
// depends on the inputs set here.
void Bq25798Model::reset() {
    std::lock_guard lock(mutex_);
    usb_present_ = false;
    usb_mv_ = 0;
    usb_ma_ = 0;
    vbus_stat_ = 0;
    battery_present_ = true;
    battery_mv_ = 3700;
    battery_ma_ = 0;
    charge_stat_ = 3;
    system_mv_ = 3700;
    ts_percent_ = 50.0f;
    die_celsius_ = 30.0f;
    power_switch_request_ = 0;
    reset_count_ = 0;
    load_defaults();
}

// Rebuilds 0x1B to 0x1F from scratch, so it must run after a change to an input or control
// register they depend on. The fault registers are not derived here and keep what set_faults()
// stored.
void Bq25798Model::refresh_status() {
    const uint8_t control0 = regs_[RegChargerControl0];
    const bool en_chg = control0 & (1u << 5);
    const bool hiz = control0 & (1u << 2);
    const bool charging = usb_present_ && battery_present_ && en_chg && !hiz;
    regs_[RegStatus0] = uint8_t((usb_present_ ? 0x01 : 0) | (usb_present_ ? 0x02 : 0) | (usb_present_ ? 0x08 : 0));
    // With a cable, vbus_stat_ 1 and charge_stat_ 3 while charging, this gives 0x01 | 0x02 | 0x60
    // = 0x63. When charging stops, the top three bits read 0 whatever charge_stat_ holds.
    regs_[RegStatus0 + 1] = uint8_t((usb_present_ ? 0x01 : 0) | (usb_present_ ? vbus_stat_ & 0x0F : 0) << 1 |
                                    (charging ? charge_stat_ & 0x07 : 0) << 5);
    regs_[RegStatus0 + 2] = battery_present_ ? 0x01 : 0;
    const bool adc_on = regs_[RegAdcControl] & 0x80;
    // Below VSYSMIN the converter holds the system up from the battery.
    const bool vsys_regulation = battery_present_ && battery_mv_ < vsys_min_mv(regs_[RegVsysMin]);
    regs_[RegStatus0 + 3] = uint8_t((adc_on ? 0x20 : 0) | (vsys_regulation ? StatusVsysRegulation : 0));
    regs_[RegStatus0 + 4] = 0;
}

// High byte first: 5000 (0x1388) is stored as 0x13, then 0x88.
void Bq25798Model::put16(uint8_t address, uint16_t value) {
    regs_[address] = uint8_t(value >> 8);
    regs_[address + 1] = uint8_t(value);
}

// Only the pointer is kept, so the pin must outlive its use here.
void Bq25798Model::attach_interrupt(SimPin& line) {
    interrupt_ = &line;
}

// The line rests high, and the falling edge comes first. Call it without mutex_ held.
void Bq25798Model::pulse_interrupt() {
    if(!interrupt_) return;
    interrupt_->drive(false);
    interrupt_->drive(true);
}

// Latches the bits even when they are masked, so polling still finds them; the result only says
// whether to interrupt. Masks lie in the same order as flags: 0x22 pairs with 0x28, and 0x27 with
// 0x2D.
bool Bq25798Model::raise_flag(uint8_t flag, uint8_t bits) {
    regs_[flag] |= bits;
    const uint8_t mask =
        flag >= RegFaultFlag0 ? regs_[RegFaultMask0 + (flag - RegFaultFlag0)] : regs_[RegMask0 + (flag - RegFlag0)];
    return bits & ~mask;
}

// A cable counts at whatever voltage it has, a battery only from BatteryUvloMv up.
bool Bq25798Model::has_supply() const {
    return usb_present_ || (battery_present_ && battery_mv_ >= BatteryUvloMv);
}

// Takes had_supply from before the change, so the handler runs only on the step from supplied to
// unsupplied, not again while the supply stays away. It locks mutex_ itself, so the caller must
// have released it.
void Bq25798Model::after_supply_change(bool raise, bool had_supply) {
    SupplyLostHandler lost = nullptr;
    {
        std::lock_guard lock(mutex_);
        if(had_supply && !has_supply()) lost = supply_lost_handler_;
    }
    // Outside the lock: the line's interrupt handler may read the chip, and
    // a lost supply ends the process.
    if(raise) pulse_interrupt();
    if(lost) lost();
}

void Bq25798Model::set_usb(bool present, uint16_t mv, uint16_t ma, uint8_t vbus_stat) {
    bool raise = false;
    bool had_supply = false;
    {
        std::lock_guard lock(mutex_);
        had_supply = has_supply();
        const bool changed = present != usb_present_;
        usb_present_ = present;
        usb_mv_ = present ? mv : 0;
        usb_ma_ = present ? ma : 0;
        vbus_stat_ = vbus_stat;
        // Only plugging or unplugging sets the flag; a new voltage or current on a connected cable
        // raises no interrupt.
        if(changed) raise = raise_flag(RegFlag0, FlagVbusPresent);
        refresh_status();
    }
    after_supply_change(raise, had_supply);
}

void Bq25798Model::set_battery(bool present, uint16_t mv, int16_t ma) {
    bool raise = false;
    bool had_supply = false;
    {
        std::lock_guard lock(mutex_);
        had_supply = has_supply();
        const bool was_present = battery_present_;
        // Read before refresh_status() overwrites it. With the 3500 mV default, going from 3700 to
        // 3400 mV turns regulation on and sets FlagVsys.
        const bool was_regulating = regs_[RegStatus0 + 3] & StatusVsysRegulation;
        battery_present_ = present;
        battery_mv_ = mv;
        battery_ma_ = ma;
        refresh_status();
        if(present != was_present) raise = raise_flag(RegFlag1, FlagVbatPresent);
        if(bool(regs_[RegStatus0 + 3] & StatusVsysRegulation) != was_regulating)
            raise = raise_flag(RegFlag2, FlagVsys) || raise;
    }
    after_supply_change(raise, had_supply);
}

void Bq25798Model::set_charge_stat(uint8_t stat) {
    std::lock_guard lock(mutex_);
    charge_stat_ = stat;
    refresh_status();
}

void Bq25798Model::set_system_mv(uint16_t mv) {
    std::lock_guard lock(mutex_);
    system_mv_ = mv;
}

void Bq25798Model::set_ts_percent(float percent) {
    std::lock_guard lock(mutex_);
    ts_percent_ = percent;
}

void Bq25798Model::set_die_celsius(float celsius) {
    std::lock_guard lock(mutex_);
    die_celsius_ = celsius;
}

// Only bits that were clear before count as new: going from 0x20 to 0x30 flags 0x10 alone. A fault
// that stays or goes away raises no interrupt.
void Bq25798Model::set_faults(uint8_t fault0, uint8_t fault1) {
    bool raise = false;
    {
        std::lock_guard lock(mutex_);
        // A fault that appears sets its flag; the status registers follow.
        const uint8_t new0 = fault0 & ~regs_[RegFault0], new1 = fault1 & ~regs_[RegFault0 + 1];
        regs_[RegFault0] = fault0;
        regs_[RegFault0 + 1] = fault1;
        if(new0) raise = raise_flag(RegFaultFlag0, new0);
        if(new1) raise = raise_flag(RegFaultFlag0 + 1, new1) || raise;
    }
    if(raise) pulse_interrupt();
}

void Bq25798Model::set_supply_lost_handler(SupplyLostHandler handler) {
    std::lock_guard lock(mutex_);
    supply_lost_handler_ = handler;
}

void Bq25798Model::set_part_information(uint8_t value) {
    std::lock_guard lock(mutex_);
    regs_[0x48] = value;
}

// Looks at a register without side effects: flags are not cleared and no ADC snapshot is taken,
// unlike read_register().
uint8_t Bq25798Model::reg(uint8_t address) {
    std::lock_guard lock(mutex_);
    return address < RegisterCount ? regs_[address] : 0;
}

uint16_t Bq25798Model::reg16(uint8_t address) {
    std::lock_guard lock(mutex_);
    // The sum is an int, so address 255 gives 256 and fails the check instead of wrapping to 0.
    return address + 1 < int(RegisterCount) ? uint16_t(regs_[address] << 8 | regs_[address + 1]) : 0;
}

uint8_t Bq25798Model::power_switch_request() {
    std::lock_guard lock(mutex_);
    return power_switch_request_;
}

int Bq25798Model::reset_count() {
    std::lock_guard lock(mutex_);
    return reset_count_;
}

uint8_t Bq25798Model::read_register(uint8_t reg) {
    std::lock_guard lock(mutex_);
    if(reg >= RegisterCount) return 0;
    // Starting at a later address of the block returns the previous snapshot, as does reading with
    // the ADC off.
    if(reg == 0x31 && (regs_[RegAdcControl] & 0x80)) {
        // One conversion snapshot for the whole ADC block, taken when a read
        // of the block starts.
        put16(0x31, usb_ma_);
        // A discharge current is stored in two's complement: -500 mA becomes 0xFE0C.
        put16(0x33, uint16_t(battery_ma_));
        put16(0x35, usb_mv_);
        put16(0x37, usb_mv_);
        put16(0x39, 0);
    }
    // The second half has its own snapshot, so a read that runs on from 0x31 refreshes it on
    // reaching 0x3B.
    if(reg == 0x3B && (regs_[RegAdcControl] & 0x80)) {
        put16(0x3B, battery_present_ ? battery_mv_ : 0);
        put16(0x3D, system_mv_);
        // 50 percent becomes 512 steps; the die temperature below counts half degrees, so 30
        // becomes 60.
        put16(0x3F, uint16_t(std::lround(ts_percent_ / 0.0976563f)));
        put16(0x41, uint16_t(int16_t(std::lround(die_celsius_ * 2.0f))));
    }
    const uint8_t value = regs_[reg];
    // Reading a flag register clears it, so the value is saved first and a second read shows only
    // newer events.
    if(reg >= RegFlag0 && reg <= RegFlagLast) regs_[reg] = 0;
    return value;
}

void Bq25798Model::set_power_switch_handler(PowerSwitchHandler handler) {
    std::lock_guard lock(mutex_);
    power_switch_handler_ = handler;
}

void Bq25798Model::write_register(uint8_t reg, uint8_t value) {
    PowerSwitchHandler handler = nullptr;
    uint8_t mode = 0;
    {
        std::lock_guard lock(mutex_);
        if(reg >= RegisterCount || !writable(reg)) return;
        // Bit 6 resets the registers, and the rest of the written byte is dropped.
        if(reg == RegTerminationControl && (value & 0x40)) {
            ++reset_count_;
            load_defaults();
            return;
        }
        if(reg == RegChargerControl1) value &= ~0x08; // WD_RST clears itself
        // Bits 1 and 2 carry the request: 0x46 gives mode 3. Mode 0 asks for nothing and leaves
        // the last request recorded.
        if(reg == RegChargerControl2 && ((value >> 1) & 0x03)) {
            mode = (value >> 1) & 0x03;
            power_switch_request_ = mode;
            handler = power_switch_handler_;
        }
        regs_[reg] = value;
        // Needed because the charge enable, VSYSMIN and ADC enable bits all feed the status
        // registers.
        refresh_status();
    }
    // The handler may end or restart the process.
    if(handler) handler(mode);
}
