// I2C1 as a byte-at-a-time master over the devices attached to it.
#include "peripherals/host_i2c.h"

#include "peripherals/host_rcc.h"

using namespace host_i2c;

// Constant-initialised: the board attaches its devices as the image loads.
constinit I2cTypeDef host_i2c1;

namespace {
// I2C1's clock enable and reset bit in APB1 (first part).
constexpr uint32_t I2c1RccBit = 1u << 21;
} // namespace

// Register accesses come through here with the mutex held, and a false result makes reads return 0
// and writes vanish. The reset bit is noticed at the next access, not at the moment it is set.
// With only the clock enable off, the registers keep their values.
bool I2cTypeDef::clocked() {
    if(host_rcc_get_reset(HostRccApb1Part1) & I2c1RccBit) {
        // Held in reset: every register back to its reset value.
        reset_state();
        cr1_ = cr2_ = timingr_ = oar1_ = oar2_ = 0;
        return false;
    }
    return host_rcc_get_enable(HostRccApb1Part1) & I2c1RccBit;
}

// Shared by the RCC reset and the clearing of PE. The device still gets its stop, so it is not
// left in mid-exchange, and TXE is the one flag left set.
void I2cTypeDef::reset_state() {
    if(active_) active_->i2c_stop();
    active_ = nullptr;
    isr_ = ISR_TXE;
    remaining_ = 0;
}

void I2cTypeDef::write_cr1(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(!clocked()) return;
    // Clearing PE is the peripheral's software reset: the transfer and the
    // flags are dropped, the configuration stays.
    if((cr1_ & CR1_PE) && !(value & CR1_PE)) reset_state();
    cr1_ = value;
}

uint32_t I2cTypeDef::read_cr1() {
    std::lock_guard lock(mutex_);
    return clocked() ? cr1_ : 0;
}

void I2cTypeDef::write_timingr(uint32_t value) {
    std::lock_guard lock(mutex_);
    // The timing can change only while PE is clear; a write with the peripheral enabled is
    // dropped.
    if(clocked() && !(cr1_ & CR1_PE)) timingr_ = value;
}

uint32_t I2cTypeDef::read_timingr() {
    std::lock_guard lock(mutex_);
    return clocked() ? timingr_ : 0;
}

void I2cTypeDef::write_oar1(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(clocked()) oar1_ = value;
}

void I2cTypeDef::write_oar2(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(clocked()) oar2_ = value;
}

uint32_t I2cTypeDef::read_cr2() {
    std::lock_guard lock(mutex_);
    return clocked() ? cr2_ : 0;
}

void I2cTypeDef::write_cr2(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(!clocked() || !(cr1_ & CR1_PE)) return;
    // TCR means a chunk sent with RELOAD has ended and the transfer waits for its next byte count.
    const bool reload_pending = isr_ & ISR_TCR;
    // START and STOP act once and are not stored, so read_cr2 shows them as 0, while the history
    // keeps the value as written.
    cr2_ = value & ~(CR2_START | CR2_STOP);
    if(value & CR2_START) {
        cr2_history_.push_back(value);
        begin_transfer();
    } else if(reload_pending) {
        cr2_history_.push_back(value);
        isr_ &= ~ISR_TCR;
        remaining_ = (value & CR2_NBYTES_MASK) >> CR2_NBYTES_SHIFT;
        if(remaining_ == 0) {
            chunk_done();
        } else if(reading_) {
            // active_ is not null here: TCR is set only during an acknowledged transfer, and
            // whatever clears active_ clears TCR too. Device and direction carry over from the
            // START.
            rxdr_ = active_->i2c_read();
            isr_ |= ISR_RXNE;
        } else {
            isr_ |= ISR_TXIS;
        }
    }
    // Comes last, so a value with both START and STOP opens the transfer and ends it at once.
    if(value & CR2_STOP) stop_condition();
}

