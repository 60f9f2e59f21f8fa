// The supervisor on its thread over the real GUI (recording display
// services), the real intercom link to the simulated co-processor, the real
// log storage, storage and Matter services, with the power service and the
// low-power locks played by the test. The kernel runs on a manual clock that
// a pacer moves in real time, so that a case can also jump over the first
// 30 s of uptime. Each case runs in a process of its own.
#include "../supervisor_internal.h"

#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "gui/testing/display_service_stand_ins.h"
#include "gui/testing/gui_labels.h"
#include "font_registry/font_registry.h"
#include "log_storage/log_storage.h"
#include "low_power/testing/low_power_stand_in.h"
#include "matter/matter.h"
#include "power/testing/power_stand_in.h"
#include "rova_hal/rova_hal_nvm.h"
#include "storage/testing/storage_test_support.h"
#include "sysctl/sysctl.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

extern "C" bool rova_test_main_manual_clock() {
    return true;
}

namespace {

// Adds uptime in steps shorter than the link's transmit watchdog, each given
// time to settle. The link's supervision is held meanwhile: a frame takes
// real time on the simulated wire, and on a loaded machine a few steps can
// pass while one is in flight, which the watchdog would take for a stuck
// co-processor.
void advance_uptime(Intercom* intercom, uint32_t ms) {
    constexpr uint32_t Step = 250;
    intercom_hold_supervision(intercom, true);
    for(uint32_t done = 0; done < ms; done += Step) {
        vPortHostAdvanceClock(Step);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    intercom_hold_supervision(intercom, false);
}

struct WorldOptions {
    storage_test::ServiceOptions storage;
    bool battery_ready = true;
};

class SupervisorWorld {
  public:
    explicit SupervisorWorld(WorldOptions options = {}) {
        start_manual_clock_pacer();
        serial_board_once();
        Coprocessor& peer = Coprocessor::install();
        std::string error;
        control_ = board::ControlSocket::open("unix:/tmp/ovrelta-supervisor-" + std::to_string(getpid()), error);
        EXPECT_TRUE(control_) << error;
        if(control_) coprocessor_commands_add(*control_, peer);
        power_ = &power_test::power_stand_in();
        power_->set_battery_ready(options.battery_ready);
        storage_ = std::make_unique<storage_test::StorageService>(options.storage);
        start_service_thread("LogStorageSrv", "log_storage", log_storage_srv);
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        intercom_ = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
        start_service_thread("Supervisor", "supervisor", supervisor_start);
        font_registry_startup();
        static int front_placeholder, back_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        input_events_ = rova_pubsub_alloc();
        rova_record_create(RECORD_INPUT_EVENTS, input_events_);
        // The GUI reads its overlay switch at start.
        sysctl_on_system_start();
        start_service_thread("Gui", "gui", gui_srv);
        gui_ = static_cast<Gui*>(rova_record_open(RECORD_GUI));
        start_service_thread("MatterSrv", "matter", matter_srv);
        matter_ = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
        rova_record_create(RECORD_LOW_POWER, &low_power_);
        supervisor_ = supervisor_wait_started(10000);
        EXPECT_TRUE(supervisor_);
    }

    Supervisor* supervisor() const {
        return supervisor_;
    }
    Matter* matter() const {
        return matter_;
    }
    power_test::PowerStandIn& power() {
        return *power_;
    }
    storage_test::StorageService& storage() {
        return *storage_;
    }
    LowPower& low_power() {
        return low_power_;
    }
    void advance_uptime(uint32_t ms) {
        ::advance_uptime(intercom_, ms);
    }
    std::string control(const std::string& line) {
        return control_ ? control_->handle_line(line) : "<none>";
    }

    SupervisorWarningType shown() {
        return supervisor_displayed_warning(supervisor_);
    }
    bool wait_shown(SupervisorWarningType type, uint32_t limit_ms = 10000) {
        return wait_for([&] { return shown() == type; }, limit_ms);
    }
    bool wait_link() {
        return wait_for([&] {
            uint8_t status = 0;
            rova_state_get(intercom_get_state(intercom_), &status);
            return status == IntercomStatusOk;
        });
    }
    // Both views' texts, under the GUI lock: "primary|auxiliary" of each.
    std::string texts();
    void press(InputKey key) {
        InputEvent event{};
        event.key = key;
        event.type = InputTypePress;
        rova_pubsub_publish(input_events_, &event);
        event.type = InputTypeRelease;
        rova_pubsub_publish(input_events_, &event);
    }
    void publish_power(PowerEventType type) {
        power_->publish(type);
    }
    // A corrupt frame from the co-processor: the link's framing error.
    void corrupt_link() {
        ASSERT_EQ(control("fault CorruptCrc"), "ok");
        ASSERT_TRUE(Coprocessor::install().send(IntercomChannelIdDebug, std::vector<uint8_t>{1}));
    }

  private:
    std::unique_ptr<board::ControlSocket> control_;
    power_test::PowerStandIn* power_ = nullptr;
    std::unique_ptr<storage_test::StorageService> storage_;
    Intercom* intercom_ = nullptr;
    Gui* gui_ = nullptr;
    Matter* matter_ = nullptr;
    RovaPubSub* input_events_ = nullptr;
    LowPower low_power_;
    Supervisor* supervisor_ = nullptr;
};

std::string SupervisorWorld::texts() {
    return gui_test::layer_labels(gui_, GuiLayerIdSystem);
}

struct LinkErrorRow {
    const char* name;
    uint32_t jump_ms; // uptime added before the fault
    bool reboots;
};

void PrintTo(const LinkErrorRow& row, std::ostream* out) {
    *out << row.name;
}

class SupervisorLinkErrorTest : public testing::TestWithParam<LinkErrorRow> {};

TEST_P(SupervisorLinkErrorTest, DumpsTheLogAndRebootsOnlyAfterThirtySeconds) {
    const LinkErrorRow& row = GetParam();
    SupervisorWorld world;
    LogCapture log;
    ASSERT_TRUE(world.wait_link());
    EXPECT_EQ(world.shown(), SupervisorWarningTypeNone);
    world.advance_uptime(row.jump_ms);
    const size_t before_fault = log.text().size();
    world.corrupt_link();
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeIntercomError));
    EXPECT_NE(log.text().find("Intercom error received: 0x3"), std::string::npos);
    EXPECT_TRUE(world.storage().card().exists("ext/intercom_failure_log.txt"));
    // The log reaches the ring through a small stream that drops what does
    // not fit (the intercom's frame dump alone is larger): the line is in
    // the dump unless the dump's drain reported such a loss.
    if(log.text().find("Local log overrun occurred", before_fault) == std::string::npos) {
        EXPECT_NE(world.storage().card().read("ext/intercom_failure_log.txt").find("Intercom error received: 0x3"),
                  std::string::npos);
    }
    if(row.reboots) {
        EXPECT_TRUE(wait_for([&] { return world.power().reboots() == 1; }));
        EXPECT_NE(log.text().find("Rebooting..."), std::string::npos);
    } else {
        rova_delay_ms(300);
        EXPECT_EQ(world.power().reboots(), 0);
        EXPECT_TRUE(wait_for([&] {
            return world.texts().find("System error|To restart device, hold\nBACK + START buttons|") !=
                   std::string::npos;
        })) << world.texts();
        // Input is swallowed while the error shows.
        EXPECT_EQ(world.low_power().locks.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Uptime, SupervisorLinkErrorTest,
                         testing::Values(LinkErrorRow{"TenSeconds", 10000, false},
                                         LinkErrorRow{"SixtySeconds", 60000, true}),
                         [](const testing::TestParamInfo<LinkErrorRow>& info) { return std::string(info.param.name); });

TEST(SupervisorServiceTest, BatteryCriticalCountsDownAndPowersOff) {
    SupervisorWorld world;
    LogCapture log;
    world.power().set_usb_connected(true);
    world.publish_power(PowerEventBatteryCriticalStart);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeBatteryCritical));
    EXPECT_TRUE(wait_for([&] { return world.texts().find("Power off in 00:29|") != std::string::npos; }));
    EXPECT_EQ(world.low_power().locks.load(), 1);

