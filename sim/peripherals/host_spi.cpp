// SPI1 as a master transmitter that hands each byte to its devices at once.
#include "peripherals/host_spi.h"

#include "peripherals/host_rcc.h"

#include <algorithm>

using namespace host_spi;

// Constant-initialised: the board attaches its devices as the image loads.
constinit SpiTypeDef host_spi1;

namespace {
constexpr uint32_t Spi1RccBit = 1u << 12; // APB2
} // namespace

// Call with the mutex held. A reset is applied here, at the next access that finds the reset bit
// set, rather than when the bit is written. While it lasts the answer is false, so register writes
// are dropped and reads give zero. The device list and the byte count survive it.
bool SpiTypeDef::clocked() {
    if(host_rcc_get_reset(HostRccApb2) & Spi1RccBit) {
        cr1_ = 0;
        cfg1_ = 0x00070007;
        cfg2_ = 0;
        crcpoly_ = 0x107;
        return false;
    }
    return host_rcc_get_enable(HostRccApb2) & Spi1RccBit;
}

void SpiTypeDef::write_cr1(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(!clocked()) return;
    // CSTART only starts a master that is enabled.
    if(!(value & CR1_SPE)) value &= ~CR1_CSTART;
    // Atomic, since read_sr looks at it without the mutex.
    cr1_ = value;
}

uint32_t SpiTypeDef::read_cr1() {
    std::lock_guard lock(mutex_);
    return clocked() ? cr1_.load() : 0;
}

void SpiTypeDef::write_cfg1(uint32_t value) {
    std::lock_guard lock(mutex_);
    // The configuration holds still while SPE is set: a write then is silently dropped, so the
    // format can only change with the port disabled.
    if(clocked() && !(cr1_ & CR1_SPE)) cfg1_ = value;
}

uint32_t SpiTypeDef::read_cfg1() {
    std::lock_guard lock(mutex_);
    return clocked() ? cfg1_ : 0;
}

void SpiTypeDef::write_cfg2(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(clocked() && !(cr1_ & CR1_SPE)) cfg2_ = value;
}

uint32_t SpiTypeDef::read_cfg2() {
    std::lock_guard lock(mutex_);
    return clocked() ? cfg2_ : 0;
}

void SpiTypeDef::write_crcpoly(uint32_t value) {
    std::lock_guard lock(mutex_);
    if(clocked() && !(cr1_ & CR1_SPE)) crcpoly_ = value;
}

uint32_t SpiTypeDef::read_sr() {
    // Polled before every byte the firmware sends: while the clock runs out
    // of reset it takes no lock (a reset is applied under it, below).
    if((host_rcc_get_enable(HostRccApb2) & Spi1RccBit) && !(host_rcc_get_reset(HostRccApb2) & Spi1RccBit))
        return (cr1_ & CR1_SPE) ? (SR_TXP | SR_TXC) : SR_TXC;
    // Clock off or in reset: the locked path lets clocked() put the reset values in place.
    std::lock_guard lock(mutex_);
    return status_locked();
}

uint32_t SpiTypeDef::status_locked() {
    return status_of(clocked());
}

uint32_t SpiTypeDef::status_of(bool clocked) {
    if(!clocked) return 0;
    // Each byte leaves at once: room in the FIFO and nothing in flight.
    return (cr1_ & CR1_SPE) ? (SR_TXP | SR_TXC) : SR_TXC;
}

void SpiTypeDef::write_ifcr(uint32_t) {}

void SpiTypeDef::write_txdr8(uint8_t value) {
    // The temporary run lasts for this one statement, so the devices see begin, a block of one
    // byte, and end.
    Run(*this).write_txdr8(value);
}

// Fills `format` only when the byte goes out, and counts it even with no device attached. The size
// field holds bits less one: 7 gives 8.
bool SpiTypeDef::transmits_locked(bool clocked, HostSpiFormat* format) {
    if(!clocked || !(cr1_ & CR1_SPE) || !(cr1_ & CR1_CSTART) || !(cfg2_ & CFG2_MASTER)) return false;
    *format = HostSpiFormat{uint8_t((cfg1_ & CFG1_DSIZE_MASK) + 1), bool(cfg2_ & CFG2_LSBFRST), bool(cfg2_ & CFG2_CPOL),
                            bool(cfg2_ & CFG2_CPHA)};
    ++bytes_sent_;
    return true;
}

// The mutex is held for the whole run, so the device list can't change between begin and end.
SpiTypeDef::Run::Run(SpiTypeDef& spi) : spi_(spi), lock_(spi.mutex_) {
    for(HostSpiDevice* device : spi_.devices_)
        device->spi_run_begin();
}

SpiTypeDef::Run::~Run() {
    // The last bytes must arrive before the devices hear of the end.
    hand_over();
    for(HostSpiDevice* device : spi_.devices_)
        device->spi_run_end();
}

uint32_t SpiTypeDef::Run::read_sr() {
    polled_clock_ = spi_.clocked();
    // Good for one write only; the next one without a poll asks the clock again.
    poll_fresh_ = true;
    return spi_.status_of(polled_clock_);
}

void SpiTypeDef::Run::write_txdr8(uint8_t value) {
    const bool clocked = poll_fresh_ ? polled_clock_ : spi_.clocked();
    poll_fresh_ = false;
    HostSpiFormat format;
    if(!spi_.transmits_locked(clocked, &format)) return;
    const bool same_format = format.bits == format_.bits && format.lsb_first == format_.lsb_first &&
                             format.cpol == format_.cpol && format.cpha == format_.cpha;
    // A block has one format, so held bytes leave under the old one before format_ is replaced.
    if(shifted_count_ == sizeof(shifted_) || (shifted_count_ > 0 && !same_format)) hand_over();
    format_ = format;
    shifted_[shifted_count_++] = value;
}

void SpiTypeDef::Run::hand_over() {
    if(shifted_count_ == 0) return;
    for(HostSpiDevice* device : spi_.devices_)
        device->spi_bytes(shifted_, shifted_count_, format_);
    shifted_count_ = 0;
}

void SpiTypeDef::attach(HostSpiDevice* device) {
    std::lock_guard lock(mutex_);
    // Not owned: the device must stay alive until detached. Attached twice, it gets each block
    // twice.
    devices_.push_back(device);
}

void SpiTypeDef::detach(HostSpiDevice* device) {
    std::lock_guard lock(mutex_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

uint64_t SpiTypeDef::bytes_sent() {
    std::lock_guard lock(mutex_);
    const uint64_t sent = bytes_sent_;
    // Reading clears: the next call counts from here.
    bytes_sent_ = 0;
    return sent;
}
