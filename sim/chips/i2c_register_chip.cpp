/*
 * The first byte written after a start sets pointer_; later bytes and reads move it on, also
 * across a repeated start.
 */
#include "chips/i2c_register_chip.h"

bool I2cRegisterChip::i2c_start(bool read) {
    if(!answering_) return false;
    reading_ = read;
    selected_ = false;
    return true;
}

bool I2cRegisterChip::i2c_write(uint8_t byte) {
    const int refuse = refuse_byte_;
    // Counts down: 3 accepts two bytes, then refuses the third.
    if(refuse > 0) {
        refuse_byte_ = refuse - 1;
        if(refuse == 1) return false;
    }
    if(!selected_) {
        pointer_ = select(byte);
        selected_ = true;
        return true;
    }
    write_register(pointer_++, byte);
    return true;
}

uint8_t I2cRegisterChip::i2c_read() {
    return read_register(pointer_++);
}

void I2cRegisterChip::i2c_stop() {
    selected_ = false;
    end_of_exchange();
}
