// CRC-32 and SHA-256 of buffers against published check values.
#include "digest/crc32_calc.h"
#include "digest/sha256_calc.h"
#include "text/testing/test_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Checksum, Crc32CheckValuesAndChaining) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, check, 9), 0xCBF43926u);
    // Zero bytes leave the running CRC as it was passed in, here the starting 0.
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_calc_buffer(0, fox, strlen(fox)), 0x414FA339u);
    // Chained pieces equal one call, wherever the cuts are.
    for(size_t cut = 0; cut <= strlen(fox); cut += 5) {
        // The text has 43 characters, so the cuts are 0, 5 and so on to 40: the first piece is
        // empty at cut 0, and the second is never shorter than 3.
        const uint32_t first = crc32_calc_buffer(0, fox, cut);
        EXPECT_EQ(crc32_calc_buffer(first, fox + cut, strlen(fox) - cut), 0x414FA339u) << cut;
    }
}

// The 56-byte text is a padding edge: SHA-256 adds at least 9 bytes (a marker and the length), and
// 56 + 9 = 65 spills into a second 64-byte block.
TEST(Digest, Sha256OfBuffers) {
    struct Case {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for(const Case& c : cases) {
        TestString hex;
        sha256_string_calc_buffer(c.data.data(), c.data.size(), hex.get());
        EXPECT_EQ(hex.str(), c.hex) << c.data.size();
        uint8_t raw[32];
        sha256_calc_buffer(c.data.data(), c.data.size(), raw);
        char first[3];
        // Two hex digits and the ending zero fill the 3 bytes exactly.
        snprintf(first, sizeof(first), "%02x", raw[0]);
        EXPECT_EQ(std::string(first), std::string(c.hex, 2));
    }
}

} // namespace
