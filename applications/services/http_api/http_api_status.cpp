// The "status" family (device, firmware, system and power, one at a time or
// all four) and the "screen" route (one display's frame as Base64). Both
// run on the web server thread and read the other services synchronously.
#include "http_api_families.h"

#include "pixels/color.h"
#include "gui/gui.h"
#include "intercom/intercom.h"
#include "power_api/power_api.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_rtc.h"
#include "rova_hal/rova_hal_version.h"
#include "sl_info/sl_info.h"
#include "updater/updater.h"
#include "version/version.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Answers status requests with JSON put together by hand and screen requests with a copy of a
// display's frame. http_api_status_register adds the rows of HandlersStatus to the root's list,
// and from there status_callback picks builders from StatusHandlers by the rest of the path. Each
// builder opens the records it needs, copies values into one complete JSON object through add_str
// and add_raw, and closes them again. The start time in this struct is the one thing kept between
// status requests. The screen route is separate: it copies the frame under the GUI lock and
// encodes it after the lock is released.
struct ApiStatusCtx {
    int64_t boot_timestamp; // Unix seconds when the web server started
};

using SectionBuilder = bool (*)(const ApiStatusCtx* ctx, std::string& out);

// The name serves twice: as the sub-path that asks for this section alone and as its key in the
// whole status.
struct StatusSection {
    const char* name;
    SectionBuilder build;
};

// Returns the text as a JSON string, quotes included, with null turned into an empty one.
// mg_mprintf allocates its result, hence the copy and the free.
std::string quoted(const char* text) {
    char* q = mg_mprintf("%m", MG_ESC(text == nullptr ? "" : text));
    std::string out = q;
    free(q);
    return out;
}

// Expects out to begin with "{" already: a length above 1 means a member is there and a comma is
// due. The key is written unescaped, so it must be plain text like the literals used here.
void add_key(std::string& out, const char* key) {
    if(out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void add_str(std::string& out, const char* key, const char* value) {
    add_key(out, key);
    out += quoted(value);
}

// The value must already be valid JSON, such as a number, true or false, as it goes in without
// quotes or escaping.
void add_raw(std::string& out, const char* key, const std::string& value) {
    add_key(out, key);
    out += value;
}

// Gives null when the value cannot be read, and the callers then leave the key out of the reply.
// They copy the text before closing the record it came from.
const char* sl_value(SlInfo* info, const char* key) {
    const char* value = nullptr;
    return sl_info_get_value(info, key, &value) == SlInfoStatusOk ? value : nullptr;
}

const char* firmware_security() {
    uint32_t flags = 0;
    if(!updater_get_active_security_flags(&flags)) return "unknown";
    // Just the two lowest bits count: both set gives "secure", none "insecure", and 1 or 2 alone
    // "other". Flags of 7 still read as "secure".
    const uint32_t both = flags & 3u;
    if(both == 3u) return "secure";
    return both == 0 ? "insecure" : "other";
}

bool build_device(const ApiStatusCtx*, std::string& out) {
    out = "{";
    std::string serial;
    char hex[3];
    const uint8_t* uid = rova_hal_version_uid();
    for(size_t i = 0; i < rova_hal_version_uid_size(); i++) {
        // Two digits per byte with leading zeros, so bytes 0x0a and 0xff give "0aff" and the
        // serial number keeps a fixed length.
        snprintf(hex, sizeof(hex), "%02x", uid[i]);
        serial += hex;
    }
    add_str(out, "serial_number", serial.c_str());
    const uint8_t* mac = rova_hal_version_get_usb_mac();
    char text[32];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    add_str(out, "usb_mac", text);
    SlInfo* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    if(const char* v = sl_value(info, "sl_wifi_mac")) add_str(out, "wifi_mac", v);
    if(const char* v = sl_value(info, "sl_ble_mac")) add_str(out, "ble_mac", v);
    rova_record_close(RECORD_SL_INFO);
    // All four blocks must be valid. If one is not, the model and timestamp are left out and the
    // reply says otp_valid false.
    const bool otp_valid =
        rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp1) && rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp2) &&
        rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp3) && rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp4);
    add_raw(out, "otp_valid", otp_valid ? "true" : "false");
    if(otp_valid) {
        add_str(out, "otp_model", rova_hal_version_get_model_code());
        add_raw(out, "otp_timestamp", std::to_string(rova_hal_version_get_hw_timestamp()));
    }
    add_str(out, "firmware_security", firmware_security());
    out += '}';
    return true;
}

