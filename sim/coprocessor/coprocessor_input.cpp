/*
 * Builds the four-byte records of the Input channel and remembers where the switch stands. A move
 * is noted in memory and in a file before its record is sent, so coprocessor_input_report_switch
 * can repeat it when the MCU announces the channel, even in a later process. One mutex covers the
 * remembered position and the file, and is released before sending.
 */
#include "coprocessor/coprocessor_input.h"

#include "peer_api/peer_wire.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::mutex switch_mutex;
// Where it was last moved in this process; the file outlives the process.
std::optional<CoprocessorSwitchPosition> switch_position;

std::string switch_dir() {
    const std::string state = board::peer_wire().state_dir();
    return state.empty() ? std::string() : state + "/coprocessor";
}

std::optional<CoprocessorSwitchPosition> stored_position() {
    const std::string dir = switch_dir();
    if(dir.empty()) return std::nullopt;
    std::ifstream file(dir + "/switch_position");
    unsigned value = 0;
    // A missing file, text that is no number and a value past the last position all count as no
    // stored position.
    if(!(file >> value) || value > unsigned(CoprocessorSwitchPosition::Settings)) return std::nullopt;
    return CoprocessorSwitchPosition(value);
}

void store_position(CoprocessorSwitchPosition position) {
    const std::string dir = switch_dir();
    if(dir.empty()) return;
    const std::string text = std::to_string(unsigned(position)) + "\n";
    // An existing directory is fine; a failed store is only reported, and the move still goes
    // ahead.
    if((mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
       !board::peer_wire().write_file(dir + "/switch_position", text.data(), text.size()))
        fprintf(stderr, "coprocessor: cannot keep the switch position in %s\n", dir.c_str());
}

} // namespace

CoprocessorInputRecord coprocessor_input_button_record(CoprocessorButton button, CoprocessorButtonAction action) {
    return {uint8_t(CoprocessorInputDevice::Button), 0, uint8_t(button), uint8_t(action)};
}

CoprocessorInputRecord coprocessor_input_switch_record(CoprocessorSwitchPosition position) {
    return {uint8_t(CoprocessorInputDevice::Switch), 0, uint8_t(position), 0};
}

CoprocessorInputRecord coprocessor_input_encoder_record(int16_t delta) {
    // The step count goes low byte first in two's complement: -3 is 0xFFFD and is sent as FD, FF.
    uint16_t bits = uint16_t(delta);
    return {uint8_t(CoprocessorInputDevice::Encoder), 0, uint8_t(bits), uint8_t(bits >> 8)};
}

bool coprocessor_input_send(Coprocessor& coprocessor, const CoprocessorInputRecord& record) {
    return coprocessor.send(CoprocessorInputChannel, record);
}

bool coprocessor_input_move_switch(Coprocessor& coprocessor, CoprocessorSwitchPosition position) {
    {
        std::lock_guard lock(switch_mutex);
        switch_position = position;
        store_position(position);
    }
    return coprocessor_input_send(coprocessor, coprocessor_input_switch_record(position));
}

void coprocessor_input_report_switch(Coprocessor& coprocessor) {
    std::optional<CoprocessorSwitchPosition> position;
    {
        std::lock_guard lock(switch_mutex);
        // The file is read only while this process has no position of its own.
        if(!switch_position) switch_position = stored_position();
        position = switch_position;
    }
    // A switch never moved and never stored reports nothing.
    if(position) coprocessor_input_send(coprocessor, coprocessor_input_switch_record(*position));
}
