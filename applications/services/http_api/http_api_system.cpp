// The "time", "name", "audio", "input" and "log_dump" families: small
// routes over the time, device name, audio, input and log storage services.
// Server thread only; each route validates its input before it calls a
// service, and the services' blocking calls block this thread.
#include "http_api_families.h"

#include "audio/audio.h"
#include "datetime/datetime.h"
#include "device_name/device_name.h"
#include "input/input.h"
#include "log_storage/log_storage.h"
#include "text/path.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "storage_api/storage_api.h"
#include "time/time_srv.h"
#include "time_zone/tzutil.h"
#include "utz/utz.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

#define TAG_TIME "HttpTime"
#define TAG_AUDIO "HttpAudio"

namespace {

// Room for 26 characters and the terminator. The sizes below work the same way: text that does not
// fit its field makes http_api_query_var fail, so the request is refused rather than cut short.
constexpr size_t TimestampQuerySize = 27;
constexpr size_t TimezoneQuerySize = 18;
// Holds up to four characters, so "100" fits. The upper limit itself is enforced by the decimal
// parser in volume_post, not by this size.
constexpr size_t VolumeQuerySize = 5;
// One character and the terminator: "1" fits, "10" does not.
constexpr size_t SilentQuerySize = 2;
// The longest key name in the table, "settings", takes 8 characters and the terminator, 9 of these
// 10 bytes. A longer name added there needs a larger field, or it could not be matched.
constexpr size_t KeyQuerySize = 10;
// Also sets the limit in log_filename_valid: 63 characters at most.
constexpr size_t FilenameQuerySize = 64;
constexpr uint64_t AudioStopTimeoutMs = 30000;

// A macro rather than a constant, so that the compiler can join it to a literal as the next line
// does. The trailing slash is part of that joining.
#define SOUNDS_DIR "/ext/apps_assets/shared/sounds/"
constexpr const char* VolumeFeedbackSound = SOUNDS_DIR "volume_change.snd";

struct ApiInputKey {
    const char* name;
    InputKey key;
};

// Names are compared with strcmp, so case matters: "up" matches and "Up" is answered with 400.
constexpr ApiInputKey ApiInputKeys[] = {
    {"up", InputKeyUp},       {"down", InputKeyDown},         {"ok", InputKeyOk},         {"back", InputKeyBack},
    {"start", InputKeyStart}, {"vexa", InputKeyVexa},         {"custom", InputKeyCustom}, {"off", InputKeyOff},
    {"apps", InputKeyApps},   {"settings", InputKeySettings},
};

struct DeviceNameErrorText {
    DeviceNameError error;
    int status;
    const char* text;
};

// Searched by error value, so the order of rows is free. An error without a row gets the general
// 500 reply at the end of name_route.
constexpr DeviceNameErrorText DeviceNameErrorTexts[] = {
    {DeviceNameErrorEmpty, 400, "Name is empty"},
    {DeviceNameErrorTooLong, 400, "Name is too long"},
    {DeviceNameErrorIllegalChar, 400, "Name contains disallowed character"},
    {DeviceNameErrorOnlySpaces, 400, "Name consists of only spaces"},
    // The name is in use but not stored: the client may try again
    {DeviceNameErrorSaveFailed, 500, "Name could not be saved"},
};

// ---- time

DateTime rtc_now() {
    // Reads the hardware clock directly, not through the time service, and keeps just the date and
    // time part of the converted value. The time zone lookups take the result as the moment they
    // work for.
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    return datetime_from_rtc(&reading).dt;
}

// The caller owns the returned object: timezone_get deletes it, while time_tzlist hands it to an
// array that is deleted with its root. cJSON copies the strings it is given, so the local buffers
// may go out of scope on return.
cJSON* zone_json(const TzutilTzInfo& info) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "name", info.name);
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&info.offset, offset);
    cJSON_AddStringToObject(o, "offset", offset);
    char abbr[16];
    tzutil_get_abbr(&info, abbr, sizeof(abbr));
    cJSON_AddStringToObject(o, "abbr", abbr);
    return o;
}

void time_root_get(struct mg_connection* c) {
    Time* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    // The local time is returned by value, so the record can be closed before the text is
    // formatted.
    LocalTime local = time_get_local_time(time);
    rova_record_close(RECORD_TIME);
    char stamp[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&local, stamp);
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"timestamp\":\"%s\"}\n", stamp);
}

