// The "wifi" and "ble" families: thin JSON wrappers over the blocking calls
// of the Wi-Fi and BLE services. Server thread only; a connect blocks this
// thread until the Wi-Fi service has its answer (DHCP wait included).
#include "http_api_families.h"

#include "ble/ble.h"
#include "rova/rova.h"
#include "wifi/wifi.h"

#include <array>
#include <cstring>
#include <string>

#define TAG "HttpWiFi"

namespace {

// 802.11 allows 32 bytes of SSID, WPA 63 characters of passphrase: a longer
// value cannot name the network, so it is refused rather than cut.
constexpr size_t SsidMaxLength = 32;
// One below the size constant, which leaves the last byte for the terminating zero.
constexpr size_t PassphraseMaxLength = WIFI_PASSPHRASE_SIZE - 1;
// Both the length of the result array in wifi_networks and the limit handed to wifi_scan; the two
// must stay equal. It is a uint8_t like the count the scan writes back.
constexpr uint8_t ScanMaxResults = 20;

// The HTTP form of a WifiStatus. The messages in the table are string literals, so a copy of this
// struct can be returned by value and its pointer stays good.
struct ApiWifiResponseData {
    int code;
    const char* message;
};

// Indexed by WifiStatus.
constexpr std::array<ApiWifiResponseData, WifiStatusMax> WifiResponses = {{
    {200, "OK"},
    {503, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
    {400, "DHCP error"},
}};

// Indexed by WifiState.
constexpr std::array<const char*, WifiStateMax> WifiStateNames = {
    "unknown", "disconnected", "connected", "connecting", "disconnecting", "reconnecting",
};

// Indexed by WifiSecurityMode.
constexpr std::array<const char*, WifiSecurityModeMax> WifiSecurityNames = {
    "Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported",
};

// Indexed by WifiIpManagement and WifiIpType.
constexpr std::array<const char*, 2> WifiIpMethodNames = {"static", "dhcp"};
// The JSON spelling of the address family; ip_config_json picks the entry from the type.
constexpr std::array<const char*, 2> WifiIpTypeNames = {"ipv4", "ipv6"};

// Indexed by BleServiceStatus.
constexpr std::array<const char*, BleServiceStatusCount> BleStatusNames = {
    "reset", "initialization", "disabled", "enabled", "connectable", "connected", "internal error",
};

// Guards the table index, so a mode outside the table reads as "Unknown", distinct from the
// table's own "Unsupported". read_connect_body matches client input against the same table, so
// changing an entry changes both what is reported and what is accepted.
const char* security_name(WifiSecurityMode mode) {
    return mode < WifiSecurityNames.size() ? WifiSecurityNames[mode] : "Unknown";
}

// A status past the end of the table is logged and answered as WifiStatusError, so the caller gets
// a usable code and text for it too.
ApiWifiResponseData wifi_response_data(WifiStatus status) {
    if(status >= WifiResponses.size()) {
        ROVA_LOG_W(TAG, "Unknown wifi status: %d, return generic error", int(status));
        return WifiResponses[WifiStatusError];
    }
    return WifiResponses[status];
}

// Sends the one reply for a finished Wi-Fi call. Success takes the common OK reply and does not
// use the table's first entry; other statuses take their code and message from the table, such as
// 400 with "Authentication failed".
void reply_status(struct mg_connection* c, WifiStatus status) {
    if(status == WifiStatusOk) {
        http_api_reply_ok(c);
        return;
    }
    ApiWifiResponseData data = wifi_response_data(status);
    http_reply_error(c, data.code, data.message, false);
}

// The format must hold exactly one %s, and callers pass only literals for it. The value may be
// client text of any length: snprintf cuts the result to 191 characters plus the terminator, so a
// long value shortens the message and cannot overrun the buffer.
std::string fill(const char* format, const std::string& value) {
    char text[192];
    snprintf(text, sizeof(text), format, value.c_str());
    return text;
}

// Each reader below gives the body's first fault as the reply's text, or
// empty when what it read is good.
std::string read_ipv4(const cJSON* object, const char* key, WifiIpv4* out) {
    // The lookup gives null for an absent key and cJSON_IsString is false for null, so the single
    // test below covers both a missing key and a value of another type. Both are reported as
    // missing.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsString(item)) return fill("Key %s is missing", key);
    std::string text = item->valuestring;
    struct mg_addr addr = {};
    if(text.empty() || !mg_aton(mg_str_n(text.data(), text.size()), &addr)) {
        return fill("Unable to parse %s as a valid ip", text);
    }
    // mg_aton parses IPv6 as well, so a well-formed IPv6 address gets this far and has to be
    // turned away before the copy.
    if(addr.is_ip6) return fill("Address %s is not IPv4", text);
    memcpy(out->bytes, addr.ip, sizeof(out->bytes));
    return {};
}

// Fills `ip` from the "ip_config" object. On a fault `ip` may be untouched or half filled, so the
// caller may use it only when the returned text is empty.
std::string read_ip_config(const cJSON* body, WifiIpConfig* ip) {
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(body, "ip_config");
    if(!cJSON_IsObject(config)) return fill("%s is missing", "ip_config");
    const cJSON* method = cJSON_GetObjectItemCaseSensitive(config, "ip_method");
    if(!cJSON_IsString(method)) return fill("Key %s is missing", "ip_method");
    *ip = WifiIpConfig{};
    ip->type = WifiIpTypeV4;
    // DHCP needs nothing more, so an address, mask or gateway sent along with it is ignored, not
    // checked.
    if(strcmp(method->valuestring, WifiIpMethodNames[WifiIpManagementDynamic]) == 0) {
        ip->mgmt = WifiIpManagementDynamic;
        return {};
    }
    if(strcmp(method->valuestring, WifiIpMethodNames[WifiIpManagementStatic]) != 0) {
        return fill("%s is not valid ip_method", method->valuestring);
    }
    ip->mgmt = WifiIpManagementStatic;
    // All three keys are required for a static setup, and each read is skipped once one has
    // failed, so the first fault is the one reported. A config with "static" and a good "address"
    // but nothing else gives "Key mask is missing".
    std::string fault = read_ipv4(config, "address", &ip->ip4.address);
    if(fault.empty()) fault = read_ipv4(config, "mask", &ip->ip4.mask);
    if(fault.empty()) fault = read_ipv4(config, "gateway", &ip->ip4.gateway);
    return fault;
}

// Copies a string value into a fixed buffer. The limit counts bytes, not characters: 16 two-byte
// UTF-8 letters already fill a 32-byte SSID. max_length must not exceed `size`, or the memcpy
// would overrun `out`. An empty string is accepted here; a caller that needs content checks for
// it.
std::string read_text(const cJSON* body, const char* key, size_t max_length, char* out, size_t size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, key);
    if(!cJSON_IsString(item)) return fill("Key %s is missing", key);
    size_t length = strlen(item->valuestring);
    if(length > max_length) return fill("%s is too long", key);
    // The copy below leaves out the terminator; this clearing supplies it whenever the value is
    // shorter than the buffer.
    memset(out, 0, size);
    memcpy(out, item->valuestring, length);
    return {};
}

// In the order the keys are read; on success `credentials` and `ip` are
// filled.
std::string read_connect_body(const cJSON* body, WifiCredentials* credentials, WifiIpConfig* ip) {
    *credentials = WifiCredentials{};
    // Not a missing key: the client sent no JSON object at all
    if(!cJSON_IsObject(body)) return "Body is not a JSON object";
    std::string fault = read_text(body, "ssid", SsidMaxLength, credentials->ssid, sizeof(credentials->ssid));
    // read_text lets an empty value pass, so the SSID is checked here. The password has no such
    // check: an open network may send "", but the key itself must be present.
    if(fault.empty() && credentials->ssid[0] == '\0') fault = fill("%s must not be empty", "ssid");
    if(fault.empty()) {
        fault =
            read_text(body, "password", PassphraseMaxLength, credentials->passphrase, sizeof(credentials->passphrase));
    }
    if(!fault.empty()) return fault;
    const cJSON* security = cJSON_GetObjectItemCaseSensitive(body, "security");
    if(!cJSON_IsString(security)) return fill("Key %s is missing", "security");
    bool known = false;
    // The loop stops before WifiSecurityModeUnsupported, so a client cannot ask for "Unsupported"
    // although a scan may report it. The comparison is exact: "WPA2" is found at index 2, "wpa2"
    // is refused.
    for(size_t i = 0; i < WifiSecurityModeUnsupported; i++) {
        if(strcmp(security->valuestring, WifiSecurityNames[i]) == 0) {
            credentials->security_mode = WifiSecurityMode(i);
            known = true;
        }
    }
    if(!known) return fill("%s is not valid security mode", security->valuestring);
    return read_ip_config(body, ip);
}

// Every Wi-Fi route needs the service; 503 without it.
constexpr const char* WifiUnavailable = "WiFi service not available";

// Handlers here share one contract: a non-empty path returns false with nothing sent, and true
// means a reply has gone out. get_or_reply keeps to it by answering the 503 itself when it gives
// null.
bool wifi_networks(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_WIFI);
    Wifi* wifi = record.get_or_reply<Wifi>(c, WifiUnavailable);
    if(wifi == nullptr) return true;
    std::array<WifiScanResult, ScanMaxResults> results{};
    uint8_t count = 0;
    WifiStatus status = wifi_scan(wifi, results.data(), &count, ScanMaxResults);
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", count);
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    // The second bound keeps the index inside the array whatever count came back.
    for(uint8_t i = 0; i < count && i < ScanMaxResults; i++) {
        cJSON* n = cJSON_CreateObject();
        // The length is bounded because an SSID may fill its field with no terminator; the
        // temporary string adds one for cJSON.
        cJSON_AddStringToObject(n, "ssid",
                                std::string(results[i].ssid, strnlen(results[i].ssid, WIFI_SSID_SIZE)).c_str());
        cJSON_AddStringToObject(n, "security", security_name(results[i].security_mode));
        // Scan results hold the signal strength without its sign, so 60 is sent as -60.
        // wifi_status_route sends its rssi unchanged.
        cJSON_AddNumberToObject(n, "rssi", -int(results[i].rssi));
        // The list now owns the entry, so deleting the root frees it too.
        cJSON_AddItemToArray(list, n);
    }
    http_api_reply_json(c, 200, root, true);
    cJSON_Delete(root);
    return true;
}

