// The co-processor's input side: its buttons, five-position switch and
// encoder. Each change goes to the MCU as one 4-byte record on the Input
// channel: device, a padding byte, then by device the button and its action,
// the switch position, or the encoder's signed 16-bit delta (little-endian).
#pragma once

#include "coprocessor/coprocessor.h"
#include "intercom_protocol/input_frame.h"
#include "intercom_protocol/intercom_channels.h"

#include <array>
#include <cstdint>

constexpr uint8_t CoprocessorInputChannel = IntercomChannelIdInput;
constexpr size_t CoprocessorInputRecordSize = InputCommonEventSize;
using CoprocessorInputRecord = std::array<uint8_t, CoprocessorInputRecordSize>;

enum class CoprocessorInputDevice : uint8_t {
    Button = InputDeviceButton,
    Switch = InputDeviceSwitch,
    Encoder = InputDeviceEncoder,
};
enum class CoprocessorButton : uint8_t { Ok = InputButtonOk, Back = InputButtonBack, Start = InputButtonStart };
enum class CoprocessorButtonAction : uint8_t { Press = InputActionPress, Release = InputActionRelease };
// Switch positions in switch order.
enum class CoprocessorSwitchPosition : uint8_t {
    Vexa = InputSwitchPositionVexa,
    Status = InputSwitchPositionStatus,
    Off = InputSwitchPositionOff,
    Apps = InputSwitchPositionApps,
    Settings = InputSwitchPositionSettings,
};

CoprocessorInputRecord coprocessor_input_button_record(CoprocessorButton button, CoprocessorButtonAction action);
CoprocessorInputRecord coprocessor_input_switch_record(CoprocessorSwitchPosition position);
CoprocessorInputRecord coprocessor_input_encoder_record(int16_t delta);

// Sends the record; false while the link is down or the MCU does not take it.
bool coprocessor_input_send(Coprocessor& coprocessor, const CoprocessorInputRecord& record);

// The switch is a lever: it stays where it was moved, across the device's
// resets and power cycles (kept in <state>/coprocessor/switch_position when
// the board has a state directory). Moving it sends its record, as
// coprocessor_input_send does.
bool coprocessor_input_move_switch(Coprocessor& coprocessor, CoprocessorSwitchPosition position);
// When the MCU opens its Input channel: the position the switch stands at,
// as the real part reports it at start-up. Nothing before it was ever moved.
void coprocessor_input_report_switch(Coprocessor& coprocessor);
