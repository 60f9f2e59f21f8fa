/*
 * Holds what the status lights of each co-processor were last told to show, and reports it as one
 * line of text. Incoming records go through take(), which either applies a record whole or refuses
 * it, and the receiver counts the outcome. The control command asks for the state of its
 * co-processor and formats it. One mutex guards the map, and readers get a copy, so nothing they
 * hold changes under them.
 */
#include "coprocessor/coprocessor_status_lights.h"

#include "intercom_protocol/status_lights_frame.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

constexpr size_t RecordSize = STATUS_LIGHTS_COMMAND_SIZE;
constexpr uint8_t RunPreset = StatusLightsCommandIdRunPreset;
constexpr uint8_t SetBrightness = StatusLightsCommandIdSetBrightness;
constexpr uint8_t BrightnessMax = STATUS_LIGHTS_BRIGHTNESS_MAX;

constexpr std::array<const char*, StatusLightsPresetsCount> preset_names = {
    "Off", "StaticColor", "Fade", "RainbowGradient", "Blink", "Notification"};

// One set of lights per co-processor of the process (tests may run several).
std::mutex lights_mutex;
std::map<const Coprocessor*, CoprocessorStatusLights> lights_of;

// A record the lights cannot show is dropped, as the real firmware ignores
// a command it does not know.
bool take(CoprocessorStatusLights& lights, std::span<const uint8_t> record) {
    if(record.size() != RecordSize) return false;
    if(record[0] == RunPreset) {
        // The check comes before the first write, so a refused record leaves the preset and colour
        // as they were.
        if(record[1] >= preset_names.size()) return false;
        lights.preset = record[1];
        // The colour arrives blue first but is printed red first: bytes 10 20 30 ff are shown as
        // color=302010ff.
        lights.b = record[2];
        lights.g = record[3];
        lights.r = record[4];
        lights.a = record[5];
        return true;
    }
    if(record[0] == SetBrightness) {
        if(record[1] > BrightnessMax) return false;
        lights.brightness = record[1];
        return true;
    }
    return false;
}

std::string status_lights_command(std::span<const std::string_view> args, void* context) {
    if(!args.empty()) return board::control_reply_error("usage: status_lights");
    return board::control_reply_ok(
        coprocessor_status_lights_text(coprocessor_status_lights(*static_cast<Coprocessor*>(context))));
}

} // namespace

void coprocessor_status_lights_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    std::lock_guard lock(lights_mutex);
    // The first record makes the entry, even a bad one, so that it can be counted.
    CoprocessorStatusLights& lights = lights_of[&coprocessor];
    if(take(lights, record))
        lights.records++;
    else
        lights.bad_records++;
}

CoprocessorStatusLights coprocessor_status_lights(const Coprocessor& coprocessor) {
    std::lock_guard lock(lights_mutex);
    auto found = lights_of.find(&coprocessor);
    // Looking up with find() keeps a query from adding an entry; before the first record the
    // caller gets the defaults.
    return found == lights_of.end() ? CoprocessorStatusLights{} : found->second;
}

const char* coprocessor_status_lights_preset_name(uint8_t preset) {
    return preset < preset_names.size() ? preset_names[preset] : "Unknown";
}

std::string coprocessor_status_lights_text(const CoprocessorStatusLights& lights) {
    char text[96];
    snprintf(text, sizeof(text), "preset=%s color=%02x%02x%02x%02x brightness=%u",
             coprocessor_status_lights_preset_name(lights.preset), lights.r, lights.g, lights.b, lights.a,
             unsigned(lights.brightness));
    return text;
}

void coprocessor_status_lights_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor) {
    static constexpr board::ControlCommand rows[] = {{"status_lights", status_lights_command}};
    // The co-processor goes along as the context that status_lights_command casts back, so it must
    // still exist whenever the command runs.
    control.add(rows, &coprocessor);
}
