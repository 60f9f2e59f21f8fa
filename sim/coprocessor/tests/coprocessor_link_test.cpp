// The socket wire's messages across reads of any size, the streams it
// refuses, and the fault names of the control socket.
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_link.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Gathers what a decoder reports: data bytes joined across messages, and line changes as text, so
// that Reset going high adds "R1".
struct Seen {
    std::vector<uint8_t> data;
    std::string lines;

    // Feeds the stream in chunks of piece bytes, the last one possibly shorter, and stops at the
    // first refusal. A piece of zero would never advance.
    bool feed(CoprocessorLinkDecoder& decoder, const std::vector<uint8_t>& bytes, size_t piece) {
        for(size_t at = 0; at < bytes.size(); at += piece) {
            size_t size = std::min(piece, bytes.size() - at);
            bool ok = decoder.feed(
                bytes.data() + at, size, [&](const uint8_t* d, size_t n) { data.insert(data.end(), d, d + n); },
                [&](CoprocessorLinkType type, bool level) {
                    lines += char(type);
                    lines += level ? '1' : '0';
                });
            if(!ok) return false;
        }
        return true;
    }
};

// Takes what is already waiting and stops when recv would block, so everything must have been sent
// before the call.
std::vector<uint8_t> read_all(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    ssize_t got;
    while((got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

TEST(CoprocessorLinkTest, MessagesSurviveAnySplit) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<uint8_t> payload(5000);
    // Mixing in the high byte makes neighbouring 256-byte blocks differ: byte 0 is 0 and byte 256
    // is 1, so a lost or swapped block shows.
    for(size_t i = 0; i < payload.size(); i++)
        payload[i] = uint8_t(i ^ (i >> 8));
    ASSERT_TRUE(coprocessor_link_send_line(pair[0], CoprocessorLinkTypeReset, true));
    // Longer than one message carries: split, and put back together.
    ASSERT_TRUE(coprocessor_link_send_data(pair[0], payload.data(), payload.size()));
    ASSERT_TRUE(coprocessor_link_send_line(pair[0], CoprocessorLinkTypeCts, false));
    ASSERT_TRUE(coprocessor_link_send_data(pair[0], payload.data(), 1));
    std::vector<uint8_t> stream = read_all(pair[1]);
    close(pair[0]);
    close(pair[1]);
    // A line message takes 2 bytes and a data message 3 plus its payload. The 5000 bytes travel as
    // 4096 and 904, which makes 5014 in all.
    EXPECT_EQ(stream.size(), 2 + 3 + 4096 + 3 + 904 + 2 + 3 + 1u);

    std::vector<uint8_t> expected = payload;
    expected.push_back(payload[0]);
    // Pieces of 1 and 2 bytes cut through the 3-byte data header, while the last size delivers all
    // messages in one call.
    for(size_t piece : {size_t(1), size_t(2), size_t(3), size_t(1000), stream.size()}) {
        CoprocessorLinkDecoder decoder;
        Seen seen;
        ASSERT_TRUE(seen.feed(decoder, stream, piece)) << piece;
        EXPECT_EQ(seen.data, expected) << piece;
        EXPECT_EQ(seen.lines, "R1C0") << piece;
    }
}

TEST(CoprocessorLinkTest, BrokenStreamsAreRefused) {
    // The length is little-endian, so 0x01, 0x10 reads as 0x1001. The last stream starts with two
    // valid messages, to show that a bad type is also refused after good ones.
    const std::vector<std::vector<uint8_t>> broken = {
        {'X'},             // unknown type
        {'C', 2},          // a line is 0 or 1
        {'D', 0, 0},       // empty data
        {'D', 0x01, 0x10}, // 4097 bytes: more than one message carries
        {'R', 1, 'D', 1, 0, 7, 'z'},
    };
    for(const auto& bytes : broken) {
        CoprocessorLinkDecoder decoder;
        Seen seen;
        EXPECT_FALSE(seen.feed(decoder, bytes, 1)) << bytes.size();
    }
}

TEST(CoprocessorLinkTest, FaultNamesRoundTrip) {
    const CoprocessorFault faults[] = {
        CoprocessorFault::None,
        CoprocessorFault::Absent,
        CoprocessorFault::Mute,
        CoprocessorFault::WrongHandshake,
        CoprocessorFault::CorruptCrc,
        CoprocessorFault::OversizeDataSize,
        CoprocessorFault::StalledTransmit,
    };
    for(CoprocessorFault fault : faults)
        EXPECT_EQ(coprocessor_fault_from_name(coprocessor_fault_name(fault)), fault);
    // The lower-case spelling is accepted, but the beginning of a name is not enough.
    EXPECT_EQ(coprocessor_fault_from_name("stalledtransmit"), CoprocessorFault::StalledTransmit);
    EXPECT_EQ(coprocessor_fault_from_name("Stalled"), std::nullopt);
    EXPECT_EQ(coprocessor_fault_from_name(""), std::nullopt);
}

} // namespace
