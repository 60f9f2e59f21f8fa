// The state updates, one builder per kind, and their encoding.
#include "state_publisher_internal.h"

#include "datetime/datetime.h"
#include "datetime/datetime_rtc.h"
#include "rova_hal/rova_hal_rtc.h"
#include "time_zone/tzutil.h"
#include "vexa_timer/vexa_timer_json.h"

#include <pb_encode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The memory is zeroed, so the builders set only what they have: has_ flags start false, counts at
// 0 and pointers at null. The caller owns the result and gives it back through state_update_free,
// not plain free, because some kinds hold further allocations.
OVL_State_StateUpdate* new_update(pb_size_t kind) {
    auto* update = static_cast<OVL_State_StateUpdate*>(calloc(1, sizeof(OVL_State_StateUpdate)));
    rova_check(update != nullptr);
    update->which_state = kind;
    return update;
}

// Nanopb's byte array keeps its length in front of the data in one allocation, so a single free
// releases it. With size 0 the data pointer isn't touched and may be null.
pb_bytes_array_t* new_bytes(const void* data, size_t size) {
    auto* bytes = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
    rova_check(bytes != nullptr);
    bytes->size = pb_size_t(size);
    if(size > 0) memcpy(bytes->bytes, data, size);
    return bytes;
}

// A JSON text of the timer, taken over from cJSON's allocation.
void fill_json(OVL_Util_Json& json, char* text) {
    rova_check(text != nullptr);
    json.compression = OVL_Util_Compression_PLAIN;
    // The length comes from strlen, so the terminating zero isn't part of the message. The text is
    // copied first because cJSON's memory and the update's are released by different calls.
    json.data = new_bytes(text, strlen(text));
    cJSON_free(text);
}

// A reading the charger model or a filter may get wrong (NaN, below zero,
// beyond the field) goes out as the nearest value the field holds.
uint32_t millivolts(float value) {
    if(std::isnan(value) || value <= 0.0f) return 0;
    // As a float this constant rounds to 4294967296, so whatever passes the test is below 2^32 and
    // fits the cast. Casting a float outside the target's range would be undefined.
    if(value >= 4294967295.0f) return UINT32_MAX;
    return uint32_t(value);
}

// Indexed by the Wi-Fi service's security mode, so the order has to follow that enum, as named at
// the right. collect_wifi_info checks the index against the table's size.
constexpr OVL_State_WifiSecurity wifi_security[] = {
    OVL_State_WifiSecurity_OPEN,      // Open
    OVL_State_WifiSecurity_WPA,       // Wpa
    OVL_State_WifiSecurity_WPA2,      // Wpa2
    OVL_State_WifiSecurity_WEP,       // Wep
    OVL_State_WifiSecurity_WPA_WPA2,  // WpaWpa2Mixed
    OVL_State_WifiSecurity_WPA3,      // Wpa3
    OVL_State_WifiSecurity_WPA2_WPA3, // Wpa3Transition
    OVL_State_WifiSecurity_UNKNOWN,   // Unsupported
};

// The two enums run alike up to the refused security level and are off by one after it. If that
// level has the value m, then m - 1 goes out unchanged, m becomes the unknown failure and m + 1
// goes out as m.
OVL_Update_UpdateStatus update_status(uint8_t status) {
    if(status < UpdaterStatusInstallationPrepareSecurityMismatch) return OVL_Update_UpdateStatus(status);
    // The message has no value of its own for a refused security level: a
    // failure of unknown kind, never OK
    if(status == UpdaterStatusInstallationPrepareSecurityMismatch) return OVL_Update_UpdateStatus_UNKNOWN_FAILURE;
    if(status < UpdaterStatusesCount) return OVL_Update_UpdateStatus(status - 1);
    return OVL_Update_UpdateStatus_UNKNOWN_FAILURE;
}

// Write callback for nanopb: it adds each piece to the vector that state_encode put into the
// stream's state. It reports success each time, so it doesn't by itself make an encoding fail.
bool append_to_vector(pb_ostream_t* stream, const pb_byte_t* buf, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(stream->state);
    out->insert(out->end(), buf, buf + count);
    return true;
}

} // namespace