void I2cTypeDef::begin_transfer() {
    // A START while the bus is held (after a software end) is a repeated
    // start: the device sees the end of the previous exchange first.
    if(active_) active_->i2c_stop();
    active_ = nullptr;
    isr_ = (isr_ & ~(ISR_TC | ISR_TCR | ISR_TXIS | ISR_RXNE)) | ISR_BUSY;
    reading_ = cr2_ & CR2_RD_WRN;
    remaining_ = (cr2_ & CR2_NBYTES_MASK) >> CR2_NBYTES_SHIFT;
    HostI2cDevice* device = nullptr;
    // SADD carries a 7-bit address one bit up: 0x78 gives index 0x3C, the same index attach
    // derives from 0x78. A 10-bit address finds no device and ends as a NACK.
    if(!(cr2_ & CR2_ADD10)) device = devices_[(cr2_ & CR2_SADD_MASK) >> 1 & 0x7F];
    if(!device || !device->i2c_start(reading_)) {
        // Nobody acknowledged the address: the master sends STOP by itself.
        isr_ |= ISR_NACKF;
        stop_condition();
        return;
    }
    active_ = device;
    // A START with no bytes only probes the address; the acknowledged device goes straight to the
    // end of its chunk.
    if(remaining_ == 0) {
        chunk_done();
    } else if(reading_) {
        rxdr_ = active_->i2c_read();
        isr_ |= ISR_RXNE;
    } else {
        isr_ |= ISR_TXIS;
    }
}

// Runs when the byte count reaches zero. RELOAD outranks AUTOEND; with neither, the bus stays held
// under TC until a STOP or a repeated START.
void I2cTypeDef::chunk_done() {
    if(cr2_ & CR2_RELOAD) {
        isr_ |= ISR_TCR;
    } else if(cr2_ & CR2_AUTOEND) {
        stop_condition();
    } else {
        isr_ |= ISR_TC;
    }
}

void I2cTypeDef::stop_condition() {
    if(active_) active_->i2c_stop();
    active_ = nullptr;
    remaining_ = 0;
    // NACKF is left alone, so after a refused address or byte the firmware finds NACKF and STOPF
    // together.
    isr_ = (isr_ & ~(ISR_BUSY | ISR_TXIS | ISR_RXNE | ISR_TC | ISR_TCR)) | ISR_STOPF;
}

uint32_t I2cTypeDef::read_isr() {
    std::lock_guard lock(mutex_);
    return clocked() ? isr_ : 0;
}

void I2cTypeDef::write_icr(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(!clocked()) return;
    if(value & ICR_NACKCF) isr_ &= ~ISR_NACKF;
    if(value & ICR_STOPCF) isr_ &= ~ISR_STOPF;
}

void I2cTypeDef::write_txdr(uint8_t value) {
    std::lock_guard lock(mutex_);
    if(!clocked() || !(isr_ & ISR_TXIS) || !active_) return;
    isr_ &= ~ISR_TXIS;
    if(!active_->i2c_write(value)) {
        isr_ |= ISR_NACKF;
        stop_condition();
        return;
    }
    // TXIS is set only while remaining_ is at least 1, so this cannot wrap. With NBYTES 2, the
    // first byte leaves 1 and asks for another, the second leaves 0 and ends the chunk.
    if(--remaining_ > 0) {
        isr_ |= ISR_TXIS;
    } else {
        chunk_done();
    }
}

uint8_t I2cTypeDef::read_rxdr() {
    std::lock_guard lock(mutex_);
    if(!clocked()) return 0;
    // The byte was fetched from the device beforehand, and each read fetches the following one
    // only if some remain. With NBYTES 3 the device is read once at the start and twice here.
    const uint8_t value = rxdr_;
    if(!(isr_ & ISR_RXNE) || !active_) return value;
    isr_ &= ~ISR_RXNE;
    if(--remaining_ > 0) {
        rxdr_ = active_->i2c_read();
        isr_ |= ISR_RXNE;
    } else {
        chunk_done();
    }
    return value;
}

void I2cTypeDef::attach(uint8_t address, HostI2cDevice* device) {
    std::lock_guard lock(mutex_);
    const unsigned index = address >> 1;
    // Replacing the device of a running transfer ends that transfer as a NACK with STOP. The old
    // device gets no call, not even i2c_stop.
    if(active_ && active_ == devices_[index]) {
        active_ = nullptr;
        isr_ = (isr_ & ~(ISR_BUSY | ISR_TXIS | ISR_RXNE | ISR_TC | ISR_TCR)) | ISR_NACKF | ISR_STOPF;
    }
    devices_[index] = device;
}

std::vector<uint32_t> I2cTypeDef::cr2_history() {
    std::lock_guard lock(mutex_);
    return cr2_history_;
}

void I2cTypeDef::clear_cr2_history() {
    std::lock_guard lock(mutex_);
    cr2_history_.clear();
}
