// Key events from the co-processor's records on a manual clock: Short before
// Release for a quick press, Long then Repeat for a held one, the switch and
// the encoder as toggles, the switch position and its start-up fallback, and
// records that are dropped instead of becoming keys.
#include "input_manual_clock.h"

#include "rova/testing/log_capture.h"

#include <string>
#include <vector>

namespace {

using Record = std::vector<uint8_t>;

constexpr uint32_t Late = 25; // how far behind its tick an event may come

// Byte 0 is the device and byte 1 is not decoded. The service adds `which` to InputKeyOk, so 2
// gives 4 + 2 = 6, InputKeyStart. Action 0 presses and any other value releases.
Record button(uint8_t which, uint8_t action) {
    return {0, 0, which, action};
}
// The service adds the position to InputKeyVexa, so 3 gives 7 + 3 = 10, InputKeyApps.
Record switch_to(uint8_t position) {
    return {1, 0, position, 0};
}
// Low byte first, as the decoder joins bytes 2 and 3: -3 is 0xFFFD and goes out as FD FF, 256 as
// 00 01. The cast to unsigned comes first so that the shift works on the plain bit pattern.
Record encoder(int16_t delta) {
    return {2, 0, uint8_t(uint16_t(delta)), uint8_t(uint16_t(delta) >> 8)};
}

struct Expected {
    InputKey key;
    InputType type;
};

// Leaves out sequence numbers and ticks, so that event lists compare by key and type alone.
std::vector<Expected> kinds(const std::vector<SeenEvent>& seen) {
    std::vector<Expected> out;
    for(const SeenEvent& s : seen)
        out.push_back({s.event.key, s.event.type});
    return out;
}

std::string describe(const std::vector<Expected>& events) {
    std::string out;
    for(const Expected& e : events)
        out += std::string(input_get_key_name(e.key)) + "/" + input_get_type_name(e.type) + " ";
    return out;
}

uint8_t switch_position(InputService& service) {
    uint8_t position = 0;
    rova_state_get(input_get_switch_pos(service.input()), &position);
    return position;
}

// The tests share one running service, so its clock, sequence numbers and switch history carry
// over from one to the next. Each test therefore measures from its own `start` tick or `before`
// count rather than from zero.
class InputKeyEventsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // No switch record is sent before this point, so the 1500 ms timer still finds the
        // position unknown and sets the fallback.
        InputService& service = InputService::get();
        // Past the start-up fallback, which the first test looks at.
        service.advance_to(1600);
    }
    void TearDown() override {
        service.settle();
    }

    InputService& service = InputService::get();
};

TEST_F(InputKeyEventsTest, SwitchFallsBackToVexaWhenNeverReported) {
    auto history = service.switch_history();
    ASSERT_GE(history.size(), 2u);
    // The first entry is the "unknown" value input_alloc stores, the second the one the start-up
    // timer sets. Both are read from the front of the history, so later switch tests do not
    // disturb them.
    EXPECT_EQ(history[0].first, InputSwitchPositionMAX);
    EXPECT_EQ(history[1].first, InputSwitchPositionVexa);
    EXPECT_GE(history[1].second, 1500u);
    EXPECT_LT(history[1].second, 1500u + Late);
}

TEST_F(InputKeyEventsTest, QuickPressGivesShortBeforeRelease) {
    EventLog log(service.events());
    uint32_t start = rova_get_tick();
    service.receive(button(2, 0)); // Start pressed
    ASSERT_TRUE(log.wait_count(1));
    service.settle();
    // 100 ms is short of the first 150 ms timer tick, so the counter is still 0 at the release.
    // Anything below 2 ticks gives Short.
    service.advance_to(start + 100);
    service.receive(button(2, 1));
    ASSERT_TRUE(log.wait_count(3));
    service.advance_to(start + 400); // nothing more, even past the Long time

    auto seen = log.events();
    ASSERT_EQ(seen.size(), 3u) << describe(kinds(seen));
    const InputType types[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].event.key, InputKeyStart);
        EXPECT_EQ(seen[i].event.type, types[i]);
        EXPECT_EQ(seen[i].event.sequence_source, 0);
        // Release reuses the number stored at the press, which ties the three events together.
        EXPECT_EQ(seen[i].event.sequence_number, seen[0].event.sequence_number);
    }
    EXPECT_NE(seen[0].event.sequence_number, 0u);
}

