// The "account" and "smart_home" families: the cloud link of the MQTT
// service and the Matter switch. Server thread only; a link request waits
// for the cloud's PIN without blocking this thread, the Matter calls block
// it (at most the Matter service's call timeout).
#include "http_api_families.h"

#include "matter/matter.h"
// The web framework has an "mqtt.h" of its own
#include "mqtt/mqtt.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_rtc.h"

#include <array>
#include <cinttypes>
#include <cstring>
#include <string>

namespace {

// Handed to arm_timeout in account_link. If no PIN event has come after these 3000 ms, on_timeout
// ends the request with a 503.
constexpr uint64_t LinkPinTimeoutMs = 3000;
// Four PIN characters and the terminating NUL.
constexpr size_t LinkPinSize = 5;

// Indexed by MatterSwitchStartupMode.
constexpr std::array<const char*, 4> MatterStartupModeNames = {"off", "on", "toggle", "last"};

// Indexed by MatterCommissioningStatus.
constexpr std::array<const char*, 4> MatterCommissioningNames = {
    "never_started",
    "started",
    "completed_successfully",
    "failed",
};

// The body text of the 503 replies in this family, whether the Matter record is missing or a
// Matter call fails.
const char* SmartHomeUnavailable = "Smart home unavailable";

// ---- account

// What the MQTT thread hands the server thread with the wake-up.
struct LinkPinMessage {
    // Both fields are plain data because the struct crosses threads as raw bytes: wake() is given
    // its address and size, and on_woken copies it back with memcpy. A pointer or a std::string in
    // here would not survive that.
    char pin[LinkPinSize];
    uint32_t expires_at;
};

// One waiting link request. It takes over the MQTT record that account_link opened and closes it
// in its destructor, so the service stays open for as long as an event may still arrive. The MQTT
// thread enters through on_mqtt_event, and the reply itself is written in on_woken or on_timeout,
// where the connection may be used.
class MqttLinkContext final : public HttpApiDeferredReply {
  public:
    // Expects a record that is already open: the constructor opens nothing, while the destructor
    // closes it.
    explicit MqttLinkContext(Mqtt* mqtt) : mqtt_(mqtt) {}
    ~MqttLinkContext() override {
        rova_record_close(RECORD_MQTT);
    }
    Mqtt* mqtt() const {
        return mqtt_;
    }

    // On the MQTT thread: copies the PIN into the wake-up, touches nothing else.
    static void on_mqtt_event(const void* message, void* context) {
        const auto* event = static_cast<const MqttEvent*>(message);
        // The subscription delivers whatever the service publishes, so events of other types are
        // dropped before the union-like PIN fields are read.
        if(event->type != MqttEventTypeLinkPinReceived) return;
        LinkPinMessage pin{};
        if(event->link_pin_received.pin != nullptr) {
            // Copies at most four characters into the zeroed buffer, so the fifth byte stays NUL.
            // "1234" arrives whole, and "123456" would be cut to "1234".
            strncpy(pin.pin, event->link_pin_received.pin, LinkPinSize - 1);
        }
        pin.expires_at = uint32_t(event->link_pin_received.expires_at);
        static_cast<MqttLinkContext*>(context)->wake(&pin, sizeof(pin));
    }

  protected:
    void on_woken(struct mg_connection* c, const void* data, size_t length) override {
        LinkPinMessage pin{};
        // A payload of any other size is not copied. The message then stays zeroed, and the reply
        // carries an empty code and the time 0.
        if(length == sizeof(pin)) memcpy(&pin, data, sizeof(pin));
        // Repeats the termination on the receiving side, since MG_ESC reads the PIN as a C string.
        pin.pin[LinkPinSize - 1] = '\0';
        // Four plain characters and the largest 32-bit time, 4294967295, make a body of 42
        // characters, which leaves room for escapes and the terminator.
        char body[64];
        // MG_ESC adds the quotes around the PIN itself, so the format has none there, whereas the
        // time is quoted by hand and goes out as a string.
        mg_snprintf(body, sizeof(body), "{\"code\":%m,\"expires_at\":\"%lu\"}\n", MG_ESC(pin.pin),
                    (unsigned long)pin.expires_at);
        http_api_reply_and_close(c, 200, body);
    }
    void on_timeout(struct mg_connection* c) override {
        http_api_reply_and_close(c, 503, "{\"error\":\"PIN request timeout\"}\n");
    }

