// OCTOSPI1's pins: the stream goes to the device the board put on them.
#include "peripherals/host_octospi.h"

#include "peripherals/host_dma.h"
#include "peripherals/host_row_scan.h"

HostOctospi host_octospi1;

namespace {

std::atomic<HostOctospiDevice*> pins_device{nullptr};

void clock_out(const uint8_t* data, size_t length) {
    if(HostOctospiDevice* device = pins_device.load()) device->octospi_clock_bytes(data, length);
}

void stream_end() {
    if(HostOctospiDevice* device = pins_device.load()) device->octospi_stream_end();
}

} // namespace

void host_octospi_attach(HostOctospiDevice* device) {
    pins_device.store(device);
}

bool host_octospi_streaming() {
    return host_octospi1.enabled && host_octospi1.indirect_write && host_octospi1.port1_clock &&
           host_octospi1.data_lines == 2;
}

void host_octospi_serve_dma(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels.at(channel);
    // Without the peripheral's requests the channel waits, as on the chip.
    if(!host_octospi_streaming() || !host_octospi1.dma_requests) return;
    const auto* source = reinterpret_cast<const uint8_t*>(ch.source.load());
    uint32_t length = ch.block_size;
    if(source && length) {
        if(ch.source_increment)
            clock_out(source, length);
        else
            for(uint32_t i = 0; i < length; i++)
                clock_out(source, 1);
    }
    // The lines fall idle (low) after the last clock.
    stream_end();
    host_row_scan_wake();
    ch.moved = length;
    host_dma_channel_complete(channel);
}

void host_octospi_write(uint8_t byte) {
    host_octospi1.data = byte;
    if(!host_octospi_streaming()) return;
    clock_out(&byte, 1);
    stream_end();
    host_row_scan_wake();
}
