// The part every register-mapped I2C chip shares: the first byte written
// after START selects a register, further bytes write it and the ones after
// it, reads continue from the selected register. A chip can refuse to answer
// (as a dead or missing chip does) for tests of the bus's error path.
#pragma once

#include "peripherals/host_i2c.h"

#include <atomic>
#include <cstdint>

class I2cRegisterChip : public HostI2cDevice {
  public:
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

    // Board side, any thread: no acknowledge at all while set.
    void set_answering(bool answering) {
        answering_ = answering;
    }
    // Acknowledges the address but refuses the n-th data byte written from
    // now on (1 = the register byte), once.
    void refuse_write_byte(int n) {
        refuse_byte_ = n;
    }

  protected:
    // The register pointer as the first written byte sets it.
    virtual uint8_t select(uint8_t byte) {
        return byte;
    }
    virtual uint8_t read_register(uint8_t reg) = 0;
    virtual void write_register(uint8_t reg, uint8_t value) = 0;
    virtual void end_of_exchange() {}

  private:
    std::atomic<bool> answering_{true};
    std::atomic<int> refuse_byte_{0};
    bool selected_ = false;
    bool reading_ = false;
    uint8_t pointer_ = 0;
};