// Copies text into a fixed field, cut to size - 1 bytes and terminated; null gives an empty text.
// The cut doesn't split a UTF-8 character. With size 4 and the bytes 61 62 C3 A9, n starts at 3,
// where A9 is a continuation byte, and steps back to 2, where C3 starts the character. The result
// is "ab". A longer source must be readable up to the byte at size - 1, because that byte is
// looked at.
void state_copy_text(char* out, size_t size, const char* text) {
    rova_check(size > 0);
    size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
    if(text != nullptr && text[n] != '\0') {
        // Cut: step back over continuation bytes to the start of the
        // sequence that did not fit
        while(n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
            n--;
    }
    if(n > 0) memcpy(out, text, n);
    out[n] = '\0';
}

OVL_State_StateUpdate* collect_device_name(const char* name) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_device_name_tag);
    state_copy_text(u->state.device_name.name, sizeof(u->state.device_name.name), name);
    return u;
}

// Kept apart from collect_power, which reads the service, so the mapping depends on its argument
// alone. The other collectors that take sources divide the work the same way.
OVL_State_StateUpdate* collect_power_info(const PowerInfo& info) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_power_tag);
    OVL_State_Power& power = u->state.power;
    power.which_state = OVL_State_Power_known_tag;
    OVL_State_PowerState& known = power.state.known;
    // Charged needs both flags: a full battery that is no longer on charge is reported as
    // discharging.
    known.battery_status = info.is_charging && info.is_full_charged ? OVL_State_BatteryStatus_CHARGED
                           : info.is_charging                       ? OVL_State_BatteryStatus_CHARGING
                                                                    : OVL_State_BatteryStatus_DISCHARGING;
    known.battery_charge_percent = info.charge;
    known.battery_voltage_mv = millivolts(info.voltage_battery);
    known.usb_voltage_mv = millivolts(info.voltage_usb);
    known.battery_current_ma = info.current_battery;
    return u;
}

OVL_State_StateUpdate* collect_brightness(const BrightnessControlState& state) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_brightness_tag);
    OVL_State_Brightness& b = u->state.brightness;
    if(state.mode == BrightnessControlBrightnessModeManual) {
        b.which_setting = OVL_State_Brightness_manual_tag;
        b.setting.manual.brightness = state.brightness_setting;
    } else {
        // Every mode but manual goes out as automatic, without the user's setting. The brightness
        // in effect is filled in for both.
        b.which_setting = OVL_State_Brightness_automatic_tag;
    }
    b.actual_brightness = state.effective_brightness;
    return u;
}

OVL_State_StateUpdate* collect_audio_volume(float volume) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_audio_volume_tag);
    // NaN is caught first because it would fail both comparisons below and reach the cast. A
    // volume of 0.456 gives 45.6 and is rounded to 46.
    const float percent = std::isnan(volume) ? 0.0f : std::round(volume * 100.0f);
    // The clamping comes before the cast, so a negative volume becomes 0 and 1.2 becomes 100.
    u->state.audio_volume.volume = percent <= 0.0f ? 0 : percent >= 100.0f ? 100 : uint32_t(percent);
    return u;
}

