/*
 * Finds a text in an array by exact comparison, skipping null entries, and returns count when it
 * is absent; the mapping call uses that index in a parallel array and turns absence into null.
 */
#include "text/value_index.h"

#include "rova/rova.h"

#include <cstring>

size_t value_index_string(const char* value, const char* const values[], size_t count) {
    rova_check(value);
    rova_check(values);
    for(size_t i = 0; i < count; i++) {
        if(values[i] && strcmp(values[i], value) == 0) return i;
    }
    return count;
}

const char* value_index_map_string(const char* const keys[], const char* const mapped[], size_t count,
                                   const char* input) {
    rova_check(mapped);
    const size_t index = value_index_string(input, keys, count);
    return index < count ? mapped[index] : nullptr;
}
