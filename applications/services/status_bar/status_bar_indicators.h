/* The status bar's indicators: the Bluetooth LE, Wi-Fi, sound, USB and
 * battery icons of the back display's right-hand column. Each is a widget
 * (a subclass of the widget base) as wide as its column and as high as its
 * content.
 *
 * Every call is made with the GUI lock held. A NULL parent or indicator
 * stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

typedef enum : uint8_t {
    BleStatusIndicatorStateUnknown = 0,
    BleStatusIndicatorStateDisconnected = 1,
    BleStatusIndicatorStateConnectable = 2,
    BleStatusIndicatorStateConnected = 3,
    BleStatusIndicatorStateMax = 4,
} BleStatusIndicatorState;

typedef enum : uint8_t {
    WifiStatusIndicatorStateUnknown = 0,
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
    WifiStatusIndicatorStateMax = 4,
} WifiStatusIndicatorState;

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

extern const lv_obj_class_t ble_status_indicator_lvgl_class;
extern const lv_obj_class_t wifi_status_indicator_lvgl_class;
extern const lv_obj_class_t audio_status_indicator_lvgl_class;
extern const lv_obj_class_t usb_status_indicator_lvgl_class;
extern const lv_obj_class_t battery_status_indicator_lvgl_class;

/* BLE and Wi-Fi start hidden in state Unknown. A state of Max or more stops
 * the system; the stored state again changes nothing; Unknown hides the
 * icon and keeps its image. */
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state);

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state);

/* Sound on above volume 0, sound off at 0. */
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

/* Hidden while USB is not connected. */
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected);

/* The battery frame filled to the charge, the charge as a number below it,
 * the charging mark inside it, or the error mark in place of the fill. */
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);
/* Percent; above 100 stops the system. */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge);
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging);
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);

#ifdef __cplusplus
}
#endif