// Fills one of three forms: inactive for a disconnected station, unknown for a state not listed,
// and active with the link's details for the rest. The first two return early and leave the other
// fields zero.
OVL_State_StateUpdate* collect_wifi_info(const WifiInfo& info) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_wifi_tag);
    OVL_State_Wifi& wifi = u->state.wifi;
    switch(info.state) {
    case WifiStateDisconnected:
        wifi.which_wifi_state = OVL_State_Wifi_inactive_tag;
        return u;
    case WifiStateConnected:
    case WifiStateConnecting:
    case WifiStateDisconnecting:
    case WifiStateReconnecting:
        // The four states with a network in play go on to the details below; which of them it is
        // ends up in active.status.
        break;
    default:
        wifi.which_wifi_state = OVL_State_Wifi_unknown_tag;
        return u;
    }
    wifi.which_wifi_state = OVL_State_Wifi_active_tag;
    OVL_State_WifiStateActive& active = wifi.wifi_state.active;
    active.status = info.state == WifiStateConnected       ? OVL_State_WifiConnectionStatus_CONNECTED
                    : info.state == WifiStateConnecting    ? OVL_State_WifiConnectionStatus_CONNECTING
                    : info.state == WifiStateDisconnecting ? OVL_State_WifiConnectionStatus_DISCONNECTING
                                                           : OVL_State_WifiConnectionStatus_RECONNECTING;
    // The SSID is copied as a block of fixed size that may have no terminator. The extra zero byte
    // ends it, so state_copy_text can't run past it.
    char ssid[WIFI_SSID_SIZE + 1] = {};
    memcpy(ssid, info.ssid, WIFI_SSID_SIZE);
    state_copy_text(active.ssid, sizeof(active.ssid), ssid);
    wifi_format_bssid(info.bssid, active.bssid, sizeof(active.bssid));
    active.channel = info.channel;
    active.rssi = info.rssi;
    active.security = info.security_mode < std::size(wifi_security) ? wifi_security[info.security_mode]
                                                                    : OVL_State_WifiSecurity_UNKNOWN;
    // Only an IPv4 configuration yields an address entry. Otherwise ip_addresses_count stays at
    // the 0 from the allocation and the list is empty.
    if(info.ip_config.type == WifiIpTypeV4) {
        OVL_State_IpAddress& ip = wifi.ip_addresses[0];
        wifi.ip_addresses_count = 1;
        ip.protocol = OVL_State_IpProtocol_IPV4;
        // Any management other than static is reported as DHCP.
        ip.method = info.ip_config.mgmt == WifiIpManagementStatic ? OVL_State_IpConfigurationMethod_STATIC
                                                                  : OVL_State_IpConfigurationMethod_DHCP;
        wifi_format_ipv4(&info.ip_config.ip4.address, ip.address, sizeof(ip.address));
        wifi_format_ipv4(&info.ip_config.ip4.mask, ip.netmask, sizeof(ip.netmask));
        wifi_format_ipv4(&info.ip_config.ip4.gateway, ip.gateway, sizeof(ip.gateway));
    }
    return u;
}

OVL_State_StateUpdate* collect_update_state(const UpdaterUpdateState& state) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_update_state_tag);
    // Event and action are passed on by number, so both enums have to keep the same order. A value
    // at or beyond the count goes out as NONE instead of a number the message doesn't know.
    u->state.update_state.event = state.event < UpdaterUpdateEventsCount ? OVL_Update_UpdateEvent(state.event)
                                                                         : OVL_Update_UpdateEvent_EVENT_NONE;
    u->state.update_state.action = state.action < UpdaterUpdateActionsCount ? OVL_Update_UpdateAction(state.action)
                                                                            : OVL_Update_UpdateAction_ACTION_NONE;
    u->state.update_state.status = update_status(state.status);
    return u;
}

// The version is read only when an update is available, so for other results its content doesn't
// matter.
OVL_State_StateUpdate* collect_update_check(const UpdaterCheckState& state, const char* version) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_update_check_tag);
    OVL_Update_CheckState& check = u->state.update_check;
    check.event = state.event == UpdaterCheckEventStart  ? OVL_Update_CheckEvent_START
                  : state.event == UpdaterCheckEventStop ? OVL_Update_CheckEvent_STOP
                                                         : OVL_Update_CheckEvent_NONE;
    if(state.result == UpdaterCheckResultAvailable) {
        check.which_status = OVL_Update_CheckState_available_tag;
        state_copy_text(check.status.available.version, sizeof(check.status.available.version), version);
    } else {
        check.which_status = OVL_Update_CheckState_unavailable_tag;
        // A result that is neither available, not available nor a failure counts as idle.
        check.status.unavailable.reason = state.result == UpdaterCheckResultNotAvailable
                                              ? OVL_Update_CheckError_NOT_AVAILABLE
                                          : state.result == UpdaterCheckResultFailure ? OVL_Update_CheckError_FAILURE
                                                                                      : OVL_Update_CheckError_IDLE;
    }
    return u;
}