bool time_timestamp_post(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message* hm, void*) {
    // The path is what follows the route's name. With anything left over the handler returns false
    // and sends no reply; true means the request was taken, error replies included.
    if(path[0] != '\0') return false;
    char text[TimestampQuerySize];
    DateTime utc;
    if(!http_api_query_var(hm, "timestamp", text, sizeof(text)) || !datetime_parse_timestamp(text, &utc)) {
        ROVA_LOG_E(TAG_TIME, "Error parsing timestamp: %s", text);
        http_api_reply_bad_request(c);
        return true;
    }
    // The parsed value is written straight to the hardware clock; the time service takes no part
    // in this route.
    const RovaHalRtcDateTime reading = datetime_to_rtc(&utc);
    rova_hal_rtc_set_datetime(&reading);
    http_api_reply_ok(c);
    return true;
}

void timezone_get(struct mg_connection* c) {
    Time* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    TimeSettingsV1 settings;
    time_get_settings(time, &settings);
    rova_record_close(RECORD_TIME);
    DateTime now = rtc_now();
    TzutilTzInfo info;
    // The null test must come first, as the lookup needs a name. An unset zone and an unknown one
    // get the same 400.
    if(settings.timezone.name == nullptr || !tzutil_get_info_by_name(settings.timezone.name, &now, &info)) {
        http_api_reply_bad_request(c);
        return;
    }
    cJSON* o = zone_json(info);
    http_api_reply_json(c, 200, o, false);
    cJSON_Delete(o);
}

void timezone_post(struct mg_connection* c, struct mg_http_message* hm) {
    char name[TimezoneQuerySize];
    DateTime now = rtc_now();
    TzutilTzInfo info;
    // Filled by a second lookup that is given info.name, the name found by the first, and not the
    // client's text. The zone to be stored thus follows from the entry that was matched.
    utz_zone_t zone;
    // Only a whole name: the table's own lookup also takes a prefix (an
    // empty text would pick the first zone)
    if(!http_api_query_var(hm, "timezone", name, sizeof(name)) || name[0] == '\0') {
        http_api_reply_bad_request(c);
        return;
    }
    // A name that is not one of ours ("Europe/Berlin" where the device says
    // "Berlin"): the reply says where the names are.
    if(!tzutil_get_info_by_name(name, &now, &info) || !utz_get_zone_by_name(info.name, &zone)) {
        http_reply_error(c, 400, "Unknown time zone: GET /api/time/tzlist lists the zones", false);
        return;
    }
    ROVA_LOG_D(TAG_TIME, "Set timezone %s", zone.name);
    Time* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    TimeSettingsV1 settings;
    // The settings are written back as one structure, so the current ones are read first and the
    // zone alone is replaced. Without this read the other fields would be saved with undefined
    // contents.
    time_get_settings(time, &settings);
    settings.timezone = zone;
    bool saved = time_set_settings(time, &settings);
    rova_record_close(RECORD_TIME);
    if(saved) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_bad_request(c);
    }
}

bool time_timezone(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    // The handler table admits GET and POST here, so the other branch is the POST.
    if(method == HttpMethodGet) {
        timezone_get(c);
    } else {
        timezone_post(c, hm);
    }
    return true;
}

bool time_tzlist(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message*, void*) {
    if(path[0] != '\0') return false;
    // Read once for the whole list, so that the offsets of all entries refer to the same moment.
    DateTime now = rtc_now();
    TzutilTzInfoList zones = tzutil_compile_zone_list(&now);
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "list");
    for(size_t i = 0; i < zones.count; i++) {
        cJSON_AddItemToArray(list, zone_json(zones.entries[i]));
    }
    // The entries can go before the reply is sent, because zone_json has already copied their text
    // into the JSON tree.
    tzutil_info_list_free(&zones);
    http_api_reply_json(c, 200, root, false);
    cJSON_Delete(root);
    return true;
}

// ---- name

