// The BH1730 light sensor as it answers on I2C1 at 0x52. Registers are
// reached with the command bit (0x80 | address); DATA0 (visible and
// infrared) and DATA1 (infrared) follow the light the board sets, scaled by
// the gain and integration time the firmware programmed, and read 0 while
// the sensor is powered down or its ADC is off.
#pragma once

#include "chips/i2c_register_chip.h"

#include <array>
#include <cstdint>
#include <mutex>

class Bh1730Model : public I2cRegisterChip {
  public:
    static constexpr uint8_t Address = 0x52;

    Bh1730Model();

    // Board side, any thread.
    void reset();
    // Light as lux of daylight (infrared a tenth of the visible count).
    void set_lux(float lux);
    // The two counts directly, at whatever gain and time are set.
    void set_counts(uint16_t data0, uint16_t data1);

    uint8_t reg(uint8_t address);
    bool powered();

  protected:
    uint8_t select(uint8_t byte) override;
    uint8_t read_register(uint8_t reg) override;
    void write_register(uint8_t reg, uint8_t value) override;

  private:
    void load_defaults();
    void convert();

    std::mutex mutex_;
    std::array<uint8_t, 0x18> regs_{};
    bool from_lux_ = true;
    float lux_ = 0.0f;
    uint16_t data0_ = 0;
    uint16_t data1_ = 0;
};