OVL_State_StateUpdate* collect_time_settings(const TimeSettings& settings) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_timezone_tag);
    OVL_State_Timezone& zone = u->state.timezone;
    state_copy_text(zone.name, sizeof(zone.name), settings.timezone.name);
    // Minutes in total, with both parts added as they stand: 5 hours and 30 minutes give 330.
    zone.offset = settings.timezone.offset.hours * 60 + settings.timezone.offset.minutes;
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    // The abbreviation is looked up for the clock's current date, since a zone can use different
    // ones for standard and summer time.
    const DateTime now = datetime_from_rtc(&reading).dt;
    TzutilTzInfo info;
    // An unnamed or unknown zone leaves abbr empty; name and offset are sent all the same.
    if(settings.timezone.name != nullptr && tzutil_get_info_by_name(settings.timezone.name, &now, &info)) {
        char abbr[16];
        tzutil_get_abbr(&info, abbr, sizeof(abbr));
        state_copy_text(zone.abbr, sizeof(zone.abbr), abbr);
    }
    return u;
}

OVL_State_StateUpdate* collect_matter_fabrics(const MatterCommissionedFabrics& fabrics) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_matter_tag);
    OVL_State_Matter& matter = u->state.matter;
    matter.fabric_count = fabrics.count;
    // A time of 0 stands for no commissioning status yet. The state is then left out of the
    // message, and only the fabric count is sent.
    if(fabrics.last_status_at != 0) {
        matter.has_state = true;
        matter.state.status = OVL_State_MatterCommissioningStatus(fabrics.last_status);
        matter.state.timestamp = fabrics.last_status_at;
    }
    return u;
}

// Translates a key event, or returns null when the message has no counterpart for it;
// schedule_state_update ignores a null. The event is built in a local first and the update
// allocated last, so the early returns have nothing to release.
OVL_State_StateUpdate* collect_input(const InputEvent& event) {
    OVL_Input_InputEvent input = OVL_Input_InputEvent_init_zero;
    switch(event.key) {
    case InputKeyUp:
    case InputKeyDown:
        // One press is one encoder step, +1 for Up and -1 for Down. Other event types of these
        // keys would count the same turn again.
        if(event.type != InputTypePress) return nullptr;
        input.which_event = OVL_Input_InputEvent_encoder_event_tag;
        input.event.encoder_event.delta = event.key == InputKeyUp ? 1 : -1;
        break;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // Buttons report both edges, press and release; event types derived from them are dropped.
        if(event.type != InputTypePress && event.type != InputTypeRelease) return nullptr;
        input.which_event = OVL_Input_InputEvent_button_event_tag;
        input.event.button_event.button = event.key == InputKeyOk     ? OVL_Input_Button_OK
                                          : event.key == InputKeyBack ? OVL_Input_Button_BACK
                                                                      : OVL_Input_Button_START;
        input.event.button_event.action =
            event.type == InputTypePress ? OVL_Input_ButtonAction_PRESS : OVL_Input_ButtonAction_RELEASE;
        break;
    case InputKeyVexa:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        if(event.type != InputTypePress) return nullptr;
        input.which_event = OVL_Input_InputEvent_switch_event_tag;
        // The position is the distance from InputKeyVexa, which gives 0 for that key. The five
        // keys must therefore be consecutive and in the order of the message's positions; a key
        // inserted between them would shift the ones after it.
        input.event.switch_event.position = OVL_Input_SwitchPosition(event.key - InputKeyVexa);
        break;
    default:
        // Left and Right have no value in the message
        return nullptr;
    }
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_input_tag);
    u->state.input = input;
    return u;
}

