/*
 * Simulates the light sensor's register file, turning a set light level or raw counts into the
 * data registers a driver reads. Register writes and light changes both end in a conversion that
 * takes effect at once, with no integration delay. The light is kept apart from the registers, so
 * it can be set before the driver powers the sensor up. Public entry points take the mutex; the
 * two helpers that rebuild registers rely on their caller for it.
 */
#include "chips/bh1730_model.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t RegControl = 0x00;
constexpr uint8_t RegTiming = 0x01;
constexpr uint8_t RegGain = 0x07;
constexpr uint8_t RegId = 0x12;
constexpr uint8_t RegData0 = 0x14;

constexpr uint8_t ControlPower = 0x01;
constexpr uint8_t ControlAdcEn = 0x02;
constexpr uint8_t ControlAdcValid = 0x10;

constexpr float gain_of(uint8_t reg) {
    switch(reg & 0x03) {
    case 0:
        return 1.0f;
    case 1:
        return 2.0f;
    case 2:
        return 64.0f;
    default:
        return 128.0f;
    }
}

// Daylight lies in the lowest ratio band: DATA1 = DATA0 / 10.
constexpr float DaylightRatio = 0.1f;
// Comes to 1.290 - 0.2733 = 1.0167.
constexpr float DaylightFactor = 1.290f - 2.733f * DaylightRatio;

} // namespace

Bh1730Model::Bh1730Model() {
    load_defaults();
}

void Bh1730Model::load_defaults() {
    regs_.fill(0);
    regs_[RegTiming] = 0xDA;
    regs_[RegId] = 0x71;
    convert();
}

void Bh1730Model::reset() {
    std::lock_guard lock(mutex_);
    // Unlike the software reset in select, this also forgets the light that was set.
    from_lux_ = true;
    lux_ = 0.0f;
    load_defaults();
}

// Called with the mutex held, except from the constructor, when no other thread can have the
// object yet. Unless both power and ADC bits are set, data reads as zero and the valid bit is
// cleared.
void Bh1730Model::convert() {
    const bool measuring = (regs_[RegControl] & (ControlPower | ControlAdcEn)) == (ControlPower | ControlAdcEn);
    uint16_t d0 = 0;
    uint16_t d1 = 0;
    if(measuring) {
        if(from_lux_) {
            // With the default 0xDA, 38 steps give about 102.6 ms; 100 lux at gain 1 then yields
            // 98.3 counts, so DATA0 is 98 and DATA1 is 10.
            const float integration_ms = 2.8f * 964.0f * float(256 - regs_[RegTiming]) / 1000.0f;
            const float counts = lux_ * gain_of(regs_[RegGain]) * integration_ms / (102.6f * DaylightFactor);
            d0 = uint16_t(std::clamp(std::lround(counts), 0L, 65535L));
            d1 = uint16_t(std::clamp(std::lround(counts * DaylightRatio), 0L, 65535L));
        } else {
            d0 = data0_;
            d1 = data1_;
        }
        regs_[RegControl] |= ControlAdcValid;
    } else {
        regs_[RegControl] &= ~ControlAdcValid;
    }
    regs_[RegData0] = uint8_t(d0);
    regs_[RegData0 + 1] = uint8_t(d0 >> 8);
    regs_[RegData0 + 2] = uint8_t(d1);
    regs_[RegData0 + 3] = uint8_t(d1 >> 8);
}

void Bh1730Model::set_lux(float lux) {
    std::lock_guard lock(mutex_);
    from_lux_ = true;
    lux_ = std::max(lux, 0.0f);
    convert();
}

void Bh1730Model::set_counts(uint16_t data0, uint16_t data1) {
    std::lock_guard lock(mutex_);
    // Raw counts bypass the formula, so gain and timing no longer affect the data.
    from_lux_ = false;
    data0_ = data0;
    data1_ = data1;
    convert();
}

uint8_t Bh1730Model::reg(uint8_t address) {
    std::lock_guard lock(mutex_);
    return address < regs_.size() ? regs_[address] : 0;
}

bool Bh1730Model::powered() {
    std::lock_guard lock(mutex_);
    return regs_[RegControl] & ControlPower;
}

uint8_t Bh1730Model::select(uint8_t byte) {
    // Without the command bit the byte is not a register access; point
    // nowhere so that nothing is written.
    if(!(byte & 0x80)) return 0xFF;
    if((byte & 0x60) == 0x60) {
        // Special commands: 0xE4 is the software reset.
        if((byte & 0x1F) == 0x04) {
            std::lock_guard lock(mutex_);
            load_defaults();
        }
        return 0xFF;
    }
    // For example, 0x94 selects register 0x14, the low byte of DATA0.
    return byte & 0x1F;
}

uint8_t Bh1730Model::read_register(uint8_t reg) {
    std::lock_guard lock(mutex_);
    return reg < regs_.size() ? regs_[reg] : 0;
}

void Bh1730Model::write_register(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    // Identity and data registers are read-only. The same test discards the 0xFF that select
    // returns for no register, before it could index the array.
    if(reg >= RegData0 || reg == RegId) return;
    // The valid bit belongs to the model, so the driver's value for it is replaced by the current
    // one.
    if(reg == RegControl) value = uint8_t((value & ~ControlAdcValid) | (regs_[RegControl] & ControlAdcValid));
    regs_[reg] = value;
    convert();
}
