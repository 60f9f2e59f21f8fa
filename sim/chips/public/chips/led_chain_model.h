// The front LED matrix as the panel shows it: three chained LED driver
// chips with frame memory, fed two bits a clock (latch LE, data SDI) by
// OCTOSPI1, and the row multiplexer (74HC595 shift registers in front of
// three 1-of-8 row decoders) fed by SPI2. The model decodes the bit stream
// and the row selection back into the pixels the rows light, so what it
// shows is what the panel would show, not what the firmware meant to send.
//
// The chips: each shifts 48 bits (three 16-bit words), the first chip of
// the chain nearest the data line; the latch line held high for n clocks
// gives command n when it falls. A data latch stores each chip's three
// words in its next frame-memory slot (384 a frame, 24 columns x 16 lines,
// column by column); a full frame memory becomes the shown one. Vsync
// restarts the write slot and the scan line. Configuration writes need a
// preceding Preactive; output runs between EnOp and DisOp. Each grey-scale
// burst shows the chips' next scan line (of as many as configuration
// register 1 sets) on the row the multiplexer selects.
//
// The panel: chip k drives columns 24 k .. 24 k + 23; scan lines 0..15 are
// wired to panel rows 15..8 then 0..7; lines 16..23 light nothing. The
// chips lose everything while the panel's power line is low.
#pragma once

#include "peripherals/host_octospi.h"
#include "peripherals/host_row_scan.h"
#include "peripherals/sim_pin.h"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t LedChainWidth = 72;
constexpr size_t LedChainHeight = 16;
constexpr size_t LedChainChips = 3;

// One pixel's three grey words, in the order of the frame bytes they came
// from (RGB888 in LVGL's order: blue, green, red).
using LedChainPixel = std::array<uint16_t, 3>;
using LedChainPanel = std::array<LedChainPixel, LedChainWidth * LedChainHeight>;

struct LedChainStatus {
    uint32_t vsync_count;  // Vsync commands seen since power-up
    uint32_t frames_shown; // complete frame memories made visible
    uint32_t scan_passes;  // complete scans of all lines
    bool output_enabled;   // between EnOp and DisOp
    // Configuration registers 1..4 of each chip, data[0..2].
    std::array<std::array<std::array<uint16_t, 3>, 4>, LedChainChips> config;
};

// Board side, before the model runs: the panel's power line, and the chain's
// ends of its wires for the board to attach to OCTOSPI1 and the row scan.
void led_chain_model_attach_power(SimPin& power);
HostOctospiDevice& led_chain_model_octospi();
HostRowScanDevice& led_chain_model_row_scan();

// Board side: the stream on OCTOSPI1's pins, and the lines falling idle at
// its end.
void led_chain_model_clock_bytes(const uint8_t* data, size_t length);
void led_chain_model_stream_end();
// The row multiplexer: a byte shifted in, the storage latch.
void led_chain_model_row_shift(uint8_t byte);
void led_chain_model_row_latch();
// One grey-scale clock burst: the chips show their next scan line.
void led_chain_model_gclk_burst(uint32_t pulses);

// Simulator and tests, any thread: what the rows lit in the last complete
// scan (black where no row was lit).
LedChainPanel led_chain_model_panel();
LedChainStatus led_chain_model_status();
// Any thread: true while the chain lights nothing and will light nothing
// until it receives more data (unpowered, output off or a black frame
// memory) and its last complete scan and the one under way are black, so
// that further grey-scale bursts change nothing the panel shows.
bool led_chain_model_dark();
// Any thread: complete scans in a row that lit exactly what the scan before
// each of them lit; 0 after one that changed the picture.
uint32_t led_chain_model_steady_passes();
