// I2C1: the bus object, its one device handle and polled master transfers.
#include "rova_hal/rova_hal_i2c.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "rova/core/mutex.h"
#include "peripherals/host_i2c.h"
#include "timer/precise_timer.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal_critical_internal.h"
#include "rova_hal/rova_hal_resources.h"

#include <algorithm>

// Runs polled I2C master transfers on one simulated controller, with ownership held by a mutex and
// the bus's current_handle. rova_hal_i2c_init_early must run first because it creates the mutex.
// rova_hal_i2c_acquire locks the bus, records the handle, enables the peripheral and sets up the
// pins; rova_hal_i2c_release undoes this in reverse. Between the two, the register and memory
// helpers go through the tx and rx functions to transaction, which programs the controller chunk
// by chunk while transfer_chunk moves the bytes.
#define TAG "RovaHalI2c"

using namespace host_i2c;

namespace {

constexpr uint32_t TimingR = 0x10F02A89;
// The controller's byte count field is 8 bits wide, so one programmed chunk holds at most 255
// bytes.
constexpr size_t MaxChunk = 255;

// Reached through the bus's callback pointer. Init and Deinit own the mutex, while the other
// events come in pairs from acquire and release.
void bus_event(RovaHalI2cBus* bus, RovaHalI2cBusEvent event) {
    switch(event) {
    case RovaHalI2cBusEventInit:
        bus->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case RovaHalI2cBusEventDeinit:
        rova_mutex_free(bus->mutex);
        bus->mutex = nullptr;
        break;
    case RovaHalI2cBusEventLock:
        // The holder coming back for the bus would wait on itself forever.
        rova_check(rova_mutex_get_owner(bus->mutex) != rova_thread_get_current_id());
        // The wait has no time limit, so any status but success is an error and stops the system.
        rova_check(rova_mutex_acquire(bus->mutex, RovaWaitForever) == RovaStatusOk);
        break;
    case RovaHalI2cBusEventUnlock:
        rova_check(rova_mutex_release(bus->mutex) == RovaStatusOk);
        break;
    case RovaHalI2cBusEventActivate: {
        // The kernel clock stays PCLK1, the selector's reset value.
        RovaHalCriticalSection critical;
        rova_hal_bus_enable(RovaHalBusI2C1);
        break;
    }
    case RovaHalI2cBusEventDeactivate: {
        RovaHalCriticalSection critical;
        rova_hal_bus_disable(RovaHalBusI2C1);
        break;
    }
    }
}

// Any event other than Activate is handled as a deactivation.
void handle_event(RovaHalI2cBusHandle* handle, RovaHalI2cBusHandleEvent event) {
    I2cTypeDef* i2c = handle->bus->i2c;
    if(event == RovaHalI2cBusHandleEventActivate) {
        // Devices on an I2C bus only pull the lines low, hence open drain. With GpioPullNo the
        // high level has to come from outside the pin.
        rova_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C);
        rova_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C);
        // Timing, filters and own address are written with the peripheral
        // off; analog filter on, digital filter 0, clock stretching on.
        i2c->write_cr1(0);
        i2c->write_timingr(TimingR);
        i2c->write_oar1(0);
        i2c->write_cr1(CR1_PE);
        i2c->write_cr2(CR2_AUTOEND);
        i2c->write_oar2(0);
    } else {
        // The peripheral goes off before its pins are taken away from it.
        i2c->write_cr1(0);
        // Leaves both output bits at 1, the released level of an I2C line, before the pins turn
        // analog.
        rova_hal_gpio_write(&gpio_i2c_sda, true);
        rova_hal_gpio_write(&gpio_i2c_scl, true);
        rova_hal_gpio_init(&gpio_i2c_sda, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
        rova_hal_gpio_init(&gpio_i2c_scl, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    }
}

// Context for the two predicates below, which precise_timer_wait_for calls through a void pointer.
// bus_idle ignores flags.
struct FlagWait {
    I2cTypeDef* i2c;
    uint32_t flags;
};

bool bus_idle(void* context) {
    auto* wait = static_cast<FlagWait*>(context);
    return !(wait->i2c->read_isr() & ISR_BUSY);
}

// One flag of the set is enough, so a wait for TC or TCR ends with whichever comes.
bool any_flag(void* context) {
    auto* wait = static_cast<FlagWait*>(context);
    return wait->i2c->read_isr() & wait->flags;
}

// A result of 0 means that no start signal is sent; transaction then carries on in the direction
// already programmed.
uint32_t start_bits(RovaHalI2cBegin begin, bool ten_bit, bool read) {
    switch(begin) {
    case RovaHalI2cBeginStart:
        return CR2_START | (read ? CR2_RD_WRN : 0);
    case RovaHalI2cBeginRestart:
        if(!read) return CR2_START;
        // After a restart a ten-bit device has already been addressed by the preceding write, so
        // HEAD10R repeats only the address header for the read.
        return CR2_START | CR2_RD_WRN | (ten_bit ? CR2_HEAD10R : 0);
    case RovaHalI2cBeginResume:
        return 0;
    }
    rova_crash();
}

// AUTOEND makes the controller send STOP after the last byte. Without it the bus stays held: 0
// leaves it ready for a restart, RELOAD waits for more bytes of the same transfer.
uint32_t end_bits(RovaHalI2cEnd end) {
    switch(end) {
    case RovaHalI2cEndStop:
        return CR2_AUTOEND;
    case RovaHalI2cEndAwaitRestart:
        return 0;
    case RovaHalI2cEndPause:
        return CR2_RELOAD;
    }
    rova_crash();
}

// Moves one chunk byte by byte; false when the device stopped answering or
// the timer ran out.
bool transfer_chunk(I2cTypeDef* i2c, uint8_t* data, size_t size, bool read, uint32_t end, PreciseTimer timer) {
    size_t moved = 0;
    while(moved < size) {
        if(precise_timer_is_expired(timer)) break;
        // Read once per pass, so the three tests below judge the same snapshot.
        const uint32_t isr = i2c->read_isr();
        if(read && (isr & ISR_RXNE)) {
            data[moved++] = i2c->read_rxdr();
        } else if(!read && (isr & ISR_TXIS)) {
            i2c->write_txdr(data[moved++]);
        } else if((isr & ISR_STOPF) && !(isr & (ISR_TC | ISR_TCR))) {
            break; // aborted, as after a NACK
        }
    }
    bool ok = moved == size;
    if(ok) {
        // Only AUTOEND finishes with STOP; the other endings report TC or TCR and keep the bus. A
        // chunk of size 0 skips the loop and comes straight here.
        FlagWait wait{i2c, end == CR2_AUTOEND ? ISR_STOPF : (ISR_TC | ISR_TCR)};
        ok = precise_timer_wait_for(timer, any_flag, &wait);
        // A refused last byte still ends with STOP: without this a write the
        // device rejected would count as done.
        if(i2c->read_isr() & ISR_NACKF) ok = false;
    }
    // Done on success and on failure alike, since a leftover STOP or NACK flag would make the next
    // chunk look aborted.
    i2c->write_icr(ICR_STOPCF | ICR_NACKCF);
    return ok;
}

// Splits the transfer into chunks, with RELOAD between them and the caller's ending on the last.
// 600 bytes go out as 255, 255 and 90. The loop body runs at least once, so size 0 still programs
// one empty chunk.
bool transaction(RovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                 RovaHalI2cBegin begin, RovaHalI2cEnd end, uint32_t timeout, bool read) {
    rova_check(handle);
    // The caller must hold the bus through rova_hal_i2c_acquire with this same handle.
    rova_check(handle->bus->current_handle == handle);
    I2cTypeDef* i2c = handle->bus->i2c;
    // One timer serves the idle wait and every chunk, so the timeout bounds the whole transaction.
    const PreciseTimer timer = precise_timer_create(timeout * 1000);

    // Only a fresh start waits for an idle bus. Before a restart or resume the bus is still held
    // by the previous transaction, and BUSY would not clear.
    if(begin == RovaHalI2cBeginStart) {
        FlagWait wait{i2c, 0};
        if(!precise_timer_wait_for(timer, bus_idle, &wait)) return false;
    }

    uint32_t start = start_bits(begin, ten_bit, read);
    size_t offset = 0;
    do {
        const size_t chunk = std::min(size - offset, MaxChunk);
        // An exact multiple needs no empty tail: with 510 bytes the second pass has 255 left and
        // already counts as last.
        const bool last = size - offset <= MaxChunk;
        const uint32_t end_mode = last ? end_bits(end) : CR2_RELOAD;
        uint32_t cr2 =
            (address & CR2_SADD_MASK) | (ten_bit ? CR2_ADD10 : 0) | (uint32_t(chunk) << CR2_NBYTES_SHIFT) | end_mode;
        // The direction bit only changes together with a start signal.
        if(start) {
            cr2 |= start;
        } else {
            // The register is written whole, so the direction is carried over; otherwise a
            // continued read would turn into a write.
            cr2 |= i2c->read_cr2() & CR2_RD_WRN;
        }
        i2c->write_cr2(cr2);
        // Later chunks continue the same transfer and must not send another start.
        start = 0;
        // Chunks moved before a failure stay moved, so a failed read may leave data partly filled.
        if(!transfer_chunk(i2c, data + offset, chunk, read, end_mode, timer)) return false;
        offset += chunk;
    } while(offset < size);
    return true;
}

} // namespace