bool name_route(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    if(method == HttpMethodGet) {
        DeviceName* names = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
        RovaString* name = rova_string_alloc();
        device_name_get(names, name);
        rova_record_close(RECORD_DEVICE_NAME);
        // Mongoose's %m puts the double quotes around the escaped text itself, which is why the
        // format has none around the name.
        mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"name\":%m}\n", MG_ESC(rova_string_get_cstr(name)));
        // Freed after the reply, which formats straight from this string's buffer.
        rova_string_free(name);
        return true;
    }
    cJSON* body = http_api_body_json(hm);
    // cJSON's lookups and type tests accept a null object, so a body that did not parse needs no
    // test of its own: it fails the object check below. The size check wants "name" alone, so
    // {"name":"A","x":1} has two members and is refused.
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(body, "name");
    // A name with an encoded NUL would be kept cut at it: refused, as the
    // query values are
    if(!cJSON_IsObject(body) || cJSON_GetArraySize(body) != 1 || !cJSON_IsString(value) ||
       http_api_body_has_encoded_nul(hm)) {
        cJSON_Delete(body);
        http_api_reply_bad_request(c);
        return true;
    }
    // The text is copied before the body is deleted, since value points into the body's tree.
    RovaString* name = rova_string_alloc_set_str(value->valuestring);
    cJSON_Delete(body);
    DeviceName* names = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    DeviceNameError error = device_name_set(names, name);
    rova_record_close(RECORD_DEVICE_NAME);
    rova_string_free(name);
    if(error == DeviceNameErrorNone) {
        http_api_reply_ok(c);
        return true;
    }
    for(const DeviceNameErrorText& e : DeviceNameErrorTexts) {
        if(e.error == error) {
            http_reply_error(c, e.status, e.text, false);
            return true;
        }
    }
    // Reached when the service returns an error that the table does not list, so that the client
    // still gets an answer.
    http_reply_error(c, 500, "Name could not be saved", false);
    return true;
}

// ---- audio

// Holds the amplifier around one blocking play request.
bool play_held(Audio* audio, const char* file) {
    audio_enable(audio);
    bool started = audio_play_file(audio, file);
    // Runs whether or not the file was accepted, so that each enable is paired with one disable.
    audio_disable(audio);
    return started;
}

// The file a play body names; empty with `fault` set when it names none.
std::string play_target(const cJSON* body, const char** fault) {
    // Exactly one of the two path keys must be present, next to a non-empty application_name,
    // which is required for stock sounds too. The results are tied: a returned file is empty
    // exactly when a fault was set, and audio_play_post tests just the fault.
    const cJSON* app = cJSON_GetObjectItemCaseSensitive(body, "application_name");
    const cJSON* path = cJSON_GetObjectItemCaseSensitive(body, "path");
    const cJSON* stock = cJSON_GetObjectItemCaseSensitive(body, "stock_path");
    if(!cJSON_IsString(app) || app->valuestring[0] == '\0') {
        *fault = "Missing application_name";
        return {};
    }
    // Counts keys, not usable values: with "path":"a" and "stock_path":null both keys exist and
    // the request is refused.
    if(path != nullptr && stock != nullptr) {
        *fault = "Both path and stock_path are defined";
        return {};
    }
    // Also catches a key of the wrong type: "path":5 is present but is no string, so it is
    // reported as missing.
    if(!cJSON_IsString(path) && !cJSON_IsString(stock)) {
        *fault = "Missing path or stock_path";
        return {};
    }
    if(cJSON_IsString(path)) {
        // Neither the name nor the path may climb out of the app's assets
        std::string file = strchr(app->valuestring, '/') != nullptr || strchr(app->valuestring, '\\') != nullptr
                               ? std::string()
                               : http_api_user_asset_path(app->valuestring, path->valuestring);
        if(file.empty()) *fault = "Invalid path";
        return file;
    }
    // Here stock is known to be a string: the checks above leave at least one string, and path was
    // not it.
    std::string file = http_api_stock_file(SOUNDS_DIR, stock->valuestring);
    if(file.empty()) *fault = "Wrong file name";
    return file;
}

bool audio_play_post(struct mg_connection* c, struct mg_http_message* hm) {
    cJSON* body = http_api_body_json(hm);
    const char* fault = nullptr;
    std::string file = play_target(body, &fault);
    // Neither result depends on the body any more: the file is a string of its own, and the fault
    // points to a literal.
    cJSON_Delete(body);
    if(fault != nullptr) {
        http_reply_error(c, 400, fault, false);
        return true;
    }
    // The audio service takes a file without opening it while another sound
    // plays or the amplifier settles; a missing or empty file would then be
    // reported as played
    Storage* storage = http_api_record_held<Storage>(RECORD_STORAGE);
    FileInfo info{};
    // The tests run in this order because info is filled in by a successful stat. A missing file,
    // a directory and an empty file all end in the 404 below, as does a play request that the
    // audio service turns down.
    bool playable =
        storage_common_stat(storage, file.c_str(), &info) == FSE_OK && !file_info_is_dir(&info) && info.size > 0;
    bool started = false;
    if(playable) {
        Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
        started = play_held(audio, file.c_str());
        rova_record_close(RECORD_AUDIO);
    }
    if(started) {
        http_api_reply_ok(c);
    } else {
        http_reply_error(c, 404, "Failed to play audio", false);
    }
    return true;
}

