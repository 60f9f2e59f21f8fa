/*
 * Each byte is split into its high and low four bits, which index the digit table: 0x4f gives
 * "4f".
 */
#include "text/hex.h"

void hex_bytes_to_string(const uint8_t* bytes, size_t length, RovaString* string) {
    rova_check(bytes);
    rova_check(string);
    static constexpr char Digits[] = "0123456789abcdef";
    rova_string_reset(string);
    rova_string_reserve(string, 2 * length + 1);
    for(size_t i = 0; i < length; i++) {
        rova_string_push_back(string, Digits[bytes[i] >> 4]);
        rova_string_push_back(string, Digits[bytes[i] & 0x0f]);
    }
}