RovaHalI2cBus rova_hal_i2c_bus_1 = {
    .i2c = &host_i2c1,
    .current_handle = nullptr,
    .callback = bus_event,
    .mutex = nullptr,
};

RovaHalI2cBusHandle rova_hal_i2c_handle_1 = {
    .bus = &rova_hal_i2c_bus_1,
    .callback = handle_event,
};

void rova_hal_i2c_init_early(void) {
    rova_hal_i2c_bus_1.callback(&rova_hal_i2c_bus_1, RovaHalI2cBusEventInit);
}

void rova_hal_i2c_deinit_early(void) {
    rova_hal_i2c_bus_1.callback(&rova_hal_i2c_bus_1, RovaHalI2cBusEventDeinit);
}

void rova_hal_i2c_init(void) {
    ROVA_LOG_I(TAG, "Init OK");
}

// The order matters: the lock comes before current_handle is touched, and the bus clock is on
// before the handle's callback writes registers.
void rova_hal_i2c_acquire(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    RovaHalI2cBus* bus = handle->bus;
    bus->callback(bus, RovaHalI2cBusEventLock);
    // Holds because release clears the field before it unlocks.
    rova_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, RovaHalI2cBusEventActivate);
    handle->callback(handle, RovaHalI2cBusHandleEventActivate);
}