bool wifi_connect_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_WIFI);
    Wifi* wifi = record.get_or_reply<Wifi>(c, WifiUnavailable);
    if(wifi == nullptr) return true;
    // May be null when the body does not parse; read_connect_body reports that as a fault and
    // cJSON_Delete accepts null.
    cJSON* body = http_api_body_json(hm);
    WifiCredentials credentials;
    WifiIpConfig ip;
    std::string fault = read_connect_body(body, &credentials, &ip);
    // The body can go before the reply is sent: the fault text and the credentials are copies and
    // do not point into it.
    cJSON_Delete(body);
    if(!fault.empty()) {
        http_reply_error(c, 400, fault.c_str(), false);
    } else {
        // Reached only without a fault, which is what guarantees that both `credentials` and `ip`
        // are filled.
        reply_status(c, wifi_connect(wifi, &credentials, &ip));
    }
    memset(&credentials, 0, sizeof(credentials)); // the passphrase
    return true;
}

bool wifi_disconnect_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_WIFI);
    Wifi* wifi = record.get_or_reply<Wifi>(c, WifiUnavailable);
    if(wifi == nullptr) return true;
    WifiStatus status = wifi_disconnect(wifi);
    // The network is forgotten only after a successful disconnect; otherwise the first status is
    // the answer and wifi_forget is not called. When both run, the client sees the result of the
    // second.
    if(status == WifiStatusOk) status = wifi_forget(wifi);
    reply_status(c, status);
    return true;
}

