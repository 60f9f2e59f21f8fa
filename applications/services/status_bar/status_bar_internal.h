// The status bar's object and events, for its BLE follower and its tests.
#pragma once

#include "status_bar.h"
#include "status_bar_indicators.h"

#include "audio/audio.h"
#include "ble/ble.h"
#include "gui/gui.h"
#include "power_api/power_api.h"
#include "rova/rova.h"
#include "wifi/wifi.h"

typedef enum : uint8_t {
    StatusBarEventTypeWifi = 0,
    StatusBarEventTypeBle = 1,
} StatusBarEventType;

struct StatusBarEvent {
    StatusBarEventType type;
    union {
        struct {
            WifiState state;
        } wifi;
        struct {
            BleState state;
        } ble;
    };
};

// The loop's custom event bits.
enum StatusBarUpdateEvent : uint32_t {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
    StatusBarUpdateEventAnyPower = 3,
};

constexpr uint32_t STATUS_BAR_EVENT_QUEUE_SIZE = 16;

struct StatusBar {
    RovaEventLoop* event_loop;
    RovaMessageQueue* event_queue; // StatusBarEvent
    Gui* gui;
    Power* power;
    Audio* audio;
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
    // The column that holds them.
    Widget* column;
};

// Builds the status bar and publishes the record; the caller runs its loop.
StatusBar* status_bar_alloc(void);

// Queues a Wi-Fi or BLE change for the status bar thread; waits for room
// without limit. Any thread.
void status_bar_post(StatusBar* status_bar, const StatusBarEvent& event);

// Subscribes to the BLE service's status; builds without that service leave
// the BLE icon hidden. Status bar thread, at start.
void status_bar_follow_ble(StatusBar* status_bar);
