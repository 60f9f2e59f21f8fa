// The indicators' instances, for the status bar and its tests.
#pragma once

#include "status_bar_indicators.h"

struct BleStatusIndicator {
    Widget base;
    lv_obj_t* ble_image;
    BleStatusIndicatorState state;
};

struct WifiStatusIndicator {
    Widget base;
    lv_obj_t* wifi_image;
    WifiStatusIndicatorState state;
};

struct AudioStatusIndicator {
    Widget base;
    lv_obj_t* sound_on_image;
    lv_obj_t* sound_off_image;
};

struct UsbStatusIndicator {
    Widget base;
    lv_obj_t* usb_image;
};

struct BatteryStatusIndicator {
    Widget base;
    lv_obj_t* charge_level_bar;
    lv_obj_t* charge_level_label;
    lv_obj_t* is_charging_state_image;
    lv_obj_t* is_error_state_image;
    // The frame that holds the bar and the error mark.
    lv_obj_t* frame_image;
};