// Returns a new object that the caller must attach or delete; wifi_status_route hands it to its
// root.
cJSON* ip_config_json(const WifiIpConfig& ip) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "ip_method", WifiIpMethodNames[ip.mgmt == WifiIpManagementStatic ? 0 : 1]);
    cJSON_AddStringToObject(o, "ip_type", WifiIpTypeNames[ip.type == WifiIpTypeV4 ? 0 : 1]);
    // Large enough for the longest IPv6 text, 45 characters and a terminator.
    char address[48];
    // The type decides which address member is read; for IPv6 it is the global address that is
    // reported.
    if(ip.type == WifiIpTypeV4) {
        wifi_format_ipv4(&ip.ip4.address, address, sizeof(address));
    } else {
        wifi_format_ipv6(&ip.ip6.global, address, sizeof(address));
    }
    cJSON_AddStringToObject(o, "address", address);
    return o;
}

bool wifi_status_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_WIFI);
    Wifi* wifi = record.get_or_reply<Wifi>(c, WifiUnavailable);
    if(wifi == nullptr) return true;
    WifiInfo info;
    WifiStatus status = wifi_get_info(wifi, &info);
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", info.state < WifiStateNames.size() ? WifiStateNames[info.state] : "unknown");
    // Without a connection the reply is still a 200, holding just "state"; clients must not count
    // on the other keys.
    if(info.state == WifiStateConnected) {
        cJSON_AddStringToObject(root, "ssid", std::string(info.ssid, strnlen(info.ssid, WIFI_SSID_SIZE)).c_str());
        cJSON_AddStringToObject(root, "security", security_name(info.security_mode));
        char bssid[24];
        wifi_format_bssid(info.bssid, bssid, sizeof(bssid));
        cJSON_AddStringToObject(root, "bssid", bssid);
        cJSON_AddNumberToObject(root, "channel", info.channel);
        cJSON_AddNumberToObject(root, "rssi", info.rssi);
        cJSON_AddItemToObject(root, "ip_config", ip_config_json(info.ip_config));
    }
    http_api_reply_json(c, 200, root, true);
    cJSON_Delete(root);
    return true;
}