TEST_F(InputKeyEventsTest, HeldKeyGivesLongThenRepeatsUntilRelease) {
    EventLog log(service.events());
    uint32_t start = rova_get_tick();
    service.receive(button(0, 0)); // Ok pressed
    ASSERT_TRUE(log.wait_count(1));
    service.settle();
    service.advance_to(start + 1000);
    service.receive(button(0, 1));
    ASSERT_TRUE(log.wait_count(7));

    struct Due {
        InputType type;
        uint32_t at;
    };
    // The timer ticks every 150 ms. The tick at 150 sends nothing, the one at 300 brings the
    // counter to 2 and sends Long, and each later tick sends Repeat and sets the counter back to
    // 2. The release at 1000 comes before the tick due at 1050, and sends no Short because the
    // counter has reached 2.
    const Due due[] = {{InputTypePress, 0},    {InputTypeLong, 300},   {InputTypeRepeat, 450},  {InputTypeRepeat, 600},
                       {InputTypeRepeat, 750}, {InputTypeRepeat, 900}, {InputTypeRelease, 1000}};
    auto seen = log.events();
    ASSERT_EQ(seen.size(), std::size(due)) << describe(kinds(seen));
    for(size_t i = 0; i < std::size(due); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].event.key, InputKeyOk);
        EXPECT_EQ(seen[i].event.type, due[i].type);
        EXPECT_EQ(seen[i].event.sequence_number, seen[0].event.sequence_number);
        // `start` is read before the record is sent, so an event may come up to 24 ticks late but
        // never early.
        EXPECT_GE(seen[i].tick - start, due[i].at);
        EXPECT_LT(seen[i].tick - start, due[i].at + Late);
    }

    // The counter starts over: the next quick press is Short again.
    service.receive(button(0, 0));
    // The clock does not move between these two records, so no timer tick falls between them. They
    // add events 7 to 9: Press, Short, Release.
    service.receive(button(0, 1));
    ASSERT_TRUE(log.wait_count(10));
    seen = log.events();
    EXPECT_EQ(seen[8].event.type, InputTypeShort);
    // Exactly one more, because the counter is shared by all keys and nothing else was pressed in
    // between.
    EXPECT_EQ(seen[8].event.sequence_number, seen[0].event.sequence_number + 1);
}

TEST_F(InputKeyEventsTest, RecordsBecomeKeyToggles) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        InputKey key;
    };
    // The encoder cases pin down the sign test: only a delta above 0 is Up, so 0 counts as Down.
    // +256 has a zero low byte and -32768 is 00 80, so both go wrong if the high byte is lost.
    const Case cases[] = {
        {"Back pressed, released with a non-zero action", {button(1, 0), button(1, 7)}, InputKeyBack},
        {"switch to Apps", {switch_to(3)}, InputKeyApps},
        {"switch to Settings", {switch_to(4)}, InputKeySettings},
        {"encoder -3", {encoder(-3)}, InputKeyDown},
        {"encoder 0", {encoder(0)}, InputKeyDown},
        {"encoder -32768", {encoder(-32768)}, InputKeyDown},
        {"encoder +1", {encoder(1)}, InputKeyUp},
        {"encoder +256 (high byte only)", {encoder(256)}, InputKeyUp},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case, so the counts and indexes below start from zero.
        EventLog log(service.events());
        for(const Record& record : c.records)
            service.receive(record);
        ASSERT_TRUE(log.wait_count(3));
        service.settle();
        auto seen = log.events();
        ASSERT_EQ(seen.size(), 3u) << describe(kinds(seen));
        const InputType types[] = {InputTypePress, InputTypeShort, InputTypeRelease};
        for(size_t i = 0; i < 3; i++) {
            EXPECT_EQ(seen[i].event.key, c.key);
            EXPECT_EQ(seen[i].event.type, types[i]);
            EXPECT_EQ(seen[i].event.sequence_number, seen[0].event.sequence_number);
        }
    }
}

TEST_F(InputKeyEventsTest, KeysComeOutInTheOrderTheirRecordsCame) {
    // An Ok tapped and the encoder turned two steps at once, several times
    // over, faster than the service thread runs: each key's events in the
    // order of its records, and every step an event of its own.
    constexpr int Rounds = 6;
    EventLog log(service.events());
    // Each round queues 4 transitions, 24 in all, which fits the service's queue of 32 even if its
    // thread never runs meanwhile. More than 8 rounds could overflow it and drop events.
    for(int i = 0; i < Rounds; i++) {
        service.receive(button(0, 0));
        service.receive(button(0, 1));
        service.receive(encoder(-1));
        service.receive(encoder(-1));
    }
    // Three taps or steps a round, each giving Press, Short and Release, make 9 events.
    ASSERT_TRUE(log.wait_count(Rounds * 9));
    service.settle();
    std::vector<Expected> expected;
    for(int i = 0; i < Rounds; i++) {
        for(InputKey key : {InputKeyOk, InputKeyDown, InputKeyDown}) {
            for(InputType type : {InputTypePress, InputTypeShort, InputTypeRelease})
                expected.push_back({key, type});
        }
    }
    EXPECT_EQ(describe(kinds(log.events())), describe(expected));
}