bool build_firmware(const ApiStatusCtx*, std::string& out) {
    const Version* v = version_get();
    out = "{";
    add_str(out, "version", version_get_version(v));
    add_raw(out, "target", std::to_string(version_get_target(v)));
    add_str(out, "branch", version_get_gitbranch(v));
    add_str(out, "build_date", version_get_builddate(v));
    std::string hash = version_get_githash(v);
    // Marks a build from a changed source tree, whose commit hash alone would not identify it.
    if(version_get_dirty_flag(v)) hash += "-dirty";
    add_str(out, "commit_hash", hash.c_str());
    add_str(out, "intercom_version", intercom_get_version_string());
    SlInfo* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    if(const char* nwp = sl_value(info, "sl_nwp_firmware")) add_str(out, "nwp_version", nwp);
    rova_record_close(RECORD_SL_INFO);
    add_str(out, "matter_version", "1.0");
    out += '}';
    return true;
}

bool build_system(const ApiStatusCtx* ctx, std::string& out) {
    out = "{";
    char version[16];
    web_server_get_api_version(version, sizeof(version));
    add_str(out, "api_semver", version);
    // Ticks are divided by the tick frequency to get whole seconds; the remainder is dropped.
    const uint64_t seconds = uint64_t(rova_get_tick()) / rova_kernel_get_tick_frequency();
    add_str(out, "uptime", http_api_status_uptime_text(seconds).c_str());
    add_raw(out, "boot_time", std::to_string(ctx->boot_timestamp));
    Updater* updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    // The settings are copied into a local, so the record can be closed before they are used.
    UpdaterSettings settings{};
    updater_get_settings(updater, &settings);
    rova_record_close(RECORD_UPDATER);
    add_raw(out, "auto_update_enabled", settings.autoupdate_enabled ? "true" : "false");
    out += '}';
    return true;
}

// The charger's charging states and its full state exclude each other, so
// "full" stands for itself, as the power command reads it.
const char* power_state(const PowerInfo& info) {
    if(info.is_full_charged) return "charged";
    return info.is_charging ? "charging" : "discharging";
}

bool build_power(const ApiStatusCtx*, std::string& out) {
    Power* power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    PowerInfo info{};
    power_get_info(power, &info);
    rova_record_close(RECORD_POWER);
    out = "{";
    add_str(out, "state", power_state(info));
    add_raw(out, "battery_charge", std::to_string(unsigned(info.charge)));
    // A negative reading has no meaning as an unsigned number and could come out as a huge one, so
    // voltages stop at 0. The current keeps its sign.
    add_raw(out, "battery_voltage", std::to_string(uint32_t(info.voltage_battery < 0 ? 0 : info.voltage_battery)));
    add_raw(out, "battery_current", std::to_string(int32_t(info.current_battery)));
    add_raw(out, "usb_voltage", std::to_string(uint32_t(info.voltage_usb < 0 ? 0 : info.voltage_usb)));
    out += '}';
    return true;
}

// Output order of the whole status.
// clang-format off
constexpr StatusSection StatusHandlers[] = {
    {"device", build_device},
    {"firmware", build_firmware},
    {"system", build_system},
    {"power", build_power},
};
// clang-format on

void* status_ctx_alloc() {
    // The clock is read once, when the route's context is made, so boot_time stays the same from
    // reply to reply even if the clock is set later.
    return new ApiStatusCtx{int64_t(rova_hal_rtc_get_timestamp())};
}

void status_ctx_free(void* context) {
    // The cast is needed: deleting through a void pointer is undefined.
    delete static_cast<ApiStatusCtx*>(context);
}