void rova_hal_i2c_release(RovaHalI2cBusHandle* handle) {
    rova_check(handle);
    RovaHalI2cBus* bus = handle->bus;
    rova_check(bus->current_handle == handle);
    handle->callback(handle, RovaHalI2cBusHandleEventDeactivate);
    bus->callback(bus, RovaHalI2cBusEventDeactivate);
    // Cleared while the mutex is still held, because the next owner checks for null as soon as it
    // gets the lock.
    bus->current_handle = nullptr;
    bus->callback(bus, RovaHalI2cBusEventUnlock);
}

bool rova_hal_i2c_tx_ext(RovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         RovaHalI2cBegin begin, RovaHalI2cEnd end, uint32_t timeout) {
    // A write never stores into `data`.
    return transaction(handle, address, ten_bit, const_cast<uint8_t*>(data), size, begin, end, timeout, false);
}

bool rova_hal_i2c_rx_ext(RovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         RovaHalI2cBegin begin, RovaHalI2cEnd end, uint32_t timeout) {
    return transaction(handle, address, ten_bit, data, size, begin, end, timeout, true);
}

// Refuses a zero timeout. The address goes into the controller's field unshifted, so callers pass
// it in the form that field expects.
bool rova_hal_i2c_tx(RovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    rova_check(timeout);
    return rova_hal_i2c_tx_ext(handle, address, false, data, size, RovaHalI2cBeginStart, RovaHalI2cEndStop, timeout);
}

// Write and read are two transactions with a STOP between them, not a repeated start. Each gets
// the full timeout, so the call can take up to twice that long. If the write fails, rx_data is
// untouched.
bool rova_hal_i2c_trx(RovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if(!rova_hal_i2c_tx_ext(handle, address, false, tx_data, tx_size, RovaHalI2cBeginStart, RovaHalI2cEndStop,
                            timeout)) {
        return false;
    }
    return rova_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, RovaHalI2cBeginStart, RovaHalI2cEndStop,
                               timeout);
}

bool rova_hal_i2c_read_reg_8(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout) {
    rova_check(handle);
    return rova_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

// The memory address is a single byte, sent once; the device is expected to step through len bytes
// by itself.
bool rova_hal_i2c_read_mem(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout) {
    rova_check(handle);
    return rova_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool rova_hal_i2c_write_reg_8(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout) {
    rova_check(handle);
    const uint8_t bytes[2] = {reg_addr, data};
    return rova_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool rova_hal_i2c_write_reg_16(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout) {
    rova_check(handle);
    // High byte first: 0x1234 follows the register address as 0x12, 0x34.
    const uint8_t bytes[3] = {reg_addr, uint8_t(data >> 8), uint8_t(data & 0xFF)};
    return rova_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
