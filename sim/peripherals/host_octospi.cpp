// OCTOSPI1's pins: the stream goes to the LED chain model.
#include "peripherals/host_octospi.h"

#include "peripherals/host_dma.h"
#include "peripherals/host_row_scan.h"
#include "chips/led_chain_model.h"

HostOctospi host_octospi1;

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
            led_chain_model_clock_bytes(source, length);
        else
            for(uint32_t i = 0; i < length; i++)
                led_chain_model_clock_bytes(source, 1);
    }
    // The lines fall idle (low) after the last clock.
    led_chain_model_stream_end();
    host_row_scan_wake();
    ch.moved = length;
    host_dma_channel_complete(channel);
}

void host_octospi_write(uint8_t byte) {
    host_octospi1.data = byte;
    if(!host_octospi_streaming()) return;
    led_chain_model_clock_bytes(&byte, 1);
    led_chain_model_stream_end();
    host_row_scan_wake();
}