  private:
    Mqtt* mqtt_;
};

// Checks the link status, then leaves the connection waiting for a PIN event. The MQTT record is
// closed here on the early refusal; once the MqttLinkContext exists, closing is its job and must
// not be done here as well.
void account_link(struct mg_connection* c) {
    Mqtt* mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    MqttStatus status = mqtt_get_status(mqtt);
    // Just one status lets a PIN be requested. Of the rest, an existing link gets its own text and
    // all others are reported as not connected.
    if(status != MqttStatusConnectedNotLinked) {
        rova_record_close(RECORD_MQTT);
        http_reply_error(c, 400, status == MqttStatusConnectedLinked ? "Already linked" : "Not connected", false);
        return;
    }
    auto* link = new MqttLinkContext(mqtt); // keeps the record until the connection closes
    // Subscribing comes before the PIN request below. The other way round, a quick answer could be
    // published before anyone listens, and the client would wait for the timeout.
    link->start(c, mqtt_get_pubsub(mqtt), MqttLinkContext::on_mqtt_event);
    link->arm_timeout(LinkPinTimeoutMs);
    if(!mqtt_request_link_pin(link->mqtt())) {
        // The session went away in between: no PIN can come
        link->cancel();
        http_reply_error(c, 400, "Not connected", false);
    }
}

bool account_link_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    // A path that goes on after the route is not handled here, and false tells the dispatcher so.
    // The other handlers below open with the same test.
    if(path[0] != '\0') return false;
    account_link(c);
    return true;
}

void add_string(cJSON* o, const char* key, RovaString* value) {
    // cJSON copies the text, so account_info may free its strings while the object is still in
    // use.
    cJSON_AddStringToObject(o, key, rova_string_get_cstr(value));
}

bool account_info(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    // The caller supplies the three strings and the service fills them in. They are freed below
    // whether or not the session turns out valid.
    MqttSessionInfo info = {rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), false};
    Mqtt* mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    mqtt_get_session_info(mqtt, &info);
    rova_record_close(RECORD_MQTT);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddBoolToObject(o, "linked", info.is_valid);
    // Without a valid session the reply is just {"linked":false}, and the strings are not read.
    if(info.is_valid) {
        add_string(o, "id", info.session_id);
        add_string(o, "email", info.email);
        add_string(o, "user_id", info.user_id);
    }
    rova_string_free(info.session_id);
    rova_string_free(info.email);
    rova_string_free(info.user_id);
    http_api_reply_json(c, 200, o, false);
    cJSON_Delete(o);
    return true;
}

bool account_status(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    Mqtt* mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    MqttStatus status = mqtt_get_status(mqtt);
    rova_record_close(RECORD_MQTT);
    // Linked and not linked both come out as "connected", since this route reports the connection
    // alone; account/info tells whether there is a link.
    const char* name = status == MqttStatusError          ? "error"
                       : status == MqttStatusNotConnected ? "disconnected"
                                                          : "connected";
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"status\":\"%s\"}\n", name);
    return true;
}

