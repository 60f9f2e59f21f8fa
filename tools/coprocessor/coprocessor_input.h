// The co-processor's input side: its buttons, five-position switch and
// encoder. Each change goes to the MCU as one 4-byte record on the Input
// channel: device, a padding byte, then by device the button and its action,
// the switch position, or the encoder's signed 16-bit delta (little-endian).
#pragma once

#include "coprocessor.h"

#include <array>
#include <cstdint>

constexpr uint8_t CoprocessorInputChannel = 0;
constexpr size_t CoprocessorInputRecordSize = 4;
using CoprocessorInputRecord = std::array<uint8_t, CoprocessorInputRecordSize>;

enum class CoprocessorInputDevice : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class CoprocessorButton : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class CoprocessorButtonAction : uint8_t { Press = 0, Release = 1 };
// Switch positions in switch order.
enum class CoprocessorSwitchPosition : uint8_t { Vexa = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

CoprocessorInputRecord coprocessor_input_button_record(CoprocessorButton button, CoprocessorButtonAction action);
CoprocessorInputRecord coprocessor_input_switch_record(CoprocessorSwitchPosition position);
CoprocessorInputRecord coprocessor_input_encoder_record(int16_t delta);

// Sends the record; false while the link is down or the MCU does not take it.
bool coprocessor_input_send(Coprocessor& coprocessor, const CoprocessorInputRecord& record);