TEST_F(InputKeyEventsTest, SwitchPressSetsThePositionEveryTime) {
    EventLog log(service.events());
    size_t before = service.switch_history().size();
    // The repeated 3 is the press that leaves the position where it was; it must still add an
    // entry to the history.
    const uint8_t positions[] = {3, 3, 1};
    for(size_t i = 0; i < std::size(positions); i++) {
        service.receive(switch_to(positions[i]));
        ASSERT_TRUE(log.wait_count(3 * (i + 1)));
        service.settle();
    }
    // Subscribers hear every press, also the one that did not move it.
    auto history = service.switch_history();
    ASSERT_EQ(history.size(), before + std::size(positions));
    for(size_t i = 0; i < std::size(positions); i++)
        EXPECT_EQ(history[before + i].first, positions[i]);

    // Nothing but a switch press moves it.
    service.receive(button(0, 0));
    service.receive(button(0, 1));
    service.receive(encoder(1));
    // 9 events from the three switch records, then 3 from the button and 3 from the encoder.
    ASSERT_TRUE(log.wait_count(15));
    service.settle();
    EXPECT_EQ(service.switch_history().size(), before + std::size(positions));
    // The state holds the key minus InputKeyVexa, so the last record's position 1 reads back as 1
    // although its events carried key 8, InputKeyCustom.
    EXPECT_EQ(switch_position(service), InputSwitchPositionStatus);
}

TEST_F(InputKeyEventsTest, ReleaseWithoutPressUsesTheLastPressSequence) {
    EventLog log(service.events());
    service.receive(button(1, 0));
    service.receive(button(1, 1));
    ASSERT_TRUE(log.wait_count(3));
    service.settle();
    uint32_t sequence = log.events()[0].event.sequence_number;
    service.receive(button(1, 1)); // a second release, no press
    ASSERT_TRUE(log.wait_count(5));
    auto seen = log.events();
    // The service does not check that a press came first. The earlier release set the counter to
    // 0, so this one sends Short and Release again, with the number still stored for the key.
    EXPECT_EQ(seen[3].event.type, InputTypeShort);
    EXPECT_EQ(seen[4].event.type, InputTypeRelease);
    EXPECT_EQ(seen[3].event.sequence_number, sequence);
    EXPECT_EQ(seen[4].event.sequence_number, sequence);
}

TEST_F(InputKeyEventsTest, MalformedRecordsAreDroppedWithAWarning) {
    LogCapture captured;
    EventLog log(service.events());
    uint8_t position_before = switch_position(service);
    // The values just past each range (three buttons, five positions), the largest byte, and
    // records one byte shorter and one longer than the four expected.
    const Record dropped[] = {
        button(3, 0), button(255, 1), switch_to(5), switch_to(255), {0, 0, 0}, {1, 0, 3, 0, 0},
    };
    for(const Record& record : dropped)
        service.receive(record);
    // An unknown device falls to the decoder's default case, which logs nothing, so it must not
    // add to the warning count.
    service.receive(Record{3, 0, 0, 0}); // a device we do not have: ignored
    service.receive(encoder(1));         // still listening afterwards
    // Transitions are handled in order, so a bad record that had become a key would show up ahead
    // of this encoder step.
    ASSERT_TRUE(log.wait_count(3));
    service.settle();

    auto seen = log.events();
    ASSERT_EQ(seen.size(), 3u) << describe(kinds(seen));
    for(const SeenEvent& s : seen)
        EXPECT_EQ(s.event.key, InputKeyUp);
    EXPECT_EQ(switch_position(service), position_before);
    std::string text = captured.text();
    size_t warnings = 0;
    // A full transition queue also logs "Dropped", so this count would show lost key events as
    // well.
    for(size_t at = text.find("Dropped"); at != std::string::npos; at = text.find("Dropped", at + 1))
        warnings++;
    EXPECT_EQ(warnings, std::size(dropped)) << text;
}

} // namespace
