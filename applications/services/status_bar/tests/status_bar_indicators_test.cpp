// The indicators on the back display: each one's tree, the images its
// states pick, what it refuses, and the state changes that leave it alone.
#include "../status_bar_indicators.h"
#include "../status_bar_indicators_internal.h"

#include "gui_modules/testing/module_storage_test_support.h"
#include "status_bar_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace module_test;
using status_bar_test::image_of;

// Indicators are created directly on the back display's root, without the status bar and its
// thread, so a setter's effect can be read right after the call.
class StatusBarIndicatorsTest : public ModuleStorageTest {
  protected:
    static void SetUpTestSuite() {
        // The base class comes first because the icons are copied into its storage. The static
        // flag keeps the copy to one per process, even if the suite is set up again.
        ModuleStorageTest::SetUpTestSuite();
        static bool copied = false;
        if(!copied) status_bar_test::copy_factory_icons(storage());
        copied = true;
    }
    Widget* column() {
        return root(*back);
    }
};

TEST_F(StatusBarIndicatorsTest, ClassesCarryTheNamesTheThemesMatch) {
    Widget* parent = column();
    // Braced initialisers run in order, so the five widgets become children of the same parent one
    // after another.
    const std::pair<lv_obj_t*, const char*> cases[] = {
        {&ble_status_indicator_alloc(parent)->base.base, "widget-ble-state-indicator"},
        {&wifi_status_indicator_alloc(parent)->base.base, "widget-wifi-state-indicator"},
        {&audio_status_indicator_alloc(parent)->base.base, "widget-audio-state-indicator"},
        {&usb_status_indicator_alloc(parent)->base.base, "widget-usb-state-indicator"},
        {&battery_status_indicator_alloc(parent)->base.base, "widget-battery-state-indicator"},
    };
    for(const auto& [obj, name] : cases) {
        EXPECT_STREQ(lv_obj_get_class(obj)->name, name);
        // lv_obj_has_class also looks through the base classes, which proves that the indicator is
        // a widget subclass. The width below is the class default as a percentage, not a pixel
        // count.
        EXPECT_TRUE(lv_obj_has_class(obj, &widget_lvgl_class)) << name;
        EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_MAIN), LV_PCT(100)) << name;
    }
    // Death tests run the call in a child process, and the empty pattern accepts whatever it
    // prints.
    EXPECT_DEATH(ble_status_indicator_alloc(nullptr), "");
    EXPECT_DEATH(battery_status_indicator_alloc(nullptr), "");
}

// Takes Wi-Fi from its hidden start to Connecting (2) and back to Unknown (0), where the widget
// hides but the connecting image stays loaded. BLE then goes through 1 and 3 to show that its own
// table is used.
TEST_F(StatusBarIndicatorsTest, ConnectionStatesShowTheirImagesAndUnknownHides) {
    WifiStatusIndicator* wifi = wifi_status_indicator_alloc(column());
    EXPECT_TRUE(hidden(&wifi->base.base));
    EXPECT_EQ(image_of(wifi->wifi_image), "");

    wifi_status_indicator_set_state(wifi, WifiStatusIndicatorStateConnecting);
    EXPECT_FALSE(hidden(&wifi->base.base));
    EXPECT_EQ(image_of(wifi->wifi_image), STATUS_BAR_IMAGES "wifi_connecting_8x8.image");
    wifi_status_indicator_set_state(wifi, WifiStatusIndicatorStateUnknown);
    EXPECT_TRUE(hidden(&wifi->base.base));
    EXPECT_EQ(image_of(wifi->wifi_image), STATUS_BAR_IMAGES "wifi_connecting_8x8.image");

    BleStatusIndicator* ble = ble_status_indicator_alloc(column());
    ble_status_indicator_set_state(ble, BleStatusIndicatorStateDisconnected);
    EXPECT_EQ(image_of(ble->ble_image), STATUS_BAR_IMAGES "ble_disconnected_8x8.image");
    ble_status_indicator_set_state(ble, BleStatusIndicatorStateConnected);
    EXPECT_EQ(image_of(ble->ble_image), STATUS_BAR_IMAGES "ble_8x8.image");
    EXPECT_FALSE(hidden(&ble->base.base));

    // Max is 4, the first value past the four table entries. 7 has no enumerator, but the enum's
    // uint8_t base makes the cast valid.
    EXPECT_DEATH(wifi_status_indicator_set_state(wifi, WifiStatusIndicatorStateMax), "");
    EXPECT_DEATH(ble_status_indicator_set_state(ble, BleStatusIndicatorState(7)), "");
}