// An empty path asks for all sections, "power" for that one alone. False means the path is not
// this route's, while true means a reply was sent, an error included.
bool status_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                     void* context) {
    (void)hm;
    // An upgrade under "status" is the state stream's or nobody's
    if(method == HttpMethodWebSocket) return false;
    const auto* ctx = static_cast<const ApiStatusCtx*>(context);
    std::string body;
    if(path[0] == '\0') {
        body = "{";
        for(const StatusSection& s : StatusHandlers) {
            std::string section;
            // Nothing has been sent while the sections are being built, so a builder that fails
            // can still turn the whole reply into a 503.
            if(!s.build(ctx, section)) {
                http_reply_error(c, 503, "Failed to get status", false);
                return true;
            }
            if(body.size() > 1) body += ',';
            body += std::string("\"") + s.name + "\":" + section;
        }
        body += '}';
    } else {
        const StatusSection* found = nullptr;
        for(const StatusSection& s : StatusHandlers) {
            if(strcmp(s.name, path) == 0) found = &s;
        }
        // Other sub-paths belong to other routes ("status/ws") or to nobody
        if(found == nullptr) return false;
        if(!found->build(ctx, body)) {
            http_reply_error(c, 503, "Failed to get status", false);
            return true;
        }
    }
    http_api_reply_text(c, 200, body.c_str());
    return true;
}

bool screen_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                     void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    // Room for one character and the NUL, so a value such as "10" does not fit and is refused as a
    // wrong display.
    char display[2];
    if(!http_api_query_var(hm, "display", display, sizeof(display)) || (display[0] != '0' && display[0] != '1')) {
        http_reply_error(c, 400, "Wrong display", false);
        return true;
    }
    const GuiDisplayId id = display[0] == '0' ? GuiDisplayIdFront : GuiDisplayIdBack;
    const GuiDisplayParameters* params = gui_display_get_parameters(id);
    const size_t size = params->buffer_size;
    // The front frame is copied byte for byte. The back one is packed from 8 to 4 bits per pixel,
    // two pixels to a byte, so a 1000-byte buffer needs 500. Allocating before the lock keeps the
    // time under it short.
    std::string frame(id == GuiDisplayIdFront ? size : size / 2, '\0');
    Gui* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    // Held while the buffer is read, so the GUI cannot draw into it halfway through the copy. The
    // slower encoding and sending work on the copy, after the unlock.
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, id);
    if(id == GuiDisplayIdFront) {
        memcpy(frame.data(), buffer, size);
    } else {
        color_buf_l8_to_l4(reinterpret_cast<uint8_t*>(frame.data()), buffer, size);
    }
    gui_unlock(gui);
    rova_record_close(RECORD_GUI);
    // The Base64 printer takes an int length and a pointer from the variable arguments, so the
    // size must be cast to int.
    mg_http_reply(c, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", "%M", mg_print_base64, int(frame.size()),
                  frame.data());
    return true;
}

// "status/ws" stands before "status" because the first row a path falls to answers its preflight;
// the other way round the stream's path would be answered with the wrong methods.
constexpr HttpHandler HandlersStatus[] = {
    http_api_route_with_context("status/ws", HttpMethodWebSocket, http_api_status_ws_alloc, http_api_status_ws_free,
                                http_api_status_ws_callback),
    http_api_route_with_context("status", HttpMethodGet | HttpMethodWebSocket, status_ctx_alloc, status_ctx_free,
                                status_callback),
    http_api_route("screen", HttpMethodGet, screen_callback),
};

} // namespace

// Days are not wrapped, while hours, minutes and seconds are remainders: 93784 seconds gives "01d
// 02h 03m 04s". Two digits are a minimum, so 100 days prints as "100d".
std::string http_api_status_uptime_text(uint64_t seconds) {
    char text[48];
    snprintf(text, sizeof(text), "%02" PRIu64 "d %02" PRIu64 "h %02" PRIu64 "m %02" PRIu64 "s", seconds / 86400,
             seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

void http_api_status_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersStatus, std::size(HandlersStatus));
}