// The BLE service's record exists only while it runs; its absence answers
// as the call failing.
template <bool (*Call)(Ble*)> bool ble_call(struct mg_connection* c, const char* failure) {
    HttpApiRecord record(RECORD_BLE);
    // The record is tested before get, so the call never runs without the service. An absent
    // service and a failed call give the client the same 503 text.
    if(record && Call(record.get<Ble>())) {
        http_api_reply_ok(c);
    } else {
        http_reply_error(c, 503, failure, false);
    }
    return true;
}

bool ble_enable(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    // The && stops at a non-empty path, so BLE is not touched and the result is false. ble_call
    // itself returns true whether the call worked or not, since it has replied either way.
    return path[0] == '\0' && ble_call<ble_start>(c, "Unable to start BLE");
}

bool ble_disable(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    return path[0] == '\0' && ble_call<ble_stop>(c, "Unable to stop BLE");
}

// A forgotten pairing also ends the advertising, as forgetting the phone in
// the Bluetooth settings does: nothing is left waiting for a phone.
bool ble_forget_and_stop(Ble* ble) {
    // Forgetting comes first: if it fails, advertising is left alone and the client gets the
    // error.
    if(!ble_forget(ble)) return false;
    // Only logged, because the pairing is already gone by now and that is what the client asked
    // for; the reply stays OK.
    if(!ble_stop(ble)) ROVA_LOG_W(TAG, "Advertising not stopped after removing the pairing");
    return true;
}

bool ble_pairing(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    return path[0] == '\0' && ble_call<ble_forget_and_stop>(c, "Unable to remove pairing");
}

bool ble_status(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_BLE);
    BleState state{};
    // The order matters: the record is checked before it is used, and the status is read only
    // after ble_get_state has succeeded. The last test keeps the index into BleStatusNames in
    // range.
    if(!record || !ble_get_state(record.get<Ble>(), &state) || state.status >= BleServiceStatusCount) {
        http_reply_error(c, 503, "Unable to get BLE status", false);
        return true;
    }
    // An internal error is answered as a 503 with its name as the message, not as a status in a
    // 200. The remaining states, "disabled" included, are normal answers.
    if(state.status == BleServiceStatusError) {
        http_reply_error(c, 503, BleStatusNames[BleServiceStatusError], false);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "status", BleStatusNames[state.status]);
    if(state.status == BleServiceStatusConnected) {
        // Bounded by the field's size, so an address that fills it without a terminator is still
        // read correctly.
        std::string address(state.remote_device_address,
                            strnlen(state.remote_device_address, sizeof(state.remote_device_address)));
        cJSON_AddStringToObject(root, "address", address.c_str());
    }
    http_api_reply_json(c, 200, root, true);
    cJSON_Delete(root);
    return true;
}

// Ties each path and method to its handler. The table has static storage, so pointers to it stay
// valid for the life of the program.
constexpr HttpHandler HandlersWifi[] = {
    http_api_route("wifi/networks", HttpMethodGet, wifi_networks),
    http_api_route("wifi/connect", HttpMethodPost, wifi_connect_route),
    http_api_route("wifi/disconnect", HttpMethodPost, wifi_disconnect_route),
    http_api_route("wifi/status", HttpMethodGet, wifi_status_route),
    http_api_route("ble/enable", HttpMethodPost, ble_enable),
    http_api_route("ble/disable", HttpMethodPost, ble_disable),
    http_api_route("ble/status", HttpMethodGet, ble_status),
    http_api_route("ble/pairing", HttpMethodDelete, ble_pairing),
};

} // namespace

// The one entry point visible outside this file. The length is taken from the array, so a new
// route needs only a new row above.
void http_api_wifi_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersWifi, std::size(HandlersWifi));
}