bool account_backend(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    Mqtt* mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    // The route admits GET and PUT, so the else branch below is the PUT. Both branches fall
    // through to the single close of the record at the end.
    if(method == HttpMethodGet) {
        MqttConfig config;
        mqtt_get_config(mqtt, &config);
        char* text = mqtt_config_serialize(&config);
        if(text == nullptr) {
            http_reply_error(c, 503, "Service Unavailable", false);
        } else {
            http_api_reply_text(c, 200, text);
            // The serialized text belongs to this function and came from cJSON's allocator, so it
            // goes back through cJSON_free and not free.
            cJSON_free(text);
        }
    } else {
        // The request body is a pointer and a length without a terminator, while the deserializer
        // wants a C string, hence the copy. A null buffer becomes the empty string, as std::string
        // must not be built from null.
        std::string body(hm->body.buf == nullptr ? "" : std::string(hm->body.buf, hm->body.len));
        MqttConfig config{};
        // Two refusals with different texts: a body that does not parse never reaches the service,
        // and a parsed one can still be turned down by mqtt_set_config.
        if(!mqtt_config_deserialize(body.c_str(), &config)) {
            http_reply_error(c, 400, "Malformed request", false);
        } else if(!mqtt_set_config(mqtt, &config)) {
            http_reply_error(c, 400, "Invalid value", false);
        } else {
            http_api_reply_ok(c);
        }
    }
    rova_record_close(RECORD_MQTT);
    return true;
}

// ---- smart_home

bool switch_get(Matter* matter, struct mg_connection* c) {
    MatterSwitchState state = MatterSwitchStateUnknown;
    rova_state_get(matter_get_switch_state(matter), &state);
    // Unknown has to be sorted out first, because the reply below has just true and false and
    // would report it as false.
    if(state == MatterSwitchStateUnknown) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
    } else {
        mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"state\":%s}\n", state == MatterSwitchStateOn ? "true" : "false");
    }
    return true;
}

// Every value is checked before any is applied, so a refused request
// changes nothing.
bool switch_post(Matter* matter, struct mg_connection* c, struct mg_http_message* hm) {
    cJSON* body = http_api_body_json(hm);
    // Looking up a key in a null or non-object body gives null in cJSON, so both lookups can run
    // before cJSON_IsObject is tested.
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(body, "state");
    const cJSON* startup = cJSON_GetObjectItemCaseSensitive(body, "startup");
    // A key that is present with a JSON null counts as the wrong type: {"state":null} is refused
    // and not treated as absent.
    bool bad_type = (state != nullptr && !cJSON_IsBool(state)) || (startup != nullptr && !cJSON_IsString(startup));
    if(!cJSON_IsObject(body) || bad_type || (state == nullptr && startup == nullptr)) {
        cJSON_Delete(body);
        http_reply_error(c, 400, "Bad Request", false);
        return true;
    }
    // Stays -1 when no startup mode was given or its name is unknown. Otherwise it is the index in
    // the name table, so "toggle" gives 2, which is cast to the enum below.
    int mode = -1;
    if(startup != nullptr) {
        for(size_t i = 0; i < MatterStartupModeNames.size(); i++) {
            if(strcmp(startup->valuestring, MatterStartupModeNames[i]) == 0) mode = int(i);
        }
    }
    // Taken out before the tree is deleted. From there on, state and startup serve just as "was
    // given" flags and must not be dereferenced.
    bool turn_on = cJSON_IsTrue(state);
    cJSON_Delete(body);
    // Tested before the state is applied, so {"state":true,"startup":"x"} leaves the switch as it
    // was.
    if(startup != nullptr && mode < 0) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
        return true;
    }
    if(state != nullptr &&
       matter_set_switch_state(matter, turn_on ? MatterSwitchStateOn : MatterSwitchStateOff) != MatterStatusOk) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
        return true;
    }
    // At this point mode is 0 or more exactly when a startup mode was given, since an unknown name
    // has been turned away above.
    if(mode >= 0 && matter_set_switch_startup_mode(matter, MatterSwitchStartupMode(mode)) != MatterStatusOk) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
        return true;
    }
    http_api_reply_ok(c);
    return true;
}

bool smart_home_switch(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                       void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_MATTER);
    Matter* matter = record.get_or_reply<Matter>(c, SmartHomeUnavailable);
    // get_or_reply has sent the error reply already, so the request counts as handled and nothing
    // more may be written.
    if(matter == nullptr) return true;
    return method == HttpMethodGet ? switch_get(matter, c) : switch_post(matter, c, hm);
}

