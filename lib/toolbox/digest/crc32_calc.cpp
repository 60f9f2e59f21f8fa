/*
 * Computes a CRC-32 over memory, and over a whole file by passing it in pieces of up to 512 bytes
 * through the same routine, each continuing the previous result.
 */
#include "digest/crc32_calc.h"

#include "rova/rova.h"

#include <array>

namespace {

// A nibble at a time: 64 bytes of table instead of 1 KiB.
constexpr std::array<uint32_t, 16> nibble_table() {
    std::array<uint32_t, 16> table{};
    for(uint32_t i = 0; i < 16; i++) {
        uint32_t value = i;
        for(int bit = 0; bit < 4; bit++)
            value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 16> Crc32Table = nibble_table();

constexpr size_t FilePieceSize = 512;

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    rova_check(buffer);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the final inversion of the previous call, so chained calls join up; a starting 0
    // becomes all ones.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        // The low nibble goes first because the polynomial is reflected; two steps use up the
        // byte.
        crc = Crc32Table[crc & 0x0f] ^ (crc >> 4);
        crc = Crc32Table[crc & 0x0f] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    rova_check(file);
    rova_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t buffer[FilePieceSize];
    uint32_t crc = 0;
    uint64_t done = 0;
    while(done < size) {
        const size_t got = storage_file_read(file, buffer, FilePieceSize);
        if(got == 0) break;
        crc = crc32_calc_buffer(crc, buffer, got);
        done += got;
        // A 1300-byte file read in full pieces reports 39 and 78.
        if(progress_cb && done % FilePieceSize == 0) progress_cb(uint8_t(done * 100 / size), context);
    }
    return crc;
}