OVL_State_StateUpdate* collect_timer_snapshot(const VexaTimerSnapshot& snapshot) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_timer_tag);
    u->state.timer.has_json = true;
    // The serializer's text passes to fill_json, which copies and frees it, so nothing is left to
    // release here.
    fill_json(u->state.timer.json, vexa_timer_snapshot_serialize(&snapshot));
    return u;
}

// The argument is really a pointer, so the caller must supply VexaTimerProfileIdMax entries. The
// list is a separate allocation, and each entry's JSON is one more; state_update_free walks them
// using profiles_count.
OVL_State_StateUpdate* collect_timer_profiles(const VexaTimerProfile profiles[VexaTimerProfileIdMax]) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_timer_profiles_tag);
    OVL_Timer_Profiles& list = u->state.timer_profiles;
    list.profiles = static_cast<OVL_Timer_Profile*>(calloc(VexaTimerProfileIdMax, sizeof(OVL_Timer_Profile)));
    rova_check(list.profiles != nullptr);
    list.profiles_count = VexaTimerProfileIdMax;
    for(uint8_t id = 0; id < VexaTimerProfileIdMax; id++) {
        OVL_Timer_Profile& p = list.profiles[id];
        state_copy_text(p.name, sizeof(p.name), vexa_timer_get_profile_name(VexaTimerProfileId(id)));
        p.has_json = true;
        fill_json(p.json, vexa_timer_profile_serialize(&profiles[id]));
    }
    return u;
}

OVL_State_StateUpdate* collect_ble_state(const BleState& state) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_ble_tag);
    OVL_State_Ble_Ble& ble = u->state.ble;
    ble.status = state.status < BleServiceStatusCount ? OVL_State_Ble_ServiceStatus(state.status)
                                                      : OVL_State_Ble_ServiceStatus_ERROR;
    // The remote address is sent only while connected. In other states has_remote_address stays
    // false, so an address left in the state isn't passed on.
    if(state.status == BleServiceStatusConnected) {
        // One byte longer than the service's field and zeroed, so the address is terminated even
        // when it fills the field.
        char address[BLE_REMOTE_DEVICE_ADDRESS_SIZE + 1] = {};
        memcpy(address, state.remote_device_address, BLE_REMOTE_DEVICE_ADDRESS_SIZE);
        ble.has_remote_address = true;
        state_copy_text(ble.remote_address, sizeof(ble.remote_address), address);
    }
    return u;
}

OVL_State_StateUpdate* collect_autoupdate(const UpdaterSettings& settings) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_auto_update_state_tag);
    OVL_Update_AutoUpdateState& a = u->state.auto_update_state;
    a.enabled = settings.autoupdate_enabled;
    a.has_interval = true;
    a.interval.start = uint32_t(settings.autoupdate_interval_start);
    a.interval.end = uint32_t(settings.autoupdate_interval_end);
    return u;
}

// Copies the picture bytes, so the streamer may refill its buffers as soon as this returns.
OVL_State_StateUpdate* collect_frame(GuiDisplayId display, const ScreenStreamerFrame& frame) {
    OVL_State_StateUpdate* u = new_update(OVL_State_StateUpdate_frame_tag);
    OVL_Frame_Frame& f = u->state.frame;
    f.screen = display == GuiDisplayIdFront ? OVL_Frame_Screen_FRONT : OVL_Frame_Screen_BACK;
    f.width = frame.width;
    f.height = frame.height;
    f.encoding =
        frame.compression == ScreenStreamerCompressionRLE ? OVL_Frame_Encoding_RUN_LENGTH : OVL_Frame_Encoding_PLAIN;
    f.pixel_format = frame.pixel_format == ScreenStreamerPixelFormatR8G8B8 ? OVL_Frame_PixelFormat_RGB888
                     : frame.pixel_format == ScreenStreamerPixelFormatL8   ? OVL_Frame_PixelFormat_L8
                                                                           : OVL_Frame_PixelFormat_L4;
    f.data = new_bytes(frame.data, frame.data_size);
    return u;
}

