// Host-facing half of I2C1: the peripheral's registers as the firmware-facing
// half polls them, and the devices on the wire behind it. A device answers
// one byte at a time, as the chip does on the real bus: it acknowledges its
// address and each written byte, and supplies each byte read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Device side of the bus; called by the peripheral with its lock held, on the
// thread that drives the peripheral.
class HostI2cDevice {
  public:
    virtual ~HostI2cDevice() = default;
    // A START with this device's address; true acknowledges.
    virtual bool i2c_start(bool read) = 0;
    // A byte written to the device; true acknowledges.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the device sends.
    virtual uint8_t i2c_read() = 0;
    // A STOP (or a START to another transfer) ends the exchange.
    virtual void i2c_stop() = 0;
};

// Register bits, as the reference manual names them.
namespace host_i2c {
constexpr uint32_t CR1_PE = 1u << 0;
constexpr uint32_t CR1_ANFOFF = 1u << 12;
constexpr uint32_t CR1_NOSTRETCH = 1u << 17;
constexpr uint32_t CR1_GCEN = 1u << 19;
constexpr uint32_t CR1_DNF_SHIFT = 8;

constexpr uint32_t CR2_SADD_MASK = 0x3FFu;
constexpr uint32_t CR2_RD_WRN = 1u << 10;
constexpr uint32_t CR2_ADD10 = 1u << 11;
constexpr uint32_t CR2_HEAD10R = 1u << 12;
constexpr uint32_t CR2_START = 1u << 13;
constexpr uint32_t CR2_STOP = 1u << 14;
constexpr uint32_t CR2_NBYTES_SHIFT = 16;
constexpr uint32_t CR2_NBYTES_MASK = 0xFFu << CR2_NBYTES_SHIFT;
constexpr uint32_t CR2_RELOAD = 1u << 24;
constexpr uint32_t CR2_AUTOEND = 1u << 25;

constexpr uint32_t OAR1_OA1EN = 1u << 15;
constexpr uint32_t OAR2_OA2EN = 1u << 15;

constexpr uint32_t ISR_TXE = 1u << 0;
constexpr uint32_t ISR_TXIS = 1u << 1;
constexpr uint32_t ISR_RXNE = 1u << 2;
constexpr uint32_t ISR_NACKF = 1u << 4;
constexpr uint32_t ISR_STOPF = 1u << 5;
constexpr uint32_t ISR_TC = 1u << 6;
constexpr uint32_t ISR_TCR = 1u << 7;
constexpr uint32_t ISR_BUSY = 1u << 15;

constexpr uint32_t ICR_NACKCF = 1u << 4;
constexpr uint32_t ICR_STOPCF = 1u << 5;
} // namespace host_i2c

// One I2C peripheral. Register accesses are atomic with respect to each
// other; any thread.
struct I2cTypeDef {
    void write_cr1(uint32_t value);
    uint32_t read_cr1();
    void write_cr2(uint32_t value);
    uint32_t read_cr2();
    void write_timingr(uint32_t value);
    uint32_t read_timingr();
    void write_oar1(uint32_t value);
    void write_oar2(uint32_t value);
    uint32_t read_isr();
    void write_icr(uint32_t value);
    void write_txdr(uint8_t value);
    uint8_t read_rxdr();

    // Board side: what answers at an 8-bit address (the 7-bit address
    // shifted left). nullptr removes the device.
    void attach(uint8_t address, HostI2cDevice* device);
    // Every CR2 value written with START or while a reload was pending, for
    // tests that look at how a transfer was cut into chunks.
    std::vector<uint32_t> cr2_history();
    void clear_cr2_history();

  private:
    void begin_transfer();
    void chunk_done();
    void stop_condition();
    void reset_state();
    bool clocked();

    std::mutex mutex_;
    uint32_t cr1_ = 0;
    uint32_t cr2_ = 0;
    uint32_t timingr_ = 0;
    uint32_t oar1_ = 0;
    uint32_t oar2_ = 0;
    uint32_t isr_ = host_i2c::ISR_TXE;
    uint8_t rxdr_ = 0;
    uint32_t remaining_ = 0;
    bool reading_ = false;
    HostI2cDevice* active_ = nullptr;
    HostI2cDevice* devices_[128] = {};
    std::vector<uint32_t> cr2_history_;
};

extern I2cTypeDef host_i2c1;
