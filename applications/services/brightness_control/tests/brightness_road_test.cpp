// The whole road of a light change: the control socket's "lux" sets the
// sensor model, the light sensor service reads it over I2C, brightness
// control maps its level through each curve, and the outputs show it: the
// LED chain's levels, the OLED controller's contrast and the status lights'
// brightness as the simulated co-processor reports it. The services and the
// link start once a process, so each case runs in one of its own.
#include "../brightness_curve.h"

#include "back_display/back_display.h"
#include "light_sensor/light_sensor.h"
#include "status_lights/status_lights.h"

#include "control_socket/control_socket.h"
#include "chips/chips_commands.h"
#include "cli/testing/command_output.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_status_lights.h"
#include "front_display/testing/front_display_test_support.h"
#include "chips/host_chips.h"
#include "intercom/intercom.h"
#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_spi.h"
#include "storage/testing/storage_test_support.h"
#include "board/testing/serial_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

// Runs the real services in threads against simulated chips and checks what arrives at the
// outputs. The fixture prepares buses, the co-processor's handler, the control socket and storage;
// each case then calls start(), after writing a settings file if it needs one. Changes are
// asynchronous, so the cases poll for the expected outputs or state instead of reading them once.
// The \"display\" command is declared here by hand and called directly, with its printed text
// compared.
extern "C" void cli_command_display(PipeSide* pipe, RovaString* args, void* context);

namespace {

using front_display_test::filled;
using front_display_test::full_white_level;
using front_display_test::panel_at;

// Expected values in the order front, back, lights, so {28, 14, 48} is what a brightness of 50
// gives.
struct Outputs {
    uint8_t front;
    uint8_t back;
    uint8_t lights;
};

// Uses the service's own curves, so it tests that a level arrives and not that the curves are
// right; the literal triples in the cases do not depend on it.
Outputs expected_for(InternalBrightness b) {
    return {brightness_curve_apply(brightness_curve_of(BrightnessControlModuleFrontDisplay), b),
            brightness_curve_apply(brightness_curve_of(BrightnessControlModuleBackDisplay), b),
            brightness_curve_apply(brightness_curve_of(BrightnessControlModuleStatusLights), b)};
}

class BrightnessRoad : public testing::Test {
  protected:
    void SetUp() override {
        serial_board_once();
        rova_hal_spi_config_init_early();
        rova_hal_i2c_init_early();
        // The handler is in place before start() launches the intercom, so the first status lights
        // message already finds a receiver.
        peer_.set_handler(IntercomChannelIdStatusLights, coprocessor_status_lights_receive, nullptr);
        std::string error;
        control_ = board::ControlSocket::open("unix:" + path_, error);
        ASSERT_TRUE(control_) << error;
        coprocessor_status_lights_commands_add(*control_, peer_);
        chips_commands_add(*control_);
        // Sets a dark room before the sensor service runs, which gives the first case its known
        // start at level 0.
        ASSERT_EQ(control_->handle_line("lux 1"), "ok");

        // The display's one question to the power service, and its record.
        power_test::power_stand_in();
        storage_ = std::make_unique<storage_test::StorageService>();
    }

    // The settings file as an earlier run left it.
    void write_config(const std::string& json) {
        ASSERT_TRUE(storage_simply_mkpath(storage_->storage(), "/ext/apps_data/brightness_control"));
        ASSERT_TRUE(
            storage_test::write_file(storage_->storage(), "/ext/apps_data/brightness_control/config.json", json));
    }

    // The settings file must be written before this call for the service to start from it.
    // Brightness control is started last, after the services whose sensor it reads and whose
    // outputs it drives.
    void start() {
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        rova_thread_start(rova_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr));
        rova_thread_start(rova_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        rova_thread_start(rova_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr));
        rova_thread_start(rova_thread_alloc_ex("LightSensorSrv", 4096, light_sensor_srv, nullptr));
        front_ = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
        start_service_thread("BrightnessControl", "brightness_control", brightness_control_srv);
        control_service_ = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    }

    std::string lights() {
        return control_->handle_line("status_lights");
    }

    // Every output at its value, within the wait's bound.
    bool outputs_at(const Outputs& want) {
        // Panel levels are judged on a fully white frame, so they depend on the brightness alone.
        // The frame is drawn again at each poll, and all three outputs must match in the same
        // poll.
        const auto front_frame = filled(255);
        const std::string lights_text = "brightness=" + std::to_string(want.lights);
        return wait_for(
            [&] {
                front_display_draw(front_, front_frame.data());
                return panel_at(full_white_level(want.front)) && host_chips_ssd1320().contrast() == want.back &&
                       lights().find(lights_text) != std::string::npos;
            },
            15000);
    }

    BrightnessControlState state() {
        BrightnessControlState value;
        rova_state_get(brightness_control_get_state(control_service_), &value);
        return value;
    }

    Coprocessor& peer_ = Coprocessor::install();
    // The process id keeps cases that run at once in separate processes from sharing a socket.
    const std::string path_ = "/tmp/ovrelta-brightness-control-" + std::to_string(getpid());
    std::unique_ptr<board::ControlSocket> control_;
    std::unique_ptr<storage_test::StorageService> storage_;
    // Null until start() has opened the records, so outputs_at() and state() may be called only
    // after it.
    FrontDisplaySrv* front_ = nullptr;
    BrightnessControl* control_service_ = nullptr;
};

