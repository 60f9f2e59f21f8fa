// The transports behind the state publisher: what each message holds, the
// rate window at its edge, pause and resume, the input events' limit, a
// freed slot taken again and a complete snapshot against updates stored
// while it was being collected. Read from the encoded messages themselves.
#include "../state_transports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The wire as far as these tests look: each update's kind, and its value
// for a volume (percent) or an encoder event (delta).
struct Seen {
    size_t kind;
    int64_t value;
    bool operator==(const Seen&) const = default;
};

struct Field {
    uint32_t number;
    uint64_t varint;
    std::vector<uint8_t> bytes;
};

uint64_t read_varint(const std::vector<uint8_t>& in, size_t& at) {
    uint64_t value = 0;
    for(int shift = 0; at < in.size(); shift += 7) {
        const uint8_t b = in[at++];
        value |= uint64_t(b & 0x7F) << shift;
        if((b & 0x80) == 0) break;
    }
    return value;
}

std::vector<Field> fields(const std::vector<uint8_t>& in) {
    std::vector<Field> out;
    size_t at = 0;
    while(at < in.size()) {
        const uint64_t key = read_varint(in, at);
        Field f{uint32_t(key >> 3), 0, {}};
        switch(key & 7) {
        case 0:
            f.varint = read_varint(in, at);
            break;
        case 1:
            at += 8;
            break;
        case 2: {
            const size_t n = size_t(read_varint(in, at));
            f.bytes.assign(in.begin() + long(at), in.begin() + long(at + n));
            at += n;
            break;
        }
        default:
            ADD_FAILURE() << "wire type " << (key & 7);
            return out;
        }
        out.push_back(std::move(f));
    }
    return out;
}

int64_t value_of(size_t kind, const std::vector<uint8_t>& member) {
    for(const Field& f : fields(member)) {
        if(kind == OVL_State_StateUpdate_audio_volume_tag && f.number == 1) return int64_t(f.varint);
        if(kind == OVL_State_StateUpdate_input_tag && f.number == OVL_Input_InputEvent_encoder_event_tag) {
            for(const Field& d : fields(f.bytes)) {
                if(d.number == 1) return (d.varint & 1) ? -int64_t((d.varint + 1) / 2) : int64_t(d.varint / 2);
            }
        }
    }
    return 0;
}

std::vector<Seen> updates_of(const SharedByteArray_t* message) {
    const std::vector<uint8_t> bytes(shared_byte_array_data(message),
                                     shared_byte_array_data(message) + shared_byte_array_size(message));
    std::vector<Seen> seen;
    for(const Field& f : fields(bytes)) {
        if(f.number != 2) continue;
        const std::vector<Field> update = fields(f.bytes);
        EXPECT_EQ(update.size(), 1u);
        if(!update.empty()) seen.push_back({update[0].number, value_of(update[0].number, update[0].bytes)});
    }
    return seen;
}

struct Received {
    std::vector<std::vector<Seen>> messages;
};

void record(const SharedByteArray_t* data, void* context) {
    static_cast<Received*>(context)->messages.push_back(updates_of(data));
}

OVL_State_StateUpdate* volume(int percent) {
    return collect_audio_volume(float(percent) / 100.0f);
}

OVL_State_StateUpdate* encoder(InputKey key) {
    return collect_input(InputEvent{key, InputTypePress, 0, 0});
}

constexpr RateLimiterLimit WebSocketLimit{1000, 11};
constexpr size_t Volume = OVL_State_StateUpdate_audio_volume_tag;
constexpr size_t Input = OVL_State_StateUpdate_input_tag;

struct OutputsSeen {
    // Per class: whether any transport has it, and its interval.
    std::vector<std::pair<bool, uint32_t>> last{StatePublisherTransportClassMax, {false, 0}};
};

void on_outputs(StatePublisherTransportClass cls, bool any, uint32_t interval, void* context) {
    static_cast<OutputsSeen*>(context)->last[cls] = {any, interval};
}

class StateTransportsTest : public ::testing::Test {
  protected:
    OutputsSeen outputs;
    StateTransports transports{on_outputs, &outputs};
    Received a, b;

    StatePublisherTransportHandle add(Received& to, StatePublisherTransportClass cls = 0,
                                      RateLimiterLimit limit = WebSocketLimit, uint32_t interval = 100) {
        return transports.add(cls, interval, limit, record, &to);
    }
};

TEST_F(StateTransportsTest, AMessageHoldsTheInputsInOrderThenTheNewestOfEachKind) {
    add(a);
    transports.store(volume(10), StreamFlagAll);
    transports.store(encoder(InputKeyUp), StreamFlagAll);
    transports.store(volume(20), StreamFlagAll);
    transports.store(encoder(InputKeyDown), StreamFlagAll);
    // Not for this class: never pending here
    transports.store(volume(90), StreamFlagMQTT);
    EXPECT_EQ(transports.send_out(StreamFlagAll, false, 5000), StateNoWakeUp);
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0], (std::vector<Seen>{{Input, 1}, {Input, -1}, {Volume, 20}}));
    // Nothing left: no message without a heartbeat, a bare time stamp with one
    transports.send_out(StreamFlagAll, false, 5001);
    EXPECT_EQ(a.messages.size(), 1u);
    transports.send_out(StreamFlagAll, true, 5002);
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_TRUE(a.messages[1].empty());
}

