// The power-on app over the real GUI (recording display services) and
// storage, with the power service played by the test, on a manual clock that
// a pacer moves in real time and a case moves on by a quarter of an hour.
// Each case runs in a process of its own.
#include "../power_on.h"

#include "anim_file/testing/anim_builder.h"
#include "font_registry/font_registry.h"
#include "gui/gui.h"
#include "gui/testing/display_service_stand_ins.h"
#include "gui/testing/gui_labels.h"
#include "input/input.h"
#include "power/testing/power_stand_in.h"
#include "storage/testing/storage_test_support.h"
#include "sysctl/sysctl.h"
#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" bool rova_test_main_manual_clock() {
    return true;
}

namespace {

constexpr uint32_t QuarterHourMs = 15 * 60 * 1000;

class PowerOnWorld {
  public:
    PowerOnWorld() {
        start_manual_clock_pacer();
        power_ = &power_test::power_stand_in();
        storage_ = std::make_unique<storage_test::StorageService>();
        font_registry_startup();
        static int front_placeholder, back_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        input_events_ = rova_pubsub_alloc();
        rova_record_create(RECORD_INPUT_EVENTS, input_events_);
        sysctl_on_system_start();
        start_service_thread("Gui", "gui", gui_srv);
        gui_ = static_cast<Gui*>(rova_record_open(RECORD_GUI));
        app_ = rova_thread_alloc_ex("PowerOn", 4096, power_on_app, nullptr);
        rova_thread_start(app_);
    }

    power_test::PowerStandIn& power() {
        return *power_;
    }
    // A first-boot animation on the card: two frames looped as "loop".
    void put_greeting(const char* path) {
        anim_test::Spec spec;
        spec.frames = {{AnimFileFrameEncodingRaw, 1, anim_test::Bytes(6, 0x40)},
                       {AnimFileFrameEncodingRaw, 1, anim_test::Bytes(6, 0x80)}};
        spec.sections = {{0, 1, 0, 0, "loop"}};
        const anim_test::Bytes file = anim_test::build(spec);
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
        // "/bkp" is read-only while not unlocked
        storage_backup_set_readonly(storage_->storage(), false);
        ASSERT_TRUE(storage_simply_mkpath(storage_->storage(), folder.c_str()));
        ASSERT_TRUE(storage_simply_write_entire_file(storage_->storage(), path, file.data(), file.size()));
        storage_backup_set_readonly(storage_->storage(), true);
    }
    RovaThread* app() const {
        return app_;
    }

    // The labels of both displays on the apps' layer.
    std::string texts() {
        return gui_test::layer_labels(gui_, GuiLayerIdMain);
    }
    // The desktop's stop, once the switch position is known (taken once the
    // app has set its handler, its first step)
    bool stop() {
        return wait_for([&] { return rova_thread_signal(app_, RovaSignalExit, nullptr); }, 5000);
    }
    void press(InputKey key) {
        InputEvent event{};
        event.key = key;
        event.type = InputTypeShort;
        rova_pubsub_publish(input_events_, &event);
    }
    void advance(uint32_t ms) {
        for(uint32_t done = 0; done < ms; done += 1000) {
            vPortHostAdvanceClock(1000);
        }
    }
    bool ended() {
        return rova_thread_get_state(app_) == RovaThreadStateStopped;
    }

  private:
    power_test::PowerStandIn* power_ = nullptr;
    std::unique_ptr<storage_test::StorageService> storage_;
    RovaPubSub* input_events_ = nullptr;
    Gui* gui_ = nullptr;
    RovaThread* app_ = nullptr;
};

TEST(PowerOnApp, SaysStartingWhileWaitingThenGreetsAndPowersOffAfterAQuarterHourOnBattery) {
    LogCapture log;
    PowerOnWorld world;
    // Nothing at once; "Starting..." on both displays after half a second
    EXPECT_EQ(world.texts(), "//");
    ASSERT_TRUE(wait_for([&] { return world.texts() == "Starting...|/Starting...|/"; }, 5000)) << world.texts();
    ASSERT_TRUE(world.stop());
    ASSERT_TRUE(wait_for([&] { return log.text().find("greeting until a button") != std::string::npos; }, 5000));
    // A first boot greets; a quarter of an hour after the start the power goes
    world.advance(QuarterHourMs - 60000);
    rova_delay_ms(200);
    EXPECT_EQ(world.power().power_offs(), 0);
    world.advance(60000);
    EXPECT_TRUE(wait_for([&] { return world.power().power_offs() == 1; }, 5000));
    EXPECT_FALSE(world.ended());
}

// The greeting covers "Starting..." where its animation plays, which then
// goes; a display whose animation is missing keeps it under the load-error
// image.
TEST(PowerOnApp, TheGreetingReplacesStartingOnEachDisplayWhoseAnimationPlays) {
    LogCapture log;
    PowerOnWorld world;
    world.put_greeting("/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim");
    ASSERT_TRUE(wait_for([&] { return world.texts() == "Starting...|/Starting...|/"; }, 5000)) << world.texts();
    ASSERT_TRUE(world.stop());
    ASSERT_TRUE(wait_for([&] { return log.text().find("greeting until a button") != std::string::npos; }, 5000));
    EXPECT_EQ(world.texts(), "/Starting...|/");
    world.press(InputKeyOk);
    EXPECT_TRUE(wait_for([&] { return world.ended(); }, 5000));
}

TEST(PowerOnApp, OnUsbPowerThePowerOffIsRefusedAndTheGreetingWaitsForAKey) {
    power_test::power_stand_in().set_usb_connected(true);
    LogCapture log;
    PowerOnWorld world;
    ASSERT_TRUE(world.stop());
    ASSERT_TRUE(wait_for([&] { return log.text().find("greeting until a button") != std::string::npos; }, 5000));
    world.advance(QuarterHourMs + 1000);
    rova_delay_ms(200);
    EXPECT_EQ(world.power().power_offs(), 0);
    EXPECT_TRUE(wait_for([&] { return log.text().find("Power off refused") != std::string::npos; }, 5000));
    EXPECT_FALSE(world.ended());
    world.press(InputKeyOk);
    EXPECT_TRUE(wait_for([&] { return world.ended(); }, 5000));
}

} // namespace