TEST_F(BrightnessRoad, OutputsFollowTheLightLevelSetThroughTheControlSocket) {
    start();
    // Dark: level 0, each curve's minimum.
    ASSERT_TRUE(outputs_at(expected_for({0.0f}))) << lights();
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeAuto);

    // 400 lux: level 9 once the five-reading window has filled.
    ASSERT_EQ(control_->handle_line("lux 400"), "ok");
    // Level 9 of 15 is 0.6, which the curves turn into 37, 20 and 56, and which the state reports
    // as 60.
    ASSERT_TRUE(outputs_at(expected_for(brightness_level_to_internal(9)))) << lights();
    // The state follows the outputs.
    EXPECT_TRUE(wait_for([&] { return state().effective_brightness == 60; })) << int(state().effective_brightness);

    // Manual mode ignores the light; the setting is stored.
    brightness_control_set_manual_brightness(control_service_, 50);
    ASSERT_TRUE(outputs_at({28, 14, 48})) << lights();
    // Has no effect while the mode is manual, but it is the light that later takes the outputs to
    // {100, 71, 90} when automatic mode returns.
    ASSERT_EQ(control_->handle_line("lux 10000"), "ok");
    // The state changes after the save.
    EXPECT_TRUE(wait_for([&] { return state().mode == BrightnessControlBrightnessModeManual; }));
    EXPECT_EQ(state().brightness_setting, 50);
    EXPECT_NE(storage_->card().read("ext/apps_data/brightness_control/config.json").find("\"manual\""),
              std::string::npos);

    // An override pins the back display across mode changes; the state
    // ignores it.
    brightness_control_set_brightness_override(control_service_, BrightnessControlModuleBackDisplay, 100);
    ASSERT_TRUE(outputs_at({28, 71, 48})) << lights();
    brightness_control_set_auto_brightness(control_service_);
    ASSERT_TRUE(outputs_at({100, 71, 90})) << lights();
    // The state is written after the outputs have moved.
    EXPECT_TRUE(wait_for([&] { return state().effective_brightness == 100; })) << int(state().effective_brightness);
    brightness_control_reset_brightness_override(control_service_, BrightnessControlModuleBackDisplay);
    ASSERT_TRUE(outputs_at({100, 71, 90})) << lights();
    // Full light puts the back display at 71 with or without the pin, so the step before cannot
    // tell them apart. Setting 0 can: a back display still pinned would stay at 71 instead of
    // dropping to 1.
    brightness_control_set_manual_brightness(control_service_, 0);
    ASSERT_TRUE(outputs_at({1, 1, 5})) << lights();
}

TEST_F(BrightnessRoad, DisplayCommandSetsTheBrightnessAndTheBackGreyLevels) {
    start();
    struct Case {
        const char* line;
        const char* printed;
        uint8_t setting; // the manual value afterwards
    };
    // The rows run in order and share one service: the last one fails to parse, so it must leave
    // the 32 set by the row before it.
    const Case cases[] = {
        {"brightness 300", "", 44}, // its low 8 bits
        {"brightness -5", "", 100}, // 251, clamped
        {"brightness 0x20", "", 32},
        {"brightness 12abc", "Error! Unable to parse '12abc' as brightness value ", 32},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(cli_command_output(cli_command_display, c.line), c.printed) << c.line;
        // The command returns once its request is queued, so the state may lag behind the printed
        // text and has to be waited for.
        EXPECT_TRUE(wait_for([&] { return state().brightness_setting == c.setting; })) << c.line;
        EXPECT_EQ(state().mode, BrightnessControlBrightnessModeManual);
    }
    EXPECT_EQ(cli_command_output(cli_command_display, "brightness auto"), "");
    EXPECT_TRUE(wait_for([&] { return state().mode == BrightnessControlBrightnessModeAuto; }));

    std::string table = "New gamma table: ";
    for(int i = 0; i < 15; i++) {
        // An entry such as \"0x10, \" is six characters and a terminator, which fits in eight.
        char entry[8];
        snprintf(entry, sizeof(entry), "0x%02X, ", unsigned(std::ceil(63 * std::pow((i + 1) / 15.0, 2.2))));
        table += entry;
    }
    table += "\r\n";
    const std::string usage = "Incorect arguments\r\nUsage: display <action> <action_args>\r\n\nActions:\r\n"
                              "\tshow <front|back> <path_file> - show image from path_file\r\n"
                              "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";
    // The rows fail at successive points of the parsing: 64 is one past the limit, then each
    // argument is missing or zero in turn, and an unknown display or action ends in the usage
    // text.
    const std::pair<const char*, std::string> lines[] = {
        {"gamma back 63 220", table},
        {"gamma back 64 220", "Error: maximum value is out of range"},
        {"gamma back", "Error: missing maximum value"},
        {"gamma back 10", "Error: missing gamma value"},
        {"gamma back 10 0", "Error: gamma value is out of range"},
        {"gamma front 10 220", "Front display gamma setting is not implemented"},
        {"gamma side 10 220", usage},
        {"show front /ext/none.png", "Error! File not found '/ext/none.png'"},
        {"blink", usage},
    };
    for(const auto& [line, printed] : lines) {
        EXPECT_EQ(cli_command_output(cli_command_display, line), printed) << line;
    }
}

TEST_F(BrightnessRoad, OutOfRangeStoredBrightnessFallsBackAndKeepsTheMode) {
    // Written before start(), with a brightness above 100 but a valid mode, to show that one bad
    // value does not discard the other.
    write_config("{\"version\":1,\"values\":{\"mode\":\"manual\",\"brightness\":150}}");
    start();
    ASSERT_TRUE(outputs_at({28, 14, 48})) << lights();
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeManual);
    EXPECT_EQ(state().brightness_setting, 50);
    const std::string stored = storage_->card().read("ext/apps_data/brightness_control/config.json");
    // The tab after the colon is absent from the text written above, so a match shows that the
    // service has rewritten the file with 50 in place of 150.
    EXPECT_NE(stored.find("\"brightness\":\t50"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"manual\""), std::string::npos) << stored;
}

} // namespace