    // A missing battery shows over it and the countdown pauses.
    world.publish_power(PowerEventBatteryNotPresent);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeBatteryNotReady));
    world.advance_uptime(40000);
    rova_delay_ms(100);
    EXPECT_EQ(world.power().power_offs(), 0);
    EXPECT_EQ(log.text().find("Battery critical timeout reached"), std::string::npos);
    world.publish_power(PowerEventBatteryPresent);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeBatteryCritical));

    // With the cable in, power-off is refused and the warning stays.
    for(int i = 0; i < 35 && log.text().find("Power off failed") == std::string::npos; i++) {
        vPortHostAdvanceClock(1000);
        rova_delay_ms(20);
    }
    EXPECT_NE(log.text().find("Battery critical timeout reached"), std::string::npos);
    EXPECT_NE(log.text().find("Power off failed"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return world.texts().find("Power off in 00:00|") != std::string::npos; }));
    EXPECT_EQ(world.shown(), SupervisorWarningTypeBatteryCritical);

    // A new start restarts the countdown, which now powers off.
    world.power().set_usb_connected(false);
    world.publish_power(PowerEventBatteryCriticalStop);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeNone));
    EXPECT_EQ(world.low_power().locks.load(), 0);
    world.publish_power(PowerEventBatteryCriticalStart);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeBatteryCritical));
    for(int i = 0; i < 35 && world.power().power_offs() == 0; i++) {
        vPortHostAdvanceClock(1000);
        rova_delay_ms(20);
    }
    EXPECT_EQ(world.power().power_offs(), 1);
}

