// The screen streamer's decisions: which classes a grabbed picture goes to
// (changed pictures only, each class at most once a frame interval, the
// first change after a skipped due picture at once), how long it sleeps,
// and how a picture is coded (run-length, or plain when that is no smaller).
#include "../state_publisher_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t WebSocket = 1u << StatePublisherTransportClassWebSocket;
constexpr uint8_t Ble = 1u << StatePublisherTransportClassBLE;

struct Step {
    uint32_t now_ms;
    uint32_t hash; // the picture's digest; 0: no picture, only the wait
    uint8_t flags; // the classes it goes to
    uint32_t next; // the time until the next is due
};

void run(ScreenStreamerOutputs& outputs, const std::vector<Step>& steps) {
    for(const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.now_ms << " ms, picture " << s.hash);
        uint8_t flags = 0xFF;
        const uint32_t next = outputs.dispatch(s.hash != 0 ? &s.hash : nullptr, s.now_ms, &flags);
        EXPECT_EQ(flags, s.flags);
        EXPECT_EQ(next, s.next);
    }
}

TEST(ScreenStreamerOutputs, WithNoOutputItSleepsWithoutLimit) {
    ScreenStreamerOutputs outputs;
    run(outputs, {{0, 0, 0, 0xFFFFFFFFu}, {10, 7, 0, 0xFFFFFFFFu}});
    outputs.enable(StatePublisherTransportClassWebSocket, 100);
    // Enabled: a picture is due at once
    run(outputs, {{20, 0, 0, 0}});
    EXPECT_TRUE(outputs.disable(StatePublisherTransportClassWebSocket));
    EXPECT_FALSE(outputs.disable(StatePublisherTransportClassWebSocket));
    run(outputs, {{30, 7, 0, 0xFFFFFFFFu}});
}

TEST(ScreenStreamerOutputs, AStillPictureGoesOnceAndTheFirstChangeAfterASkipAtOnce) {
    ScreenStreamerOutputs outputs;
    outputs.enable(StatePublisherTransportClassWebSocket, 100);
    run(outputs, {
                     {1000, 5, WebSocket, 100}, // the first picture, changed or not
                     {1100, 5, 0, 100},         // due but unchanged: skipped
                     {1150, 6, WebSocket, 100}, // the change after the skip: at once
                     {1200, 7, 0, 50},          // changed, not due yet
                     {1250, 7, WebSocket, 100}, // due
                 });
    // Enabling again (a transport came or went) sends the next picture even
    // if it did not change
    outputs.enable(StatePublisherTransportClassWebSocket, 100);
    run(outputs, {{1260, 7, WebSocket, 100}});
}

TEST(ScreenStreamerOutputs, TwoClassesShareOneGrabEachAtItsOwnInterval) {
    ScreenStreamerOutputs outputs;
    outputs.enable(StatePublisherTransportClassWebSocket, 100);
    outputs.enable(StatePublisherTransportClassBLE, 1000);
    // An output enabled twice keeps the smaller interval
    outputs.enable(StatePublisherTransportClassBLE, 3000);
    run(outputs, {
                     {0, 1, WebSocket | Ble, 100},
                     {100, 2, WebSocket, 100},
                     {200, 3, WebSocket, 100},
                     {900, 4, WebSocket, 100},
                     {1000, 5, WebSocket | Ble, 100},
                 });
}

std::vector<uint8_t> picture(size_t size, bool noisy) {
    std::vector<uint8_t> bytes(size, 0x20);
    uint32_t x = 12345;
    for(size_t i = 0; noisy && i < size; i++) {
        x = x * 1103515245u + 12345u;
        bytes[i] = uint8_t(x >> 16);
    }
    return bytes;
}

TEST(ScreenStreamerCode, APictureThatDoesNotCompressGoesPlain) {
    struct Case {
        GuiDisplayId display;
        size_t size;
        bool noisy;
        ScreenStreamerCompression expected;
    };
    const Case cases[] = {
        {GuiDisplayIdFront, 3456, false, ScreenStreamerCompressionRLE},
        {GuiDisplayIdFront, 3456, true, ScreenStreamerCompressionPlain},
        {GuiDisplayIdBack, 6400, false, ScreenStreamerCompressionRLE},
        {GuiDisplayIdBack, 6400, true, ScreenStreamerCompressionPlain},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << int(c.display) << (c.noisy ? ", noise" : ", flat"));
        std::vector<uint8_t> conversion = picture(c.size, c.noisy);
        const std::vector<uint8_t> original = conversion;
        std::vector<uint8_t> compression;
        const ScreenStreamerFrame frame = screen_streamer_code(c.display, conversion, compression);
        EXPECT_EQ(frame.compression, c.expected);
        if(c.expected == ScreenStreamerCompressionPlain) {
            EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.data_size), original);
        } else {
            EXPECT_LT(frame.data_size, c.size);
            EXPECT_EQ(frame.data, compression.data());
        }
        EXPECT_EQ(std::make_pair(frame.width, frame.height),
                  c.display == GuiDisplayIdFront ? std::make_pair(72u, 16u) : std::make_pair(160u, 80u));
    }
}

} // namespace
