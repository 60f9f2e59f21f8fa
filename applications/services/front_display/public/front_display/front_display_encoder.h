// The LED chain's bit stream, as pure functions over caller-owned buffers:
// the gamma and index tables and the frame and register-write encoders.
// Used by the driver, its tests and its benchmark.
#pragma once

#include "front_display/front_display_driver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t FrontDisplayPixels = 72 * 16;
constexpr size_t FrontDisplayFrameBytes = FrontDisplayPixels * 3;
// Four bytes a 16-bit word, three words a pixel.
constexpr size_t FrontDisplaySpiFrameBytes = FrontDisplayPixels * 3 * 4;
constexpr size_t FrontDisplaySpiRegisterBytes = 10 * 4;

using FrontDisplayGammaLut = std::array<uint16_t, 256>;
using FrontDisplayIndexLut = std::array<uint16_t, FrontDisplayPixels>;

void front_display_build_gamma_lut(uint8_t brightness, FrontDisplayGammaLut& lut);
void front_display_build_index_lut(FrontDisplayIndexLut& lut);

void front_display_encode_frame(std::span<uint8_t, FrontDisplaySpiFrameBytes> out,
                                std::span<const uint8_t, FrontDisplayFrameBytes> frame,
                                const FrontDisplayIndexLut& index_lut, const FrontDisplayGammaLut& gamma_lut);
// Preactive, then data[2], data[1], data[0] for each of the three chips,
// with the latch raised for `command` at the end.
void front_display_encode_register(std::span<uint8_t, FrontDisplaySpiRegisterBytes> out, LedDriverCommand command,
                                   const std::array<uint16_t, 3>& data);
