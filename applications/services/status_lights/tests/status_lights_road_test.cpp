// The whole road on the real clock: the service's records cross the intercom
// link to the simulated co-processor, whose lights keep the last preset,
// colour and brightness and report them on the control socket. The link
// boots once a process, so each case needs one of its own (ctest runs them
// so).
#include "status_lights/status_lights.h"

#include "control_socket/control_socket.h"
#include "intercom/testing/control_client.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_status_lights.h"
#include "intercom/intercom.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using Record = std::vector<uint8_t>;

// What reaches the co-processor on the channel, before its lights take it.
struct Wire {
    // Guards records: keep appends from the side that delivers the link's data while the test body
    // polls through copy.
    std::mutex mutex;
    std::vector<Record> records;

    // Stands in for the lights' own receive handler. It notes the record first and then passes it
    // on, so a change visible in the lights implies that its record is already in the list. The
    // lock is dropped before the forwarding call.
    static void keep(Coprocessor& peer, std::span<const uint8_t> record, void* context) {
        auto* self = static_cast<Wire*>(context);
        {
            std::lock_guard lock(self->mutex);
            self->records.emplace_back(record.begin(), record.end());
        }
        coprocessor_status_lights_receive(peer, record, nullptr);
    }
    // Returns a snapshot by value, so a test can look at the records without holding the mutex
    // while more arrive.
    std::vector<Record> copy() {
        std::lock_guard lock(mutex);
        return records;
    }
};

class StatusLightsRoadTest : public testing::Test {
  protected:
    void SetUp() override {
        // Counts the cases set up in this process: the first sees 0 and runs, the next sees 1 and
        // is skipped before it touches the board or the peer.
        static int cases = 0;
        if(cases++ > 0) GTEST_SKIP() << "the link boots once a process; run each case alone (ctest does)";
        serial_board_once();
        // The handler goes in before start() launches the intercom thread, so the first record
        // cannot slip past it.
        peer.set_handler(IntercomChannelIdStatusLights, Wire::keep, &wire);
        std::string error;
        control = board::ControlSocket::open("unix:" + path, error);
        ASSERT_TRUE(control) << error;
        coprocessor_status_lights_commands_add(*control, peer);
    }
    // Kept apart from SetUp so that a case can change the peer first, as the Absent fault must be
    // set before the link begins to boot.
    void start() {
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        rova_thread_start(rova_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr));
        status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    }

    Coprocessor& peer = Coprocessor::install();
    Wire wire;
    // The process id keeps cases that ctest runs side by side from sharing one socket path.
    const std::string path = "/tmp/ovrelta-status-lights-control-" + std::to_string(getpid());
    std::unique_ptr<board::ControlSocket> control;
    StatusLights* status_lights = nullptr;
};

TEST_F(StatusLightsRoadTest, EachPresetAndBrightnessReachTheLights) {
    start();
    ASSERT_TRUE(wait_for([&] { return peer.mcu_ready_channels() & (1u << IntercomChannelIdStatusLights); }));
    EXPECT_EQ(control_request(path, "status_lights"), "ok preset=Off color=00000000 brightness=100");

    struct Case {
        StatusLightsPreset preset;
        Color color; // b, g, r, a
        // The reply prints the colour as red, green, blue, alpha, so the bytes {0x01, 0x02, 0x03,
        // 0x04} read back as 03020104.
        const char* reply;
    };
    const Case cases[] = {
        {StatusLightsPresetOff, {0, 0, 0, 0}, "ok preset=Off color=00000000 brightness=100"},
        {StatusLightsPresetStaticColor,
         {0x00, 0x00, 0xFF, 0xFF},
         "ok preset=StaticColor color=ff0000ff brightness=100"},
        {StatusLightsPresetFade, {0x01, 0x02, 0x03, 0x04}, "ok preset=Fade color=03020104 brightness=100"},
        {StatusLightsPresetRainbowGradient,
         {0x10, 0x20, 0x30, 0x40},
         "ok preset=RainbowGradient color=30201040 brightness=100"},
        {StatusLightsPresetBlink, {0xFF, 0xFF, 0xFF, 0xFF}, "ok preset=Blink color=ffffffff brightness=100"},
        {StatusLightsPresetNotification,
         {0xAA, 0x55, 0x0F, 0xF0},
         "ok preset=Notification color=0f55aaf0 brightness=100"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(status_lights_run_preset(status_lights, c.preset, c.color), StatusLightsStatusOk);
        // The position in the table plus one, which holds because c is a reference into cases. The
        // first preset, Off, changes nothing in the lights yet must still send record number 1.
        const size_t count = size_t(&c - cases) + 1;
        ASSERT_TRUE(wait_for([&] { return wire.copy().size() == count; })) << c.reply;
        auto records = wire.copy();
        // A preset record is six bytes: kind 0, the preset, then the colour in its b, g, r, a
        // order.
        const Record expected = {0, c.preset, c.color.b, c.color.g, c.color.r, c.color.a};
        EXPECT_EQ(records.back(), expected) << c.reply;
        // Waits again because the record is listed before the lights take it, so the reply may lag
        // behind the count.
        EXPECT_TRUE(wait_for([&] { return control_request(path, "status_lights") == c.reply; })) << c.reply;
    }

    // Above 100 is sent as 100; the colour stays.
    EXPECT_EQ(status_lights_set_brightness(status_lights, 250), StatusLightsStatusOk);
    // Six preset records came before, so this brightness record is the seventh.
    ASSERT_TRUE(wait_for([&] { return wire.copy().size() == 7; }));
    // A brightness record is kind 1 and the value, with zeros filling it up to the same six bytes.
    EXPECT_EQ(wire.copy().back(), (Record{1, 100, 0, 0, 0, 0}));
    EXPECT_EQ(status_lights_set_brightness(status_lights, 37), StatusLightsStatusOk);
    ASSERT_TRUE(wait_for([&] { return wire.copy().size() == 8; }));
    EXPECT_EQ(wire.copy().back(), (Record{1, 37, 0, 0, 0, 0}));
    EXPECT_TRUE(wait_for([&] {
        return control_request(path, "status_lights") == "ok preset=Notification color=0f55aaf0 brightness=37";
    }));
    // Still eight: the control requests and the waiting added no records of their own.
    EXPECT_EQ(wire.copy().size(), 8u);
    EXPECT_EQ(coprocessor_status_lights(peer).bad_records, 0u);
}

TEST_F(StatusLightsRoadTest, LinkThatNeverComesUpFailsCleanly) {
    // Must come before start(), while the link has not yet tried to reach the peer.
    peer.set_fault(CoprocessorFault::Absent);
    start();
    // A call made while the link is still starting waits for the outcome,
    // then is refused; later ones are refused at once.
    const uint32_t start_tick = rova_get_tick();
    EXPECT_EQ(status_lights_run_preset(status_lights, StatusLightsPresetBlink, Color{1, 2, 3, 4}),
              StatusLightsStatusError);
    EXPECT_LT(rova_get_tick() - start_tick, 5000u);
    const uint32_t later = rova_get_tick();
    EXPECT_EQ(status_lights_set_brightness(status_lights, 10), StatusLightsStatusError);
    // A tighter limit than the first call's 5000 ticks, since the outcome is known by now.
    EXPECT_LT(rova_get_tick() - later, 1000u);
    // The refused calls must leave nothing on the wire, and so the lights below still report their
    // defaults.
    EXPECT_TRUE(wire.copy().empty());
    EXPECT_EQ(control_request(path, "status_lights"), "ok preset=Off color=00000000 brightness=100");
}

} // namespace
