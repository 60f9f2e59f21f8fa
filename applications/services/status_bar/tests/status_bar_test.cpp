// The status bar on its thread over the real GUI (recording display
// services, a storage service holding the factory icons), with the power
// service played behind its real API and stand-ins for the audio, Wi-Fi and
// BLE services. The status bar lives once a process; it starts with Wi-Fi
// connected, USB connected, the volume at 0 and a full battery reading 97.
#include "../status_bar_indicators_internal.h"
#include "sysctl/sysctl.h"
#include "../status_bar_internal.h"

#include "gui/testing/display_service_stand_ins.h"
#include "font_registry/font_registry.h"
#include "power/testing/power_stand_in.h"
#include "status_bar_test_support.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

using status_bar_test::hidden;
using status_bar_test::image_of;

// ---- The services the status bar follows ----

std::mutex g_mutex;
// Written by the test and read through audio_get_volume by the status bar's thread, hence the
// mutex.
float g_volume = 0.0f;

// Filled in by SetUpTestSuite before the status bar's thread starts and not reassigned by the
// tests, so these pointers need no lock.
RovaPubSub* g_audio_pubsub = nullptr;
RovaPubSub* g_ble_pubsub = nullptr;
RovaState* g_wifi_state = nullptr;
// Just addresses to put in the records; the functions below ignore their service argument and
// never look behind it.
int g_audio_placeholder, g_wifi_placeholder, g_ble_placeholder;

} // namespace

extern "C" {
// These definitions carry the names of the real service calls, so the status bar links against
// them and runs unchanged.
float audio_get_volume(Audio*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_volume;
}
RovaPubSub* audio_get_pubsub(Audio*) {
    return g_audio_pubsub;
}
RovaState* wifi_get_state(Wifi*) {
    return g_wifi_state;
}
RovaPubSub* ble_get_pubsub(Ble*) {
    return g_ble_pubsub;
}
}

namespace {

// A Wi-Fi change replaces the whole WifiInfo; the fields other than the state are zero.
void set_wifi(WifiState state) {
    WifiInfo info{};
    info.state = state;
    rova_state_set(g_wifi_state, &info);
}

// The message has to be a whole BleState, because on_ble_status casts it to that type before it
// queues the event.
void publish_ble(BleServiceStatus status) {
    BleState state{};
    state.status = status;
    rova_pubsub_publish(g_ble_pubsub, &state);
}

void publish_power(PowerEventType type) {
    power_test::power_stand_in().publish(type);
}

void publish_audio(AudioEventType type) {
    const AudioEvent event{type};
    rova_pubsub_publish(g_audio_pubsub, &event);
}

std::string icon(const char* name) {
    return std::string(STATUS_BAR_IMAGES) + name;
}

// The status bar's thread never returns, so there is one bar per process and no teardown. Tests in
// the same process share it, and the states one test leaves behind are where the next one begins.
class StatusBarTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Setup may run again in the same process, for instance with repeated tests, but the
        // records and threads must be made once.
        static bool started = false;
        if(started) return;
        started = true;

        // The power service's two answers the status bar asks for.
        power_test::PowerStandIn& power = power_test::power_stand_in();
        // A charge of 97 together with the full flag lets the tests tell the raw reading from the
        // 100 shown for a full battery.
        power.update_info([](PowerInfo& info) {
            info.charge = 97;
            info.is_full_charged = true;
            info.is_charging = true;
        });
        power.set_usb_connected(true);

        // Kept for the life of the process, because the threads started below go on using it. The
        // icons are in place before anything tries to load them.
        static storage_test::StorageService* storage = new storage_test::StorageService();
        status_bar_test::copy_factory_icons(storage->storage());
        font_registry_startup();
        static int front_placeholder, back_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        rova_record_create(RECORD_INPUT_EVENTS, rova_pubsub_alloc());
        // The GUI reads its overlay switch at start.
        sysctl_on_system_start();
        start_service_thread("Gui", "gui", gui_srv);
        gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));

        // Each pubsub or state is made before its record is created, so a service that opens the
        // record can ask for it straight away.
        g_audio_pubsub = rova_pubsub_alloc();
        rova_record_create(RECORD_AUDIO, &g_audio_placeholder);
        g_wifi_state = rova_state_alloc(sizeof(WifiInfo));
        // Set before the status bar starts, so that its subscription finds Connected as the
        // current state.
        set_wifi(WifiStateConnected);
        rova_record_create(RECORD_WIFI, &g_wifi_placeholder);
        g_ble_pubsub = rova_pubsub_alloc();
        rova_record_create(RECORD_BLE, &g_ble_placeholder);

        // Last, because at start the status bar opens the services prepared above;
        // status_bar_follow_ble subscribes to g_ble_pubsub right away.
        start_service_thread("StatusBarSrv", "status_bar", status_bar_srv);
        // The record holds the StatusBar itself, which gives the tests direct access to its
        // indicators.
        bar = static_cast<StatusBar*>(rova_record_open(RECORD_STATUS_BAR));
    }

    // Runs `check` under the GUI lock until it holds.
    static bool eventually(const std::function<bool()>& check) {
        // The lock is taken anew for each try. Holding it across the tries would keep the status
        // bar's thread from drawing the change being waited for.
        return wait_for([&] {
            gui_lock(gui);
            const bool ok = check();
            gui_unlock(gui);
            return ok;
        });
    }

    // Runs `body` under the GUI lock once.
    static void locked(const std::function<void()>& body) {
        // A failed ASSERT inside `body` returns from that lambda alone, so the unlock below still
        // runs; the test itself then goes on.
        gui_lock(gui);
        body();
        gui_unlock(gui);
    }

    static void set_power(const std::function<void(PowerInfo&)>& change) {
        power_test::power_stand_in().update_info(change);
    }

    // Being static, these two can be used in the tests' lambdas without a capture.
    static inline Gui* gui = nullptr;
    static inline StatusBar* bar = nullptr;
};