// DELETE "play": answered when the sound has faded out.
class StopResponseContext final : public HttpApiDeferredReply {
  public:
    // A static function, because the subscription takes a plain function pointer; the object comes
    // back through context. Events other than the end of play are dropped, so the client keeps
    // waiting through them.
    static void on_audio_event(const void* message, void* context) {
        if(static_cast<const AudioEvent*>(message)->type != AudioEventPlayEnd) return;
        // The byte carries no meaning: on_woken ignores the data and its length, and being woken
        // is the whole message.
        static const char ended = 1;
        static_cast<StopResponseContext*>(context)->wake(&ended, sizeof(ended));
    }

  protected:
    void on_woken(struct mg_connection* c, const void*, size_t) override {
        http_api_reply_and_close(c, 200, HTTP_RESULT_OK);
    }
    // Answers a client whose stop was accepted but whose end event did not arrive in time.
    void on_timeout(struct mg_connection* c) override {
        http_api_reply_and_close(c, 503, "{\"error\":\"Audio stop timeout\"}\n");
    }
};

bool audio_play_delete(struct mg_connection* c) {
    Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    auto* stop = new StopResponseContext();
    // Subscribed before the stop, so the end of the fade cannot be missed
    stop->start(c, audio_get_pubsub(audio), StopResponseContext::on_audio_event);
    // A false result means that nothing was playing, so no end event is to be expected and the
    // waiting reply has to be withdrawn.
    bool stopping = audio_stop(audio);
    rova_record_close(RECORD_AUDIO);
    if(!stopping) {
        // Cancelled before the direct 410 reply, so that the waiting object does not answer the
        // same request as well.
        stop->cancel();
        http_reply_error(c, 410, "No audio is playing", false);
        return true;
    }
    // The 30 seconds are started once a stop is really under way. The handler returns true here
    // with the reply still to come, from on_woken or on_timeout.
    stop->arm_timeout(AudioStopTimeoutMs);
    return true;
}

bool audio_play(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    return method == HttpMethodPost ? audio_play_post(c, hm) : audio_play_delete(c);
}

void volume_get(struct mg_connection* c) {
    Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    float volume = audio_get_volume(audio);
    rova_record_close(RECORD_AUDIO);
    // The service keeps a fraction and the API speaks in percent, so 0.5 is sent as 50. Rounding
    // to nearest keeps a product that falls a little below a whole number from losing one percent.
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n", (unsigned long)lroundf(volume * 100.0f));
}

void volume_post(struct mg_connection* c, struct mg_http_message* hm) {
    char text[VolumeQuerySize];
    char silent_text[SilentQuerySize];
    uint32_t volume = 0;
    if(hm->query.len == 0 || !http_api_query_var(hm, "volume", text, sizeof(text)) ||
       !http_api_parse_decimal(text, 100, &volume)) {
        http_api_reply_bad_request(c);
        return;
    }
    // Leaving the parameter out means that the feedback sound is played.
    bool silent = false;
    // Presence is tested apart from the value, so that "silent=true" or "silent=10" is refused
    // instead of passing for an absent parameter. Nothing has been changed yet at this point.
    if(http_api_query_has(hm, "silent")) {
        if(!http_api_query_var(hm, "silent", silent_text, sizeof(silent_text)) ||
           (strcmp(silent_text, "0") != 0 && strcmp(silent_text, "1") != 0)) {
            http_api_reply_bad_request(c);
            return;
        }
        silent = silent_text[0] == '1';
    }
    Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    // A volume the device could not keep is not answered as kept
    const bool stored = audio_set_volume_and_wait(audio, float(volume) / 100.0f);
    // Comes after the volume is set, so that the sound lets the user hear the new level. Whether
    // it could be played does not affect the reply.
    if(!silent) play_held(audio, VolumeFeedbackSound);
    rova_record_close(RECORD_AUDIO);
    ROVA_LOG_D(TAG_AUDIO, "HTTP Volume = %d", int(volume));
    if(stored) {
        http_api_reply_ok(c);
    } else {
        http_reply_error(c, 500, "Volume could not be saved", false);
    }
}

