// The co-processor's status lights: it runs the effect the MCU asks for on
// the StatusLights channel. Each 6-byte record is an id, then for RunPreset
// (0) the preset and the colour as b, g, r, a, for SetBrightness (1) the
// brightness 0..100 and four zero bytes. What each effect looks like is not
// simulated: the lights keep the last preset, colour and brightness, which
// the terminal view and the control socket show.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <cstdint>
#include <span>
#include <string>

struct CoprocessorStatusLights {
    uint8_t preset = 0; // Off until told otherwise
    uint8_t b = 0, g = 0, r = 0, a = 0;
    uint8_t brightness = 100;
    uint32_t records = 0;     // accepted since the start
    uint32_t bad_records = 0; // dropped for their size, id or values
    bool operator==(const CoprocessorStatusLights&) const = default;
};

// The StatusLights channel's handler.
void coprocessor_status_lights_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

// What the lights of this co-processor show now.
CoprocessorStatusLights coprocessor_status_lights(const Coprocessor& coprocessor);

// The preset's name ("StaticColor"), "Unknown" for none of the six.
const char* coprocessor_status_lights_preset_name(uint8_t preset);

// "preset=StaticColor color=ff0000ff brightness=100" (colour as r, g, b, a).
std::string coprocessor_status_lights_text(const CoprocessorStatusLights& lights);

// The control socket's "status_lights" row: the text above.
void coprocessor_status_lights_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor);
