// The status bar service. The power and audio services only set bits of the
// loop's custom event (their callbacks run on their own threads and must not
// wait); Wi-Fi and BLE changes carry their state and go through the queue.
// The status bar thread fetches what a bit asks for before it takes the GUI
// lock, so the lock is never held while another service is waited on.
#include "status_bar.h"
#include "status_bar_internal.h"

#include "gui_modules/flex_layout.h"

namespace {

constexpr int32_t ColumnWidth = 12;
constexpr int32_t ColumnSpacing = 3;
// Shown in place of the measured charge when the power service reports a full battery.
constexpr uint8_t ChargeFull = 100;

// The three states in transit share one icon state. A value not listed falls to Unknown, so a new
// WifiState needs a case here to be shown.
WifiStatusIndicatorState wifi_indicator_state(WifiState state) {
    switch(state) {
    case WifiStateDisconnected:
        return WifiStatusIndicatorStateDisconnected;
    case WifiStateConnected:
        return WifiStatusIndicatorStateConnected;
    case WifiStateConnecting:
    case WifiStateDisconnecting:
    case WifiStateReconnecting:
        return WifiStatusIndicatorStateConnecting;
    default:
        return WifiStatusIndicatorStateUnknown;
    }
}

// Ready is BLE switched off: no icon then.
BleStatusIndicatorState ble_indicator_state(BleServiceStatus status) {
    switch(status) {
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable:
        return BleStatusIndicatorStateConnectable;
    case BleServiceStatusConnected:
        return BleStatusIndicatorStateConnected;
    case BleServiceStatusError:
        return BleStatusIndicatorStateDisconnected;
    default:
        return BleStatusIndicatorStateUnknown;
    }
}

// Gives the loop bit for a power event, or 0 for a type the bar doesn't show, in which case the
// caller posts nothing.
uint32_t power_event_bits(uint8_t type) {
    switch(type) {
    case PowerEventChargingStateUpdate:
        return StatusBarUpdateEventPowerChargingState;
    case PowerEventChargeAmountUpdate:
        return StatusBarUpdateEventPowerChargeAmount;
    case PowerEventUsbConnectionStateUpdate:
        return StatusBarUpdateEventUsbConnectionState;
    default:
        return 0;
    }
}

// ---- Other services' threads: post only ----

void on_power_event(const void* message, void* context) {
    // Just the type is read from the message. The values are fetched later on the status bar
    // thread, so several events that arrive before it runs merge into one bit and the newest value
    // is shown.
    const uint32_t bits = power_event_bits(static_cast<const PowerEvent*>(message)->type);
    if(bits) rova_event_loop_set_custom_event(static_cast<StatusBar*>(context)->event_loop, bits);
}

void on_audio_event(const void* message, void* context) {
    if(static_cast<const AudioEvent*>(message)->type != AudioEventVolumeUpdate) return;
    rova_event_loop_set_custom_event(static_cast<StatusBar*>(context)->event_loop, StatusBarUpdateEventAudioVolume);
}

// Takes the one field the bar needs, so the queued event holds no pointer into the WifiInfo. The
// post waits while the queue is full, and that wait falls on the thread that calls this.
void on_wifi_state(const void* value, void* context) {
    StatusBarEvent event{};
    event.type = StatusBarEventTypeWifi;
    event.wifi.state = static_cast<const WifiInfo*>(value)->state;
    status_bar_post(static_cast<StatusBar*>(context), event);
}

// ---- Status bar thread ----

void apply_event(StatusBar* status_bar, const StatusBarEvent& event) {
    // Touches widgets, so the caller must hold the GUI lock.
    switch(event.type) {
    case StatusBarEventTypeWifi:
        wifi_status_indicator_set_state(status_bar->wifi_status_indicator, wifi_indicator_state(event.wifi.state));
        break;
    case StatusBarEventTypeBle:
        ble_status_indicator_set_state(status_bar->ble_status_indicator, ble_indicator_state(event.ble.state.status));
        break;
    }
}

void on_event_queue(RovaEventLoopObject, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    StatusBarEvent event;
    gui_lock(status_bar->gui);
    // Empties the queue under a single lock. The timeout of 0 ends the loop as soon as nothing is
    // left, so the GUI lock isn't held waiting for another event. Events apply in order, so the
    // last state of a burst stays on screen.
    while(rova_message_queue_get(status_bar->event_queue, &event, 0) == RovaStatusOk)
        apply_event(status_bar, event);
    gui_unlock(status_bar->gui);
}

void on_update_events(uint32_t events, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    PowerInfo info{};
    float volume = 0.0f;
    bool usb_connected = false;
    // AnyPower has to cover both the charging and the charge bit, because their setters below read
    // info, which stays zeroed if it isn't fetched.
    if(events & StatusBarUpdateEventAnyPower) power_get_info(status_bar->power, &info);
    if(events & StatusBarUpdateEventAudioVolume) volume = audio_get_volume(status_bar->audio);
    if(events & StatusBarUpdateEventUsbConnectionState) usb_connected = power_is_usb_connected(status_bar->power);

    gui_lock(status_bar->gui);
    // Each setter runs just for its own bit, so a default that was not fetched can't reach a
    // widget. With the volume bit alone, info stays zero and the battery keeps what it showed.
    if(events & StatusBarUpdateEventPowerChargingState)
        battery_status_indicator_set_charging_state(status_bar->battery_status_indicator, info.is_charging);
    // A battery reported full shows 100 even if its charge reads, say, 98.
    if(events & StatusBarUpdateEventPowerChargeAmount)
        battery_status_indicator_set_charge_amount(status_bar->battery_status_indicator,
                                                   info.is_full_charged ? ChargeFull : info.charge);
    if(events & StatusBarUpdateEventUsbConnectionState)
        usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);
    if(events & StatusBarUpdateEventAudioVolume)
        audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    gui_unlock(status_bar->gui);
}