TEST_F(StateTransportsTest, AFullWindowWaitsForItsEdgeAndThenSendsWhatCollected) {
    add(a, 0, {1000, 3});
    for(uint32_t i = 0; i < 3; i++) {
        transports.store(volume(int(i)), StreamFlagAll);
        EXPECT_EQ(transports.send_out(StreamFlagAll, false, 10000 + i), StateNoWakeUp);
    }
    ASSERT_EQ(a.messages.size(), 3u);
    transports.store(volume(40), StreamFlagAll);
    transports.store(volume(50), StreamFlagAll);
    // The time left in the window, to the millisecond, and nothing sent
    EXPECT_EQ(transports.send_out(StreamFlagAll, false, 10500), 500u);
    EXPECT_EQ(transports.send_out(StreamFlagAll, true, 10999), 1u);
    EXPECT_EQ(a.messages.size(), 3u);
    // The window's end: what collected goes out, the newest volume once
    EXPECT_EQ(transports.send_out(StreamFlagAll, false, 11000), StateNoWakeUp);
    ASSERT_EQ(a.messages.size(), 4u);
    EXPECT_EQ(a.messages[3], (std::vector<Seen>{{Volume, 50}}));
}

TEST_F(StateTransportsTest, APausedTransportKeepsCollectingAndTheResumeSendsIt) {
    const StatePublisherTransportHandle h = add(a);
    const StatePublisherTransportHandle other = add(b);
    transports.set_paused(h, true);
    for(size_t i = 0; i < StateSequentialMax; i++)
        transports.store(encoder(InputKeyUp), StreamFlagAll);
    transports.store(volume(33), StreamFlagAll);
    // A paused transport sets no wake-up and gets nothing, not even a heartbeat
    EXPECT_EQ(transports.send_out(StreamFlagAll, true, 2000), StateNoWakeUp);
    EXPECT_TRUE(a.messages.empty());
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0].size(), StateSequentialMax + 1);
    // The 129th pending event starts the list again with itself
    transports.store(encoder(InputKeyDown), StreamFlagAll);
    EXPECT_FALSE(transports.set_paused(h, true));
    EXPECT_TRUE(transports.set_paused(h, false));
    EXPECT_FALSE(transports.set_paused(h, false));
    transports.send_out(StreamFlagAll, false, 2001);
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0], (std::vector<Seen>{{Input, -1}, {Volume, 33}}));
    ASSERT_EQ(b.messages.size(), 2u);
    EXPECT_EQ(b.messages[1], (std::vector<Seen>{{Input, -1}}));
    transports.remove(other);
}

TEST_F(StateTransportsTest, AFreedSlotIsTakenAgainEmptyAndTheStreamerFollowsTheClasses) {
    const StatePublisherTransportHandle first = add(a);
    const StatePublisherTransportHandle mqtt = add(b, StatePublisherTransportClassMQTT, {1000, 5}, 500);
    EXPECT_EQ((std::vector<size_t>{first, mqtt}), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(outputs.last[StatePublisherTransportClassWebSocket], std::make_pair(true, 100u));
    EXPECT_EQ(outputs.last[StatePublisherTransportClassBLE], std::make_pair(false, StateNoWakeUp));
    EXPECT_EQ(outputs.last[StatePublisherTransportClassMQTT], std::make_pair(true, 500u));
    transports.store(volume(70), StreamFlagAll);
    transports.store(encoder(InputKeyUp), StreamFlagAll);
    transports.remove(first);
    EXPECT_FALSE(outputs.last[StatePublisherTransportClassWebSocket].first);

    Received c;
    const StatePublisherTransportHandle again = add(c, StatePublisherTransportClassWebSocket, WebSocketLimit, 250);
    EXPECT_EQ(again, first);
    EXPECT_EQ(outputs.last[StatePublisherTransportClassWebSocket], std::make_pair(true, 250u));
    // Nothing of its former user's: only the heartbeat's time stamp
    transports.send_out(StreamFlagAll, true, 3000);
    EXPECT_TRUE(a.messages.empty());
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_TRUE(c.messages[0].empty());
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], (std::vector<Seen>{{Input, 1}, {Volume, 70}}));
}

// The snapshot read the volume as 20. A volume stored before it began is
// superseded; one stored while it was being collected may be newer than
// what it read and must still go out.
TEST_F(StateTransportsTest, ASnapshotSupersedesOnlyWhatWasPendingWhenItBegan) {
    struct Case {
        const char* name;
        int stored_before;
        int stored_during; // 0: none
        std::vector<std::vector<Seen>> expected;
    };
    const Case cases[] = {
        {"nothing stored meanwhile", 10, 0, {{{Volume, 20}}}},
        {"a newer volume meanwhile", 10, 30, {{{Volume, 20}}, {{Volume, 30}}}},
    };
    for(const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Received to;
        const StatePublisherTransportHandle h = add(to);
        transports.store(volume(test.stored_before), StreamFlagAll);
        {
            StateTransports::SnapshotMark mark;
            transports.mark_snapshot(h, mark);
            if(test.stored_during != 0) transports.store(volume(test.stored_during), StreamFlagAll);
            std::vector<OVL_State_StateUpdate*> snapshot{volume(20)};
            transports.send_snapshot(h, snapshot, mark);
            for(OVL_State_StateUpdate* u : snapshot)
                state_update_free(u);
        }
        transports.send_out(StreamFlagAll, false, 4000);
        EXPECT_EQ(to.messages, test.expected);
        transports.remove(h);
    }
}

} // namespace
