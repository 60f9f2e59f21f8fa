// BH1730 light sensor over I2C1; each call holds the bus for its transfers.
#include "drivers/bh1730.h"

#include "rova/core/check.h"

namespace {

constexpr uint8_t Address = 0x52;
constexpr uint32_t Timeout = 50;
// Set in the register byte of every transfer, combined with the register number: RegData0 goes out
// as 0x94.
constexpr uint8_t Command = 0x80;

constexpr uint8_t RegControl = 0x00;
constexpr uint8_t RegTiming = 0x01;
constexpr uint8_t RegGain = 0x07;
constexpr uint8_t RegData0 = 0x14;
constexpr uint8_t RegData1 = 0x16;

// 256 - 218 = 38 cycles of 2.8 us x 964.
constexpr uint8_t Timing = 0xDA;
// 38 * 2.8 us * 964 = 102569.6 us. It must change together with Timing, or the lux scale is wrong.
constexpr float IntegrationMs = 102.5696f;
constexpr uint8_t GainX1 = 0x00;

// Holds the bus for one call.
class BusHold {
  public:
    explicit BusHold(RovaHalI2cBusHandle* handle) : handle_(handle) {
        rova_hal_i2c_acquire(handle_);
    }
    ~BusHold() {
        rova_hal_i2c_release(handle_);
    }
    // A copy would release the bus a second time.
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;

  private:
    RovaHalI2cBusHandle* handle_;
};

bool write_reg(RovaHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return rova_hal_i2c_write_reg_8(handle, Address, Command | reg, value, Timeout);
}

// Weights for the two channels, used while d1 / d0 is below `below`.
struct Band {
    float below;
    float k0;
    float k1;
};

// Sorted by rising limit, because the first band that fits is taken.
constexpr Band bands[] = {
    {0.26f, 1.290f, 2.733f},
    {0.55f, 0.795f, 0.859f},
    {1.09f, 0.510f, 0.345f},
    {2.13f, 0.276f, 0.130f},
};

} // namespace

// With d0 = 1000 and d1 = 200 the ratio 0.2 falls in the first band: 1290 - 546.6 = 743.4, scaled
// to about 743.6 lux. A ratio of 2.13 or more fits no band and gives 0.
float bh1730_calculate_lux(uint16_t d0, uint16_t d1) {
    // Also keeps the ratio from dividing by zero.
    if(d0 == 0) return 0.0f;
    const float ratio = float(d1) / float(d0);
    for(const Band& band : bands) {
        if(ratio < band.below) return (band.k0 * float(d0) - band.k1 * float(d1)) * 102.6f / IntegrationMs;
    }
    return 0.0f;
}

bool bh1730_init(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    BusHold hold(handle);
    Bh1730RegControl control = {.raw = 0};
    control.POWER = 1;
    control.ADC_EN = 1;
    // The first failed write ends the sequence, leaving the later registers as they were.
    return write_reg(handle, RegControl, control.raw) && write_reg(handle, RegTiming, Timing) &&
           write_reg(handle, RegGain, GainX1);
}

bool bh1730_sleep_mode(RovaHalI2cBusHandle* handle, bool sleep) {
    rova_check(handle);
    BusHold hold(handle);
    Bh1730RegControl control = {.raw = 0};
    // Reads the register first so that ADC_EN and the other bits survive the power change.
    if(!rova_hal_i2c_read_reg_8(handle, Address, Command | RegControl, &control.raw, Timeout)) return false;
    control.POWER = !sleep;
    return write_reg(handle, RegControl, control.raw);
}

bool bh1730_read_raw_data(RovaHalI2cBusHandle* handle, uint16_t* value, uint8_t reg) {
    rova_check(handle);
    rova_check(value);
    BusHold hold(handle);
    uint8_t bytes[2];
    if(!rova_hal_i2c_read_mem(handle, Address, Command | reg, bytes, sizeof(bytes), Timeout)) return false;
    *value = uint16_t(bytes[0] | bytes[1] << 8);
    return true;
}

bool bh1730_read_raw_data0(RovaHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, RegData0);
}

bool bh1730_read_raw_data1(RovaHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, RegData1);
}

bool bh1730_read_lux(RovaHalI2cBusHandle* handle, float* value) {
    rova_check(handle);
    rova_check(value);
    uint8_t bytes[4];
    {
        BusHold hold(handle);
        // One transfer of four bytes covers both channels, as RegData1 directly follows the two
        // bytes of RegData0. Each channel arrives low byte first.
        if(!rova_hal_i2c_read_mem(handle, Address, Command | RegData0, bytes, sizeof(bytes), Timeout)) return false;
    }
    *value = bh1730_calculate_lux(uint16_t(bytes[0] | bytes[1] << 8), uint16_t(bytes[2] | bytes[3] << 8));
    return true;
}
