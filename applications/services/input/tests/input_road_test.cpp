// The whole road on the real clock: control-socket commands make the
// simulated co-processor send its records over the intercom link, and the
// input service turns them into events on "input_events" and the switch
// position. The link boots once a process, so this is one case.
#include "input/input.h"

#include "control_socket/control_socket.h"
#include "intercom/testing/control_client.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "intercom/intercom.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct Published {
    std::mutex mutex;
    std::vector<InputEvent> events;

    static void keep(const void* message, void* context) {
        auto* self = static_cast<Published*>(context);
        std::lock_guard lock(self->mutex);
        self->events.push_back(*static_cast<const InputEvent*>(message));
    }
    std::vector<InputEvent> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
};

uint8_t switch_position(Input* input) {
    uint8_t position = 0;
    rova_state_get(input_get_switch_pos(input), &position);
    return position;
}

TEST(InputRoadTest, CoprocessorRecordsBecomeEventsAndTheSwitchPosition) {
    serial_board_once();
    Coprocessor& peer = Coprocessor::install();
    LogCapture log;
    const std::string path = "/tmp/ovrelta-input-control-" + std::to_string(getpid());
    std::string error;
    auto control = board::ControlSocket::open("unix:" + path, error);
    ASSERT_TRUE(control) << error;
    coprocessor_commands_add(*control, peer);

    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    rova_thread_start(rova_thread_alloc_service("InputSrv", 1024, input_srv, nullptr));
    auto* input = static_cast<Input*>(rova_record_open(RECORD_INPUT));
    auto* events = static_cast<RovaPubSub*>(rova_record_open(RECORD_INPUT_EVENTS));
    Published published;
    rova_pubsub_subscribe(events, Published::keep, &published);
    ASSERT_TRUE(wait_for([&] { return peer.mcu_ready_channels() & (1u << IntercomChannelIdInput); }));

    // Start tapped: pressed and released at once, a short press however
    // long this machine takes between two requests.
    EXPECT_EQ(control_request(path, "button start tap"), "ok");
    ASSERT_TRUE(wait_for([&] { return published.copy().size() == 3; }));
    auto seen = published.copy();
    const InputType quick[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].key, InputKeyStart);
        EXPECT_EQ(seen[i].type, quick[i]);
        EXPECT_EQ(seen[i].sequence_number, seen[0].sequence_number);
    }

    // The switch and the encoder are toggles; the switch sets the position.
    EXPECT_EQ(control_request(path, "switch apps"), "ok");
    ASSERT_TRUE(wait_for([&] { return published.copy().size() == 6; }));
    EXPECT_EQ(published.copy()[3].key, InputKeyApps);
    EXPECT_EQ(switch_position(input), InputSwitchPositionApps);
    EXPECT_EQ(control_request(path, "encoder -3"), "ok");
    ASSERT_TRUE(wait_for([&] { return published.copy().size() == 9; }));
    EXPECT_EQ(published.copy()[6].key, InputKeyDown);

    // A button the device does not have, straight from the co-processor.
    const uint8_t unknown_button[] = {0, 0, 3, 0};
    ASSERT_TRUE(peer.send(IntercomChannelIdInput, unknown_button));
    EXPECT_TRUE(
        wait_for([&] { return log.text().find("Dropped a message of unknown button 3") != std::string::npos; }));
    EXPECT_EQ(published.copy().size(), 9u);
}

} // namespace
