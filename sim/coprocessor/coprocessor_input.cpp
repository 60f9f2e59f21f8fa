#include "coprocessor/coprocessor_input.h"

CoprocessorInputRecord coprocessor_input_button_record(CoprocessorButton button, CoprocessorButtonAction action) {
    return {uint8_t(CoprocessorInputDevice::Button), 0, uint8_t(button), uint8_t(action)};
}

CoprocessorInputRecord coprocessor_input_switch_record(CoprocessorSwitchPosition position) {
    return {uint8_t(CoprocessorInputDevice::Switch), 0, uint8_t(position), 0};
}

CoprocessorInputRecord coprocessor_input_encoder_record(int16_t delta) {
    uint16_t bits = uint16_t(delta);
    return {uint8_t(CoprocessorInputDevice::Encoder), 0, uint8_t(bits), uint8_t(bits >> 8)};
}

bool coprocessor_input_send(Coprocessor& coprocessor, const CoprocessorInputRecord& record) {
    return coprocessor.send(CoprocessorInputChannel, record);
}
