// OCTOSPI1's registers and what leaves its pins: the bytes of a transfer go
// to the device on its pins (the front LED chain), two bits a clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// What sits on the pins: called on the thread that moves the data.
class HostOctospiDevice {
  public:
    virtual ~HostOctospiDevice() = default;
    // Bytes clocked out, in order.
    virtual void octospi_clock_bytes(const uint8_t* data, size_t length) = 0;
    // The lines fall idle (low) after the last clock of a transfer.
    virtual void octospi_stream_end() = 0;
};

struct HostOctospi {
    std::atomic<bool> enabled;
    std::atomic<bool> indirect_write;
    std::atomic<bool> dma_requests;
    std::atomic<uint8_t> data_lines;
    std::atomic<uint8_t> device_size;
    std::atomic<uint8_t> clock_prescaler;
    std::atomic<uint32_t> data_length;
    std::atomic<bool> port1_clock;
    std::atomic<bool> port1_dqs;
    std::atomic<uint32_t> data; // the data register as the DMA sees it
};
extern HostOctospi host_octospi1;

// Board side, before the firmware runs: the device on the pins (nullptr:
// none, the stream goes nowhere).
void host_octospi_attach(HostOctospiDevice* device);
// True while the pins carry the serial stream (peripheral and port on).
bool host_octospi_streaming();
// The GPDMA channel serving OCTOSPI1's request was enabled: moves its block
// onto the pins now and completes the channel.
void host_octospi_serve_dma(uint32_t channel);
// One byte written into the data register.
void host_octospi_write(uint8_t byte);
