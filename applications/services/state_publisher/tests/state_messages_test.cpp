// Each kind of update, encoded by the device and decoded by python3-protobuf
// from the .proto files (not by a decoder of ours): the wire form and the
// mapping of each source value.
#include "../state_publisher_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#ifndef STATE_DECODER
#error "STATE_DECODER names the decoding script"
#endif

namespace {

// One row of the table. A null update paired with a null decoded text states that the source value
// must produce no message; a null text beside a real update means the result is checked on its own
// after the loop, as for name_cut.
struct Sample {
    const char* name;
    OVL_State_StateUpdate* update; // NULL: nothing is sent for it
    const char* decoded;           // as python3-protobuf prints it
};

// Wraps one update in a State and returns its wire bytes as lowercase hex, two digits a byte, so
// that binary data fits on one text line for the decoding script. The update stays the caller's:
// state merely points at it, and the test frees it at the end.
std::string hex_of_state(OVL_State_StateUpdate* update) {
    OVL_State_State state = OVL_State_State_init_zero;
    // A fixed time keeps the bytes the same on each run. The expected texts hold no time stamp,
    // just the update itself.
    state.timestamp = 1797430931000ull;
    state.updates_count = 1;
    state.updates = update;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(state_encode(state, bytes));
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for(uint8_t b : bytes) {
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

// Hands all encoded messages to the script in one run, through a temporary file of "name hex"
// lines, and reads back "name text" lines. One process serves the whole table, so names have to be
// unique and free of spaces.
std::map<std::string, std::string> decode(const std::map<std::string, std::string>& hex) {
    char path[] = "/tmp/state_messages_XXXXXX";
    // mkstemp creates the file under a unique name, so parallel runs don't share it. The writing
    // goes through the path; the descriptor is just held until the end and closed there.
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    {
        // The inner block matters: leaving it destroys the stream, which flushes and closes the
        // file before the script starts to read it.
        std::ofstream out(path);
        for(const auto& [name, h] : hex)
            out << name << ' ' << h << '\n';
    }
    const std::string command = std::string("/usr/bin/python3 ") + STATE_DECODER + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::map<std::string, std::string> decoded;
    char line[4096];
    // fgets keeps the newline, which is stripped below. A decoded line has to fit in 4095
    // characters with its newline, or it would arrive as two entries.
    while(pipe != nullptr && fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if(!text.empty() && text.back() == '\n') text.pop_back();
        // Splits at the first space, since the decoded text has spaces of its own: "volume_zero
        // audio_volume { }" gives the name volume_zero and the text "audio_volume { }". For a line
        // with no space, find returns npos and npos + 1 wraps to 0, so the whole line becomes both
        // name and text.
        const size_t space = text.find(' ');
        decoded[text.substr(0, space)] = text.substr(space + 1);
    }
    if(pipe != nullptr) {
        // pclose waits for the script and returns its exit status, so a script that fails shows up
        // here and not just as missing names. It also means the file is no longer in use when it
        // is unlinked.
        EXPECT_EQ(pclose(pipe), 0);
    }
    close(fd);
    unlink(path);
    return decoded;
}

// The same access point for each case, so that state and address type alone make the difference:
// connected with IPv4 gives addresses, IPv6 gives none, and disconnected gives a bare inactive
// even though all the other fields are filled.
WifiInfo wifi(WifiState state, WifiIpType type) {
    WifiInfo info{};
    strcpy(info.ssid, "Lab");
    const uint8_t bssid[] = {0x0a, 0xb1, 0x2c, 0xd3, 0x4e, 0xf5};
    memcpy(info.bssid, bssid, sizeof(bssid));
    info.rssi = -61;
    info.channel = 6;
    info.security_mode = WifiSecurityModeWpa3Transition;
    info.state = state;
    info.ip_config.type = type;
    info.ip_config.mgmt = WifiIpManagementDynamic;
    info.ip_config.ip4.address.addr = 0x2a01a8c0; // 192.168.1.42
    info.ip_config.ip4.mask.addr = 0x00ffffff;
    info.ip_config.ip4.gateway.addr = 0x0101a8c0;
    return info;
}

// Voltages are floats in millivolts and lose their fraction when encoded: 4180.9 becomes 4180. NAN
// and -12 are not valid readings, and power_bad_readings expects their fields to be absent. That
// sample is also full but not charging, and must not be reported as CHARGED.
PowerInfo power(float battery_mv, float usb_mv, bool charging, bool full) {
    PowerInfo info{};
    info.is_charging = charging;
    info.is_full_charged = full;
    info.charge = 87;
    info.current_battery = -230;
    info.voltage_battery = battery_mv;
    info.voltage_usb = usb_mv;
    return info;
}

// Event and action stay fixed so that the samples differ in status alone. The security mismatch
// must come out as UNKNOWN_FAILURE, while the pointer setup failure keeps a name of its own.
UpdaterUpdateState update_state(uint8_t status) {
    UpdaterUpdateState state{};
    state.event = UpdaterUpdateEventActionDone;
    state.action = UpdaterUpdateActionInstallationPrepare;
    state.status = status;
    return state;
}

TEST(StateMessages, EveryKindDecodesByTheProtoFiles) {
    // "Ovrelta – Büro" cut at 63 bytes must not split the "ü" at its end.
    std::string long_name(62, 'a');
    long_name += "\xc3\xbc"; // 64 bytes: the two-byte character does not fit
    BleState ble_connected{BleServiceStatusConnected, "AA:BB:CC:DD:EE:FF"};
    BleState ble_ready{BleServiceStatusReady, "AA:BB:CC:DD:EE:FF"};
    // One key, two types: the press of Up is one encoder step with delta 1, and its release must
    // send nothing, or each step would count twice. Start is a button, so its release is reported
    // as well.
    const InputEvent up_press{InputKeyUp, InputTypePress, 0, 0};
    const InputEvent up_release{InputKeyUp, InputTypeRelease, 0, 0};
    const InputEvent start_release{InputKeyStart, InputTypeRelease, 0, 0};
    const InputEvent settings{InputKeySettings, InputTypePress, 0, 0};
    // Left has no counterpart in the messages, so even its press must give a null update.
    const InputEvent left{InputKeyLeft, InputTypePress, 0, 0};
    const MatterCommissionedFabrics never{0, MatterCommissioningStatusNeverStarted, 0};
    const MatterCommissionedFabrics done{2, MatterCommissioningStatusComplete, 1797430000123ull};
    UpdaterSettings autoupdate{};
    autoupdate.autoupdate_enabled = true;
    autoupdate.autoupdate_interval_start = 120;
    autoupdate.autoupdate_interval_end = 300;
    // These bytes have to pass through unchanged. The decoder prints them in octal escapes, so
    // 0x83 appears as \203 and 9 as \t.
    const uint8_t pixels[] = {0x83, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ScreenStreamerFrame frame{
        72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE, pixels, sizeof(pixels)};

    // Fields at their default value are left out of the decoded text: zero volume prints as
    // "audio_volume { }", and a connected Wi-Fi shows no status. The volume 0.125 is exact in
    // binary, so 12.5 percent is a true tie and shows that halves round up to 13.
    const Sample samples[] = {
        {"name", collect_device_name("Desk \"one\""), "device_name { name: \"Desk \\\"one\\\"\" }"},
        {"name_cut", collect_device_name(long_name.c_str()), nullptr},
        {"power_charged", collect_power_info(power(4180.9f, 5012.2f, true, true)),
         "power { known { battery_status: CHARGED battery_charge_percent: 87 battery_voltage_mv: 4180 "
         "battery_current_ma: -230 usb_voltage_mv: 5012 } }"},
        {"power_bad_readings", collect_power_info(power(NAN, -12.0f, false, true)),
         "power { known { battery_charge_percent: 87 battery_current_ma: -230 } }"},
        {"brightness_auto", collect_brightness({BrightnessControlBrightnessModeAuto, 40, 70}),
         "brightness { automatic { } actual_brightness: 40 }"},
        {"brightness_manual", collect_brightness({BrightnessControlBrightnessModeManual, 70, 70}),
         "brightness { manual { brightness: 70 } actual_brightness: 70 }"},
        {"volume_half_up", collect_audio_volume(0.125f), "audio_volume { volume: 13 }"},
        {"volume_zero", collect_audio_volume(0.0f), "audio_volume { }"},
        {"wifi_v4", collect_wifi_info(wifi(WifiStateConnected, WifiIpTypeV4)),
         "wifi { active { ssid: \"Lab\" bssid: \"0A:B1:2C:D3:4E:F5\" channel: 6 rssi: -61 security: WPA2_WPA3 } "
         "ip_addresses { address: \"192.168.1.42\" gateway: \"192.168.1.1\" netmask: \"255.255.255.0\" } }"},
        {"wifi_v6", collect_wifi_info(wifi(WifiStateReconnecting, WifiIpTypeV6)),
         "wifi { active { status: RECONNECTING ssid: \"Lab\" bssid: \"0A:B1:2C:D3:4E:F5\" channel: 6 rssi: -61 "
         "security: WPA2_WPA3 } }"},
        {"wifi_off", collect_wifi_info(wifi(WifiStateDisconnected, WifiIpTypeV4)), "wifi { inactive { } }"},
        {"update_progress", collect_update_state(update_state(UpdaterStatusInProgress)),
         "update_state { event: ACTION_DONE action: INSTALLATION_PREPARE status: IN_PROGRESS }"},
        {"update_security", collect_update_state(update_state(UpdaterStatusInstallationPrepareSecurityMismatch)),
         "update_state { event: ACTION_DONE action: INSTALLATION_PREPARE status: UNKNOWN_FAILURE }"},
        {"update_after", collect_update_state(update_state(UpdaterStatusUnknownFailure)),
         "update_state { event: ACTION_DONE action: INSTALLATION_PREPARE status: UNKNOWN_FAILURE }"},
        {"update_pointer", collect_update_state(update_state(UpdaterStatusInstallationPreparePointerSetupFailure)),
         "update_state { event: ACTION_DONE action: INSTALLATION_PREPARE status: "
         "INSTALLATION_PREPARE_POINTER_SETUP_FAILURE }"},
        {"check_available", collect_update_check({UpdaterCheckResultAvailable, UpdaterCheckEventStop}, "2.4.1"),
         "update_check { available { version: \"2.4.1\" } event: STOP }"},
        {"check_not_available", collect_update_check({UpdaterCheckResultNotAvailable, UpdaterCheckEventStart}, ""),
         "update_check { unavailable { } }"},
        {"check_idle", collect_update_check({UpdaterCheckResultNone, UpdaterCheckEventNone}, ""),
         "update_check { unavailable { reason: IDLE } event: NONE }"},
        {"matter_never", collect_matter_fabrics(never), "matter { }"},
        {"matter_done", collect_matter_fabrics(done),
         "matter { fabric_count: 2 state { status: COMPLETED_SUCCESSFULLY timestamp: 1797430000123 } }"},
        {"frame", collect_frame(GuiDisplayIdFront, frame),
         "frame { width: 72 height: 16 encoding: RUN_LENGTH data: \"\\203\\001\\002\\003\\004\\005\\006\\007\\010\\t\" "
         "}"},
        {"input_up", collect_input(up_press), "input { encoder_event { delta: 1 } }"},
        {"input_up_release", collect_input(up_release), nullptr},
        {"input_start_release", collect_input(start_release),
         "input { button_event { button: START action: RELEASE } }"},
        {"input_settings", collect_input(settings), "input { switch_event { position: SETTINGS } }"},
        {"input_left", collect_input(left), nullptr},
        {"ble_connected", collect_ble_state(ble_connected),
         "ble { status: CONNECTED remote_address: \"AA:BB:CC:DD:EE:FF\" }"},
        {"ble_ready", collect_ble_state(ble_ready), "ble { status: READY }"},
        {"autoupdate", collect_autoupdate(autoupdate),
         "auto_update_state { enabled: true interval { start: 120 end: 300 } }"},
    };

    std::map<std::string, std::string> hex;
    for(const Sample& s : samples) {
        // Null updates get no entry here; the loop over the results checks them without looking
        // them up.
        if(s.update != nullptr) hex[s.name] = hex_of_state(s.update);
    }
    OVL_State_State heartbeat = OVL_State_State_init_zero;
    // Eight different bytes make the byte order visible. The key 0x09 is field 1 shifted left by
    // three plus wire type 1, and the value follows lowest byte first.
    heartbeat.timestamp = 0x0102030405060708ull;
    std::vector<uint8_t> heartbeat_bytes;
    ASSERT_TRUE(state_encode(heartbeat, heartbeat_bytes));
    // Field 1, fixed64, and nothing else
    EXPECT_EQ(heartbeat_bytes, (std::vector<uint8_t>{0x09, 8, 7, 6, 5, 4, 3, 2, 1}));
    uint8_t error[64];
    size_t error_length = 0;
    ASSERT_TRUE(state_publisher_serialize_error_message(
        error, sizeof(error), &error_length, StatePublisherErrorSeverityFatal, StatePublisherErrorCauseResourceLimit));
    std::string error_hex;
    for(size_t i = 0; i < error_length; i++) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", error[i]);
        error_hex += two;
    }
    hex["error"] = error_hex;

    const std::map<std::string, std::string> decoded = decode(hex);
    for(const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        if(s.decoded == nullptr && std::string(s.name) != "name_cut") {
            EXPECT_EQ(s.update, nullptr);
            continue;
        }
        // A sample that expects text but got a null update was never encoded, so it fails here,
        // before at() could throw.
        ASSERT_TRUE(decoded.count(s.name));
        if(s.decoded != nullptr) {
            EXPECT_EQ(decoded.at(s.name), s.decoded);
        }
    }
    // Cut before the character that did not fit whole
    EXPECT_EQ(decoded.at("name_cut"), "device_name { name: \"" + std::string(62, 'a') + "\" }");
    EXPECT_EQ(decoded.at("error"), "error { }");
    // The list includes null updates, so state_update_free has to accept null.
    for(const Sample& s : samples)
        state_update_free(s.update);
}

} // namespace