// The column at the right edge of the back display's System layer, behind
// whatever else that layer shows.
Widget* column_alloc(Gui* gui) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack);
    FlexLayout* layout = flex_layout_alloc(root, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(layout);
    widget_move_to_background(column);
    widget_set_align(column, AlignRightMid);
    widget_set_width(column, ColumnWidth);
    widget_set_padding(column, 0, 0, 2, 1);
    flex_layout_set_spacing(layout, ColumnSpacing);
    return column;
}

// Volume, USB and battery start from values read before the lock was taken. Wi-Fi and BLE get no
// value here; their first states come through the queue once the loop runs.
void widgets_alloc(StatusBar* status_bar, const PowerInfo& info, bool usb_connected, float volume) {
    status_bar->column = column_alloc(status_bar->gui);
    Widget* column = status_bar->column;
    status_bar->ble_status_indicator = ble_status_indicator_alloc(column);
    status_bar->wifi_status_indicator = wifi_status_indicator_alloc(column);
    status_bar->audio_status_indicator = audio_status_indicator_alloc(column);
    status_bar->usb_status_indicator = usb_status_indicator_alloc(column);
    status_bar->battery_status_indicator = battery_status_indicator_alloc(column);
    audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);

    BatteryStatusIndicator* battery = status_bar->battery_status_indicator;
    Widget* battery_base = battery_status_indicator_get_base(battery);
    // Takes the battery out of the column's flow and pins it to the bottom centre, so its place
    // doesn't depend on the other indicators.
    widget_set_ignore_layout(battery_base, true);
    widget_set_align(battery_base, AlignBottomMid);
    battery_status_indicator_set_error_state(battery, false);
    battery_status_indicator_set_charging_state(battery, info.is_charging);
    battery_status_indicator_set_charge_amount(battery, info.charge);
}

} // namespace

// Waits for room rather than dropping an event, since a lost Wi-Fi or BLE change would leave an
// old icon. The status bar thread is the one that empties the queue, so if it posts to a full
// queue itself, it waits forever.
void status_bar_post(StatusBar* status_bar, const StatusBarEvent& event) {
    rova_check(rova_message_queue_put(status_bar->event_queue, &event, RovaWaitForever) == RovaStatusOk);
}

StatusBar* status_bar_alloc(void) {
    auto* status_bar = new StatusBar{};
    // The loop and the queue come first, because the callbacks subscribed below use them through
    // status_bar.
    status_bar->event_loop = rova_event_loop_alloc();
    status_bar->event_queue = rova_message_queue_alloc(STATUS_BAR_EVENT_QUEUE_SIZE, sizeof(StatusBarEvent));
    status_bar->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    status_bar->audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    // These calls may wait on other services, so they are made before the GUI lock is taken.
    PowerInfo info{};
    power_get_info(status_bar->power, &info);
    const bool usb_connected = power_is_usb_connected(status_bar->power);
    const float volume = audio_get_volume(status_bar->audio);

    // Both are only queued until the loop runs; the Wi-Fi state calls back at once.
    auto* wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    // The immediate callback posts from this very thread before anything drains the queue, so
    // STATUS_BAR_EVENT_QUEUE_SIZE must leave room for the initial events or startup would hang.
    rova_state_subscribe(wifi_get_state(wifi), on_wifi_state, status_bar);
    status_bar_follow_ble(status_bar);

    gui_lock(status_bar->gui);
    widgets_alloc(status_bar, info, usb_connected, volume);
    gui_unlock(status_bar->gui);

    // The handlers use the indicators without checking for null, so the widgets must exist before
    // the loop can call them.
    rova_event_loop_subscribe_message_queue(status_bar->event_loop, status_bar->event_queue, RovaEventLoopEventIn,
                                            on_event_queue, status_bar);
    // Set before the power and audio subscriptions, so the bits they raise already have a handler.
    rova_event_loop_set_custom_event_callback(status_bar->event_loop, on_update_events, status_bar);
    rova_pubsub_subscribe(power_get_pubsub(status_bar->power), on_power_event, status_bar);
    rova_pubsub_subscribe(audio_get_pubsub(status_bar->audio), on_audio_event, status_bar);
    // Published last, so whoever opens the record finds a bar with its widgets and subscriptions
    // in place.
    rova_record_create(RECORD_STATUS_BAR, status_bar);
    return status_bar;
}

// The service's thread: it builds the bar and then runs the loop itself, which makes this the
// thread that on_event_queue and on_update_events run on.
int32_t status_bar_srv(void*) {
    StatusBar* status_bar = status_bar_alloc();
    rova_event_loop_run(status_bar->event_loop);
    return 0;
}