bool audio_volume(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    if(method == HttpMethodGet) {
        volume_get(c);
    } else {
        volume_post(c, hm);
    }
    return true;
}

// ---- input

bool input_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    char name[KeyQuerySize];
    // A missing key, one too long for the field and one not in the table all fall through to the
    // single 400 at the end.
    if(http_api_query_var(hm, "key", name, sizeof(name))) {
        for(const ApiInputKey& k : ApiInputKeys) {
            if(strcmp(k.name, name) != 0) continue;
            Input* input = static_cast<Input*>(rova_record_open(RECORD_INPUT));
            input_key_toggle(input, k.key);
            rova_record_close(RECORD_INPUT);
            http_api_reply_ok(c);
            return true;
        }
    }
    http_api_reply_bad_request(c);
    return true;
}

// ---- log_dump

bool log_filename_valid(const char* name) {
    size_t n = strlen(name);
    // An empty name would give a file called just ".txt".
    if(n < 1 || n > FilenameQuerySize - 1) return false;
    for(size_t i = 0; i < n; i++) {
        char ch = name[i];
        // Dots and slashes are not in the set, so a name can neither bring its own extension nor
        // point into another directory. Plain range tests keep the result independent of the
        // locale.
        bool ok =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        if(!ok) return false;
    }
    return true;
}

bool log_dump_route(const char* path, HttpMethod, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(path[0] != '\0') return false;
    // Used when the request has no filename parameter at all.
    std::string target = LOG_STORAGE_DEFAULT_DUMP_PATH;
    if(http_api_query_has(hm, "filename")) {
        // A name too long for its field is refused, not taken as absent
        char name[FilenameQuerySize];
        if(!http_api_query_var(hm, "filename", name, sizeof(name)) || !log_filename_valid(name)) {
            http_api_reply_bad_request(c);
            return true;
        }
        RovaString* out = rova_string_alloc();
        // The name "boot_1" becomes "boot_1.txt" under /ext.
        path_concat("/ext", (std::string(name) + ".txt").c_str(), out);
        // Assigning to the std::string copies the text, so the source can be freed on the next
        // line.
        target = rova_string_get_cstr(out);
        rova_string_free(out);
    }
    LogStorage* logs = static_cast<LogStorage*>(rova_record_open(RECORD_LOG_STORAGE));
    bool written = log_storage_dump(logs, target.c_str());
    rova_record_close(RECORD_LOG_STORAGE);
    if(written) {
        // The path goes into the JSON without escaping. A name from the client can hold letters,
        // digits, '-' and '_' alone, none of which JSON needs escaped.
        mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\",\"path\":\"%s\"}\n", target.c_str());
    } else {
        http_reply_error(c, 508, "Failed to dump logs.", false);
    }
    return true;
}

bool time_root(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
               void* context) {
    (void)method, (void)hm, (void)context;
    // The family root answers only itself; its routes have rows of their own
    if(path[0] != '\0') return false;
    time_root_get(c);
    return true;
}

// "time" itself after its routes, which share its prefix.
constexpr HttpHandler HandlersSystem[] = {
    http_api_route("time/timestamp", HttpMethodPost, time_timestamp_post),
    http_api_route("time/timezone", HttpMethodGet | HttpMethodPost, time_timezone),
    http_api_route("time/tzlist", HttpMethodGet, time_tzlist),
    http_api_route("time", HttpMethodGet, time_root),
    http_api_route("name", HttpMethodGet | HttpMethodPost, name_route),
    http_api_route("audio/play", HttpMethodPost | HttpMethodDelete, audio_play),
    http_api_route("audio/volume", HttpMethodGet | HttpMethodPost, audio_volume),
    http_api_route("input", HttpMethodPost, input_route),
    http_api_route("log_dump", HttpMethodPost, log_dump_route),
};

} // namespace

void http_api_system_register(HttpHandlersList* list) {
    // The table has static storage, so it outlives this call.
    http_handlers_add_table(list, HandlersSystem, std::size(HandlersSystem));
}