// The stored state again does not touch the widget: a hide from outside
// survives it.
TEST_F(StatusBarIndicatorsTest, SameStateTwiceLeavesTheWidgetAlone) {
    WifiStatusIndicator* wifi = wifi_status_indicator_alloc(column());
    wifi_status_indicator_set_state(wifi, WifiStatusIndicatorStateConnected);
    // Two marks a repeated state must not undo: the hidden flag and an image that belongs to BLE.
    // Had the second Connected call gone through, it would have shown the widget and loaded
    // wifi_8x8.image again.
    lv_obj_add_flag(&wifi->base.base, LV_OBJ_FLAG_HIDDEN);
    lv_image_set_src(wifi->wifi_image, STATUS_BAR_IMAGES "ble_8x8.image");
    wifi_status_indicator_set_state(wifi, WifiStatusIndicatorStateConnected);
    EXPECT_TRUE(hidden(&wifi->base.base));
    EXPECT_EQ(image_of(wifi->wifi_image), STATUS_BAR_IMAGES "ble_8x8.image");
}

TEST_F(StatusBarIndicatorsTest, SoundAndUsbFollowTheirValues) {
    AudioStatusIndicator* audio = audio_status_indicator_alloc(column());
    EXPECT_EQ(image_of(audio->sound_on_image), STATUS_BAR_IMAGES "sound_on_8x8.image");
    EXPECT_EQ(image_of(audio->sound_off_image), STATUS_BAR_IMAGES "sound_off_8x8.image");
    // 0.01 shows that the test is "above zero" and not a rounded level. The final 0 covers the way
    // back from on to off.
    const std::pair<float, bool> volumes[] = {{0.0f, false}, {0.01f, true}, {1.0f, true}, {0.0f, false}};
    for(const auto& [volume, on] : volumes) {
        audio_status_indicator_set_volume(audio, volume);
        EXPECT_EQ(hidden(audio->sound_on_image), !on) << volume;
        EXPECT_EQ(hidden(audio->sound_off_image), on) << volume;
    }

    UsbStatusIndicator* usb = usb_status_indicator_alloc(column());
    EXPECT_EQ(image_of(usb->usb_image), STATUS_BAR_IMAGES "usb_8x12.image");
    // A new USB indicator is visible, so false comes first to make both calls change something.
    usb_status_indicator_set_connection_state(usb, false);
    EXPECT_TRUE(hidden(&usb->base.base));
    usb_status_indicator_set_connection_state(usb, true);
    EXPECT_FALSE(hidden(&usb->base.base));
}

TEST_F(StatusBarIndicatorsTest, BatteryShowsChargeChargingAndError) {
    BatteryStatusIndicator* battery = battery_status_indicator_alloc(column());
    EXPECT_EQ(image_of(battery->frame_image), STATUS_BAR_IMAGES "battery_8x18.image");
    // The nesting matters to the error state: the bar takes the charging mark with it when hidden,
    // while the error mark has to survive on the frame.
    EXPECT_EQ(lv_obj_get_parent(battery->charge_level_bar), battery->frame_image);
    EXPECT_EQ(lv_obj_get_parent(battery->is_charging_state_image), battery->charge_level_bar);
    EXPECT_EQ(lv_obj_get_parent(battery->is_error_state_image), battery->frame_image);
    // These paddings shape the fill area inside the frame image and have to change together with
    // that image.
    EXPECT_EQ(lv_obj_get_style_pad_top(battery->charge_level_bar, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_pad_bottom(battery->charge_level_bar, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_left(battery->charge_level_bar, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_right(battery->charge_level_bar, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_bg_opa(battery->charge_level_bar, LV_PART_INDICATOR), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_margin_top(battery->charge_level_label, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_text_font(battery->charge_level_label, LV_PART_MAIN),
              lv_theme_get_font_small(&battery->base.base));

    // Both ends of the range and a single digit, which the label must print as "7" without
    // padding.
    const uint8_t charges[] = {0, 7, 100};
    for(uint8_t charge : charges) {
        battery_status_indicator_set_charge_amount(battery, charge);
        EXPECT_EQ(lv_bar_get_value(battery->charge_level_bar), charge);
        EXPECT_EQ(std::string(lv_label_get_text(battery->charge_level_label)), std::to_string(charge));
    }
    // 101 is the first refused value. The call dies in the child process, so this battery keeps
    // its 100.
    EXPECT_DEATH(battery_status_indicator_set_charge_amount(battery, 101), "");

    battery_status_indicator_set_charging_state(battery, true);
    EXPECT_FALSE(hidden(battery->is_charging_state_image));
    battery_status_indicator_set_charging_state(battery, false);
    EXPECT_TRUE(hidden(battery->is_charging_state_image));

    // The bar and the error mark have to swap in both directions, so that one of them is visible
    // at a time.
    battery_status_indicator_set_error_state(battery, true);
    EXPECT_TRUE(hidden(battery->charge_level_bar));
    EXPECT_FALSE(hidden(battery->is_error_state_image));
    battery_status_indicator_set_error_state(battery, false);
    EXPECT_FALSE(hidden(battery->charge_level_bar));
    EXPECT_TRUE(hidden(battery->is_error_state_image));
}

} // namespace
