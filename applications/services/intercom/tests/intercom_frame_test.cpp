// The frame check and the payload bound.
#include "intercom_protocol/intercom_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The CRC one bit at a time, as the polynomial defines it.
uint16_t crc16_bitwise(std::span<const uint8_t> bytes) {
    // The register starts at zero and nothing is inverted at the end, so an empty span yields
    // 0x0000.
    uint16_t crc = 0;
    for(uint8_t byte : bytes) {
        // Each byte enters at the top of the register, so its highest bit is divided out first.
        // 0x80 becomes 0x8000: the first shift drops that bit and leaves 0x0007, and seven more
        // shifts make 0x0380.
        crc ^= uint16_t(byte << 8);
        for(int bit = 0; bit < 8; bit++)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x0007 : crc << 1);
    }
    return crc;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(IntercomFrameTest, CrcMatchesPolynomial) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t crc;
    };
    const Case cases[] = {
        {{}, 0x0000}, {{0x01}, 0x0007}, {{0x80}, 0x0380}, {{0x01, 0x00}, 0x0700}, {{0xFF}, 0x02FD},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(intercom_crc16(c.bytes), c.crc);
        EXPECT_EQ(crc16_bitwise(c.bytes), c.crc);
    }
    EXPECT_EQ(intercom_crc16(bytes_of("123456789")), crc16_bitwise(bytes_of("123456789")));
    // 7 is odd, so i * 7 + 3 modulo 256 takes each byte value exactly once.
    std::vector<uint8_t> all(256);
    for(size_t i = 0; i < all.size(); i++)
        all[i] = uint8_t(i * 7 + 3);
    EXPECT_EQ(intercom_crc16(all), crc16_bitwise(all));
}

TEST(IntercomFrameTest, EmptyPayloadChecksThreeBytes) {
    IntercomFrame frame{};
    // A non-zero fill makes a check that wrongly ran into the payload area differ from the one
    // over the header alone.
    std::memset(frame.data, 0xA5, sizeof(frame.data));
    intercom_frame_build(frame, 7, nullptr, 0);
    const uint8_t header[] = {7, 0, 0};
    EXPECT_EQ(frame.check, intercom_crc16(header));
    EXPECT_TRUE(intercom_frame_is_valid(frame));
    // Stale payload bytes are not covered; the header is.
    frame.data[0] ^= 0xFF;
    EXPECT_TRUE(intercom_frame_is_valid(frame));
    frame.channel_id = 6;
    EXPECT_FALSE(intercom_frame_is_valid(frame));
}

TEST(IntercomFrameTest, LayoutIsLittleEndianOnTheWire) {
    IntercomFrame frame{};
    const uint8_t payload[] = {0x10, 0x20, 0x30};
    intercom_frame_build(frame, 2, payload, sizeof(payload));
    const auto* wire = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(wire[0], 2);
    EXPECT_EQ(wire[1], 3);
    EXPECT_EQ(wire[2], 0);
    EXPECT_EQ(wire[3], 0x10);
    EXPECT_EQ(wire[5], 0x30);
    // Six bytes are covered: the three of the header and the three of the payload. The check
    // itself stays at the fixed offset 3 + 1019 = 1022 however short the payload is.
    uint16_t check = intercom_crc16({wire, 6});
    EXPECT_EQ(wire[1022], check & 0xFF);
    EXPECT_EQ(wire[1023], check >> 8);
}

TEST(IntercomFrameTest, PayloadBoundIsEnforced) {
    std::vector<uint8_t> big(2000, 0x5C);
    IntercomFrame frame{};
    // The return value tells how much was taken, so a caller with 2000 bytes still has 981 to
    // send.
    EXPECT_EQ(intercom_frame_build(frame, 1, big.data(), big.size()), 1019u);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_TRUE(intercom_frame_is_valid(frame));

    // 1020 is refused whatever the check says, also one computed over the
    // bytes that size would claim.
    frame.data_size = 1020;
    const auto* wire = reinterpret_cast<const uint8_t*>(&frame);
    // 1022 bytes are the header and the full payload area, everything in front of the check.
    frame.check = intercom_crc16({wire, 1022});
    EXPECT_FALSE(intercom_frame_is_valid(frame));
    frame.data_size = 0xFFFF;
    EXPECT_FALSE(intercom_frame_is_valid(frame));
}

} // namespace