TEST_F(StatusBarTest, StartBuildsTheColumnAtTheRightEdgeOfTheBackSystemLayer) {
    locked([] {
        lv_obj_t* column = &bar->column->base;
        lv_obj_t* root = &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack)->base;
        // LVGL computes positions lazily, so the layout is brought up to date before sizes and
        // coordinates are read.
        lv_obj_update_layout(column);
        EXPECT_EQ(lv_obj_get_parent(column), root);
        EXPECT_EQ(lv_obj_get_index(column), 0);
        EXPECT_EQ(lv_obj_get_width(column), 12);
        // The back display is 160 pixels wide, so a 12-pixel column at its right edge starts at x
        // = 148.
        EXPECT_EQ(lv_obj_get_x(column), 160 - 12);
        EXPECT_EQ(lv_obj_get_style_pad_top(column, LV_PART_MAIN), 2);
        EXPECT_EQ(lv_obj_get_style_pad_bottom(column, LV_PART_MAIN), 1);
        EXPECT_EQ(lv_obj_get_style_pad_left(column, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_pad_right(column, LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_pad_row(column, LV_PART_MAIN), 3);

        // BLE, Wi-Fi, sound, USB and battery, in that order.
        const lv_obj_class_t* order[] = {&ble_status_indicator_lvgl_class, &wifi_status_indicator_lvgl_class,
                                         &audio_status_indicator_lvgl_class, &usb_status_indicator_lvgl_class,
                                         &battery_status_indicator_lvgl_class};
        // ASSERT rather than EXPECT: with a child missing, the loop below would ask for the class
        // of a null object.
        ASSERT_EQ(lv_obj_get_child_count(column), std::size(order));
        for(uint32_t i = 0; i < std::size(order); i++)
            EXPECT_EQ(lv_obj_get_class(lv_obj_get_child(column, int32_t(i))), order[i]) << i;

        // The battery sits at the bottom, out of the column's flow, the
        // frame as large as its image.
        lv_obj_t* battery = &battery_status_indicator_get_base(bar->battery_status_indicator)->base;
        // Out of the flow, the battery keeps its place at the bottom while icons above it hide and
        // show.
        EXPECT_TRUE(lv_obj_has_flag(battery, LV_OBJ_FLAG_IGNORE_LAYOUT));
        // y2 is the last row inside an object, so a bottom padding of 1 puts the battery's last
        // row one above the column's: 78 if the column ended at 79.
        EXPECT_EQ(battery->coords.y2, column->coords.y2 - 1); // above the bottom padding
        EXPECT_EQ(lv_obj_get_width(bar->battery_status_indicator->frame_image), 8);
        EXPECT_EQ(lv_obj_get_height(bar->battery_status_indicator->frame_image), 18);
    });
}

// At start: Wi-Fi shown at once (the state calls back on subscription),
// BLE hidden until its first status, the raw charge until the first
// charge event.
TEST_F(StatusBarTest, StartShowsTheCurrentStates) {
    // The Wi-Fi state reaches the bar through its event queue, so the icon may appear a little
    // after the record does and has to be waited for.
    EXPECT_TRUE(eventually([] { return !hidden(&bar->wifi_status_indicator->base.base); }));
    locked([] {
        EXPECT_EQ(image_of(bar->wifi_status_indicator->wifi_image), icon("wifi_8x8.image"));
        EXPECT_TRUE(hidden(&bar->ble_status_indicator->base.base));
        EXPECT_TRUE(hidden(bar->audio_status_indicator->sound_on_image));
        EXPECT_FALSE(hidden(bar->audio_status_indicator->sound_off_image));
        EXPECT_FALSE(hidden(&bar->usb_status_indicator->base.base));
        BatteryStatusIndicator* battery = bar->battery_status_indicator;
        EXPECT_STREQ(lv_label_get_text(battery->charge_level_label), "97");
        EXPECT_EQ(lv_bar_get_value(battery->charge_level_bar), 97);
        EXPECT_FALSE(hidden(battery->is_charging_state_image));
        EXPECT_FALSE(hidden(battery->charge_level_bar));
        EXPECT_TRUE(hidden(battery->is_error_state_image));
    });

    // A full battery shows 100 from the first charge-amount event on.
    publish_power(PowerEventChargeAmountUpdate);
    EXPECT_TRUE(eventually(
        [] { return std::string(lv_label_get_text(bar->battery_status_indicator->charge_level_label)) == "100"; }));
}

TEST_F(StatusBarTest, WifiStatesPickTheirImages) {
    struct Case {
        WifiState state;
        const char* image;
        bool shown;
    };
    // The order matters: each case differs from the one before in image or visibility, so the wait
    // cannot succeed on the previous picture. The bar starts from Connected, and a new row must
    // keep this up.
    const Case cases[] = {
        {WifiStateReconnecting, "wifi_connecting_8x8.image", true},
        {WifiStateDisconnected, "wifi_disconnected_8x8.image", true},
        {WifiStateConnecting, "wifi_connecting_8x8.image", true},
        {WifiStateConnected, "wifi_8x8.image", true},
        {WifiStateDisconnecting, "wifi_connecting_8x8.image", true},
        {WifiStateUnknown, "wifi_connecting_8x8.image", false}, // hidden, the image kept
    };
    for(const Case& c : cases) {
        set_wifi(c.state);
        EXPECT_TRUE(eventually([&] {
            // Image and flag are read under one lock, so both belong to the same drawn state.
            return image_of(bar->wifi_status_indicator->wifi_image) == icon(c.image) &&
                   hidden(&bar->wifi_status_indicator->base.base) == !c.shown;
        })) << int(c.state);
    }
}

TEST_F(StatusBarTest, BleStatusesPickTheirImages) {
    struct Case {
        BleServiceStatus status;
        const char* image;
        bool shown;
    };
    // The hidden rows expect the image of the row above them: Ready keeps ble_8x8.image from
    // Connected, and Initialization keeps the disconnected image from Error. As with Wi-Fi,
    // neighbouring rows have to differ.
    const Case cases[] = {
        {BleServiceStatusAdvertising, "ble_connecting_8x8.image", true},
        {BleServiceStatusConnected, "ble_8x8.image", true},
        {BleServiceStatusReady, "ble_8x8.image", false}, // BLE switched off
        {BleServiceStatusConnectable, "ble_connecting_8x8.image", true},
        {BleServiceStatusError, "ble_disconnected_8x8.image", true},
        {BleServiceStatusInitialization, "ble_disconnected_8x8.image", false},
    };
    for(const Case& c : cases) {
        publish_ble(c.status);
        EXPECT_TRUE(eventually([&] {
            return image_of(bar->ble_status_indicator->ble_image) == icon(c.image) &&
                   hidden(&bar->ble_status_indicator->base.base) == !c.shown;
        })) << int(c.status);
    }
}

TEST_F(StatusBarTest, PowerAndAudioEventsUpdateTheirIndicators) {
    {
        // The lock ends with this block, before anything is published. A handler that asks for the
        // volume takes the same mutex, which cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_volume = 0.01f;
    }
    power_test::power_stand_in().set_usb_connected(false);
    publish_audio(AudioEventVolumeUpdate);
    publish_power(PowerEventUsbConnectionStateUpdate);
    EXPECT_TRUE(eventually([] {
        return !hidden(bar->audio_status_indicator->sound_on_image) &&
               hidden(bar->audio_status_indicator->sound_off_image) && hidden(&bar->usb_status_indicator->base.base);
    }));

    // All three readings change together, but the bar hears of them one event at a time, which
    // shows which event refreshes which part.
    set_power([](PowerInfo& info) {
        info.is_charging = false;
        info.is_full_charged = false;
        info.charge = 42;
    });
    // Other events change nothing, even with new readings behind them.
    publish_power(PowerEventBatteryLowStart);
    publish_audio(AudioEventPlayEnd);
    publish_power(PowerEventChargingStateUpdate);
    // The vanished charging mark shows that the charging-state event has been handled, which is
    // the moment to look at the number.
    EXPECT_TRUE(eventually([] { return hidden(bar->battery_status_indicator->is_charging_state_image); }));
    locked([] { EXPECT_STREQ(lv_label_get_text(bar->battery_status_indicator->charge_level_label), "97"); });

    publish_power(PowerEventChargeAmountUpdate);
    // With the full flag cleared, the raw 42 appears in both the bar and the label.
    EXPECT_TRUE(eventually([] {
        return lv_bar_get_value(bar->battery_status_indicator->charge_level_bar) == 42 &&
               std::string(lv_label_get_text(bar->battery_status_indicator->charge_level_label)) == "42";
    }));
}

} // namespace