void pairing_get(Matter* matter, struct mg_connection* c) {
    MatterCommissionedFabrics fabrics{};
    if(matter_get_commissioned_fabrics(matter, &fabrics) != MatterStatusOk) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
        return;
    }
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "fabric_count", fabrics.count);
    cJSON* latest = cJSON_AddObjectToObject(o, "latest_pairing_status");
    // A status beyond the name table is reported as "failed", which keeps the index within the
    // array.
    const char* name = fabrics.last_status < MatterCommissioningNames.size()
                           ? MatterCommissioningNames[fabrics.last_status]
                           : MatterCommissioningNames[MatterCommissioningStatusFailed];
    cJSON_AddStringToObject(latest, "value", name);
    // Zero means there is no time to report, and the key is left out. The division is on integers
    // and drops the rest, so 1999 becomes 1.
    if(fabrics.last_status_at != 0) cJSON_AddNumberToObject(latest, "timestamp", double(fabrics.last_status_at / 1000));
    http_api_reply_json(c, 200, o, false);
    cJSON_Delete(o);
}

void pairing_post(Matter* matter, struct mg_connection* c) {
    MatterCommissioningInfo info{};
    if(matter_enable_commissioning(matter, &info) != MatterStatusOk) {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
        return;
    }
    // Both codes are read as C strings below, so their last byte is forced to NUL whatever the
    // Matter call filled in.
    info.qr_code[sizeof(info.qr_code) - 1] = '\0';
    info.manual_code[sizeof(info.manual_code) - 1] = '\0';
    // The largest 64-bit value has 20 digits, so the text and its terminator fit.
    char until[24];
    // The end of the window in milliseconds: the clock plus the duration in seconds times 1000.
    // The duration is widened to 64 bits first so the product cannot wrap. With the clock at 5000
    // and a window of 900 s the result is "905000".
    snprintf(until, sizeof(until), "%" PRIu64,
             uint64_t(rova_hal_rtc_get_timestamp_ms()) + uint64_t(info.window_duration_s) * 1000u);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "available_until", until);
    cJSON_AddStringToObject(o, "qr_code", info.qr_code);
    cJSON_AddStringToObject(o, "manual_code", info.manual_code);
    http_api_reply_json(c, 200, o, false);
    cJSON_Delete(o);
}

bool smart_home_pairing(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    HttpApiRecord record(RECORD_MATTER);
    Matter* matter = record.get_or_reply<Matter>(c, SmartHomeUnavailable);
    if(matter == nullptr) return true;
    // GET reads the pairing state, POST opens a commissioning window, and DELETE, the one method
    // left by the route table, ends up in the factory reset.
    if(method == HttpMethodGet) {
        pairing_get(matter, c);
    } else if(method == HttpMethodPost) {
        pairing_post(matter, c);
    } else if(matter_factory_reset(matter, MatterRebootAutomatically) == MatterStatusOk) {
        http_api_reply_ok(c);
    } else {
        http_reply_error(c, 503, SmartHomeUnavailable, false);
    }
    return true;
}

bool account_root(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                  void* context) {
    (void)method, (void)hm, (void)context;
    // The family root itself unlinks; its routes have rows of their own
    if(path[0] != '\0') return false;
    Mqtt* mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    mqtt_unlink(mqtt);
    rova_record_close(RECORD_MQTT);
    http_api_reply_ok(c);
    return true;
}

// "account" itself after its routes, which share its prefix.
constexpr HttpHandler HandlersAccount[] = {
    http_api_route("account/link", HttpMethodPost, account_link_route),
    http_api_route("account/info", HttpMethodGet, account_info),
    http_api_route("account/status", HttpMethodGet, account_status),
    http_api_route("account/backend", HttpMethodGet | HttpMethodPut, account_backend),
    http_api_route("account", HttpMethodDelete, account_root),
    http_api_route("smart_home/pairing", HttpMethodGet | HttpMethodPost | HttpMethodDelete, smart_home_pairing),
    http_api_route("smart_home/switch", HttpMethodGet | HttpMethodPost, smart_home_switch),
};

} // namespace

// Takes the size from the table itself, so a new row needs no change here. The table has static
// storage and outlives the list's use of it.
void http_api_account_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersAccount, std::size(HandlersAccount));
}