TEST(SupervisorServiceTest, MissingExternalPartitionFormatsOnOk) {
    WorldOptions options;
    options.storage.external_sectors = 0;
    SupervisorWorld world(options);
    LogCapture log;
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeStorageNoExternal));
    // Back and the encoder are swallowed; OK formats "/ext" and resets.
    world.press(InputKeyBack);
    world.press(InputKeyUp);
    rova_delay_ms(100);
    EXPECT_EQ(world.power().reboots(), 0);
    world.press(InputKeyOk);
    EXPECT_TRUE(wait_for([&] { return world.power().reboots() == 1; }));
    EXPECT_NE(log.text().find("Formatting /ext partition..."), std::string::npos);
}

TEST(SupervisorServiceTest, MatterResetShowsRestarting) {
    LogCapture log;
    SupervisorWorld world;
    ASSERT_TRUE(world.wait_link());
    // The Matter service opens its channel when it handles the link coming
    // up (the backend set-up that follows fails here: no certification
    // data); a reset queued before that would have nowhere to go.
    ASSERT_TRUE(wait_for([&] { return log.text().find("[Matter] \033[0mBackend ") != std::string::npos; }));
    ASSERT_TRUE(wait_for([&] { return world.control("matter status").find("backend") != std::string::npos; }));
    ASSERT_EQ(matter_factory_reset(world.matter(), MatterRebootAutomatically), MatterStatusOk);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeRebooting));
    EXPECT_TRUE(wait_for([&] { return world.texts() == "Restarting device|/Restarting device|/"; })) << world.texts();
    EXPECT_TRUE(wait_for([&] { return world.power().reboots() == 1; }));
}

TEST(SupervisorServiceTest, MissingBatteryAtStartShowsTheIssue) {
    WorldOptions options;
    options.battery_ready = false;
    SupervisorWorld world(options);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeBatteryNotReady));
    EXPECT_TRUE(wait_for([&] {
        return world.texts() == "Battery issue,\ncontact support|/Battery issue|Please contact support|/";
    })) << world.texts();
    // A present battery with nothing else active releases the one lock.
    world.publish_power(PowerEventBatteryPresent);
    ASSERT_TRUE(world.wait_shown(SupervisorWarningTypeNone));
    EXPECT_EQ(world.low_power().locks.load(), 0);
    world.publish_power(PowerEventBatteryPresent);
    rova_delay_ms(50);
    EXPECT_EQ(world.low_power().locks.load(), 0);
}

} // namespace