OVL_State_StateUpdate* collect_power(const StateSources& sources) {
    PowerInfo info{};
    power_get_info(sources.power, &info);
    return collect_power_info(info);
}

OVL_State_StateUpdate* collect_audio(const StateSources& sources) {
    return collect_audio_volume(audio_get_volume(sources.audio));
}

OVL_State_StateUpdate* collect_matter(const StateSources& sources) {
    MatterCommissionedFabrics fabrics{};
    matter_get_commissioned_fabrics(sources.matter, &fabrics);
    return collect_matter_fabrics(fabrics);
}

// The version text is fetched only for an available update. The update holds its own copy of it by
// the time the string is freed, so the free has to come after collect_update_check.
OVL_State_StateUpdate* collect_update_check_now(const StateSources& sources) {
    UpdaterCheckState state;
    rova_state_get(updater_get_check_state(sources.updater), &state);
    RovaString* version = rova_string_alloc();
    UpdateCheckInfo info{};
    info.version = version;
    if(state.result == UpdaterCheckResultAvailable) updater_get_check_info(sources.updater, &info);
    OVL_State_StateUpdate* u = collect_update_check(state, rova_string_get_cstr(version));
    rova_string_free(version);
    return u;
}

OVL_State_StateUpdate* collect_vexa_timer(const StateSources& sources) {
    VexaTimerSnapshot snapshot{};
    vexa_timer_get_snapshot(sources.vexa_timer, &snapshot);
    return collect_timer_snapshot(snapshot);
}

// Reads the profiles one by one into a local array, indexed by id, which is the order
// collect_timer_profiles relies on when it pairs them with their names.
OVL_State_StateUpdate* collect_vexa_timer_profiles(const StateSources& sources) {
    VexaTimerProfile profiles[VexaTimerProfileIdMax] = {};
    for(uint8_t id = 0; id < VexaTimerProfileIdMax; id++) {
        vexa_timer_get_profile(sources.vexa_timer, VexaTimerProfileId(id), &profiles[id]);
    }
    return collect_timer_profiles(profiles);
}

OVL_State_StateUpdate* collect_autoupdate_now(const StateSources& sources) {
    UpdaterSettings settings{};
    updater_get_settings(sources.updater, &settings);
    return collect_autoupdate(settings);
}

OVL_State_StateUpdate* collect_ble(const StateSources& sources) {
    BleState state{};
    // When the state can't be read there is no update at all, so callers have to expect null.
    if(!ble_get_state(sources.ble, &state)) return nullptr;
    return collect_ble_state(state);
}

// Releases an update with the allocations its kind holds; null is allowed. A new kind with pointer
// fields needs a case here, or its data would leak. The kind is read from which_state, so that
// must not change after the update is built.
void state_update_free(OVL_State_StateUpdate* update) {
    if(update == nullptr) return;
    switch(update->which_state) {
    case OVL_State_StateUpdate_frame_tag:
        free(update->state.frame.data);
        break;
    case OVL_State_StateUpdate_timer_tag:
        free(update->state.timer.json.data);
        break;
    case OVL_State_StateUpdate_timer_profiles_tag:
        // The entries' JSON goes first, because the pointers to it live in the array freed after
        // the loop.
        for(pb_size_t i = 0; i < update->state.timer_profiles.profiles_count; i++) {
            free(update->state.timer_profiles.profiles[i].json.data);
        }
        free(update->state.timer_profiles.profiles);
        break;
    default:
        break;
    }
    free(update);
}

// Appends to out and doesn't clear it, so a caller wanting just the message passes an empty
// vector. When it returns false, out may already hold the first part of the encoding.
bool state_encode(const OVL_State_State& state, std::vector<uint8_t>& out) {
    // The stream has no size limit of its own; the vector grows as needed. A caller with a fixed
    // buffer checks the size afterwards, as state_publisher_serialize_error_message does.
    pb_ostream_t stream{append_to_vector, &out, SIZE_MAX, 0, nullptr};
    return pb_encode(&stream, OVL_State_State_fields, &state);
}
