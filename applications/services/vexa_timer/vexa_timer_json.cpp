/*
 * Converts timer snapshots and profiles between their structs and JSON through cJSON, and checks
 * their values against fixed limits. Incoming text is parsed by parse_object, which hands the root
 * to a reader and frees the tree afterwards; the readers pull out typed fields and give up at the
 * first one that is missing or malformed. A snapshot is range-checked as the last step of reading,
 * while a profile or config is checked for shape alone, so its caller still has to run the
 * matching validity function. The serializers build a tree, print it and hand the text to the
 * caller. Nothing is kept between calls.
 */
#include "vexa_timer/vexa_timer_json.h"

#include "rova_hal/rova_hal_rtc.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// 24 hours. There is no lower limit beside it: a simple timer of 0 ms passes validation.
constexpr uint32_t SimpleTotalMaxMs = 86400000;
constexpr uint32_t IntervalCyclesMin = 2;
constexpr uint32_t IntervalCyclesMax = 35;
// The interval limits are inclusive and apply to work and rest alike: 300000 ms is 5 minutes,
// 28800000 ms is 8 hours.
constexpr uint32_t IntervalTimeMinMs = 300000;
constexpr uint32_t IntervalTimeMaxMs = 28800000;
constexpr uint32_t IntervalIndexMax = 68;
// Characters of a card id without its terminator: 32 hex digits and 4 dashes. A buffer for one
// needs 37 bytes.
constexpr size_t CardIdLength = 36;

// Indexed by VexaTimerSnapshotType, and text_index turns a position back into the enum, so the
// order must follow the enum. A new type needs its text here, or its slot is a null pointer that
// strcmp would read.
constexpr std::array<const char*, VexaTimerSnapshotTypeMax> SnapshotTypeTexts = {
    "NOT_STARTED",
    "INFINITE",
    "SIMPLE",
    "INTERVAL",
};

// Indexed by VexaTimerMode under the same rule. VexaTimerModeMax has no text; the config functions
// use it for "no mode" and express it by leaving "type" out.
constexpr std::array<const char*, VexaTimerModeMax> ModeTexts = {
    "INFINITE",
    "SIMPLE",
    "INTERVAL",
};

// Used by read_snapshot_body when a snapshot carries no usable app settings.
constexpr VexaAppConfig SnapshotDefaultAppConfig = {"vexa", true, false};

// ---- numbers: a fraction is cut off (milliseconds have none worth keeping),
// but a number the type cannot hold is refused before any conversion, since
// the cast of a negative, huge or non-finite double is no value at all.

std::optional<double> whole_number(const cJSON* item) {
    // cJSON_IsNumber is false for a null item, so a missing key ends here as well and the read_
    // functions need no test of their own.
    if(!cJSON_IsNumber(item)) return std::nullopt;
    const double value = item->valuedouble;
    if(!std::isfinite(value)) return std::nullopt;
    return std::trunc(value);
}

bool read_u32(const cJSON* object, const char* key, uint32_t* out) {
    const auto value = whole_number(cJSON_GetObjectItemCaseSensitive(object, key));
    if(!value || *value < 0 || *value > double(std::numeric_limits<uint32_t>::max())) return false;
    *out = uint32_t(*value);
    return true;
}

bool read_i32(const cJSON* object, const char* key, int32_t* out) {
    const auto value = whole_number(cJSON_GetObjectItemCaseSensitive(object, key));
    // Both int32_t limits are exact as doubles, so inclusive comparisons are enough here, unlike
    // in read_i64.
    if(!value || *value < double(std::numeric_limits<int32_t>::min()) ||
       *value > double(std::numeric_limits<int32_t>::max()))
        return false;
    *out = int32_t(*value);
    return true;
}

// INT64_MAX itself is not a double and would round up to 2^63, so the upper bound is written as
// 2^63 and excluded. The number has already been through a double, so beyond 2^53 neighbouring
// integers can read as the same value.
bool read_i64(const cJSON* object, const char* key, int64_t* out) {
    const auto value = whole_number(cJSON_GetObjectItemCaseSensitive(object, key));
    // 2^63 is exactly representable; every double below it converts.
    if(!value || *value < -9223372036854775808.0 || *value >= 9223372036854775808.0) return false;
    *out = int64_t(*value);
    return true;
}

// Only JSON true and false count; 1 or "true" is refused and `out` stays as it was.
bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

// The longest prefix of at most `max_bytes` that ends on a character
// boundary: a cut never leaves half a UTF-8 sequence behind.
size_t utf8_cut_length(std::string_view text, size_t max_bytes) {
    if(text.size() <= max_bytes) return text.size();
    size_t length = max_bytes;
    // text[length] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut lies inside a character, so the cut moves back to the lead byte and drops that too. With
    // "ab" followed by E2 82 AC and a limit of 4, the bytes at 4 and 3 are continuations, the one
    // at 2 is not, and "ab" remains.
    while(length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80)
        length--;
    return length;
}

// `out_size` must be at least 1, since one byte is kept for the terminator and 0 would wrap round
// to a huge limit.
void copy_cut(char* out, size_t out_size, const char* text) {
    const size_t length = utf8_cut_length(text, out_size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

// Text too long for the buffer is shortened, not refused; a true result does not mean the whole
// string was kept.
bool read_string(const cJSON* object, const char* key, char* out, size_t out_size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsString(item)) return false;
    copy_cut(out, out_size, item->valuestring);
    return true;
}

bool read_app_config(const cJSON* object, VexaAppConfig* config) {
    if(!cJSON_IsObject(object)) return false;
    // Filled in a local first, so that `config` changes only when all three members were present
    // and of the right type.
    VexaAppConfig read = {};
    if(!read_string(object, "theme", read.theme_name, sizeof(read.theme_name)) ||
       !read_bool(object, "show_work_phase_only", &read.is_show_work_only_enabled) ||
       !read_bool(object, "trigger_smart_home", &read.is_smart_home_enabled))
        return false;
    // A name that could lead out of the themes' directory names no theme.
    if(!vexa_timer_theme_name_is_plain(read.theme_name)) read.theme_name[0] = '\0';
    *config = read;
    return true;
}

// These keys belong to the exchanged JSON. The settings file stores the same struct under other
// names, for example "theme_name" for "theme", so the two formats cannot be swapped.
void write_app_config(const VexaAppConfig* config, cJSON* parent) {
    cJSON* object = cJSON_AddObjectToObject(parent, "ovrelta_settings");
    cJSON_AddStringToObject(object, "theme", config->theme_name);
    cJSON_AddBoolToObject(object, "show_work_phase_only", config->is_show_work_only_enabled);
    cJSON_AddBoolToObject(object, "trigger_smart_home", config->is_smart_home_enabled);
}

// Writes straight into the given object, because the keys sit in "interval_settings" of a snapshot
// but directly in "timer_settings" of a profile. read_interval_config must keep the same four
// keys.
void write_interval_config(const VexaTimerIntervalConfig* config, cJSON* object) {
    cJSON_AddNumberToObject(object, "interval_work_ms", config->work_time_ms);
    cJSON_AddNumberToObject(object, "interval_rest_ms", config->rest_time_ms);
    cJSON_AddNumberToObject(object, "interval_work_cycles_count", config->cycles_count);
    cJSON_AddBoolToObject(object, "is_autostart_enabled", config->is_autostart_enabled);
}

// Stops at the first bad member, so `config` may be half filled when this returns false.
bool read_interval_config(const cJSON* object, VexaTimerIntervalConfig* config) {
    return read_u32(object, "interval_work_ms", &config->work_time_ms) &&
           read_u32(object, "interval_rest_ms", &config->rest_time_ms) &&
           read_u32(object, "interval_work_cycles_count", &config->cycles_count) &&
           read_bool(object, "is_autostart_enabled", &config->is_autostart_enabled);
}

// Exact, case-sensitive match. The returned position is cast to an enum by the callers, so `texts`
// has to be in enum order.
std::optional<uint8_t> text_index(const cJSON* item, const char* const* texts, size_t count) {
    if(!cJSON_IsString(item)) return std::nullopt;
    for(size_t i = 0; i < count; i++) {
        if(strcmp(item->valuestring, texts[i]) == 0) return uint8_t(i);
    }
    return std::nullopt;
}

bool interval_config_is_valid(const VexaTimerIntervalConfig* config) {
    return config->cycles_count >= IntervalCyclesMin && config->cycles_count <= IntervalCyclesMax &&
           config->work_time_ms >= IntervalTimeMinMs && config->work_time_ms <= IntervalTimeMaxMs &&
           config->rest_time_ms >= IntervalTimeMinMs && config->rest_time_ms <= IntervalTimeMaxMs;
}

// A time left equal to the total and a time left of 0 both pass.
bool interval_state_is_valid(const VexaTimerIntervalState* state) {
    return state->index <= IntervalIndexMax && state->time_total_ms >= state->time_left_ms &&
           state->time_left_ms <= IntervalTimeMaxMs;
}

bool snapshot_timestamp_is_valid(int64_t timestamp_ms) {
    const int64_t now = int64_t(rova_hal_rtc_get_timestamp_ms());
    // Any past time is accepted, 0 included. The subtraction runs only for a stamp later than now,
    // so a very negative stamp never reaches it.
    return timestamp_ms <= now || timestamp_ms - now <= VEXA_TIMER_SNAPSHOT_FUTURE_LIMIT_MS;
}

// Writes into `snapshot` as it goes: after false it may be partly changed, and after true the
// fields that the type does not use keep what they held before. Callers that care start from a
// zeroed snapshot.
bool read_snapshot_body(VexaTimerSnapshot* snapshot, const cJSON* body) {
    const auto type =
        text_index(cJSON_GetObjectItemCaseSensitive(body, "type"), SnapshotTypeTexts.data(), SnapshotTypeTexts.size());
    if(!type) return false;
    snapshot->type = VexaTimerSnapshotType(*type);
    if(snapshot->type != VexaTimerSnapshotTypeNotStarted) {
        const cJSON* card_id = cJSON_GetObjectItemCaseSensitive(body, "card_id");
        // The exact length is required before the copy, because memcpy takes 37 bytes including
        // the terminator. The pattern of digits and dashes is checked later by
        // vexa_timer_snapshot_is_valid.
        if(!cJSON_IsString(card_id) || strlen(card_id->valuestring) != CardIdLength) return false;
        memcpy(snapshot->common.card_id, card_id->valuestring, CardIdLength + 1);
        if(!read_bool(body, "is_paused", &snapshot->common.is_paused)) return false;
    }
    if(snapshot->type == VexaTimerSnapshotTypeSimple && !read_u32(body, "time_left_ms", &snapshot->simple.time_left_ms))
        return false;
    if(snapshot->type == VexaTimerSnapshotTypeInterval) {
        VexaTimerSnapshotInterval& interval = snapshot->interval;
        const cJSON* settings = cJSON_GetObjectItemCaseSensitive(body, "interval_settings");
        if(!read_u32(body, "current_interval", &interval.state.index) ||
           !read_u32(body, "current_interval_time_total_ms", &interval.state.time_total_ms) ||
           !read_u32(body, "current_interval_time_left_ms", &interval.state.time_left_ms) ||
           !cJSON_IsObject(settings) || !read_interval_config(settings, &interval.config))
            return false;
    }
    // The one optional part of a body: missing or malformed app settings fall back to the default
    // instead of rejecting a running timer's state.
    if(!read_app_config(cJSON_GetObjectItemCaseSensitive(body, "ovrelta_settings"), &snapshot->app_config)) {
        snapshot->app_config = SnapshotDefaultAppConfig;
    }
    return true;
}

// `text` need not be terminated, as `length` bounds the parse. Malformed input gives a null root,
// which cJSON_IsObject refuses and cJSON_Delete accepts. The reader must copy what it needs, since
// the tree is gone on return.
template <typename Reader> bool parse_object(const char* text, size_t length, Reader reader) {
    if(!text) return false;
    cJSON* root = cJSON_ParseWithLength(text, length);
    const bool ok = cJSON_IsObject(root) && reader(root);
    cJSON_Delete(root);
    return ok;
}

} // namespace

extern "C" {

const char* vexa_timer_snapshot_type_text(VexaTimerSnapshotType type) {
    rova_check(type < VexaTimerSnapshotTypeMax);
    return SnapshotTypeTexts[type];
}

// Refuses ".." anywhere, so "a..b" fails too, while an empty name passes. The cast to uint8_t
// matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and be taken
// for control characters.
bool vexa_timer_theme_name_is_plain(const char* name) {
    const std::string_view text = name;
    if(text.find("..") != std::string_view::npos) return false;
    for(const char c : text) {
        if(c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool vexa_timer_card_id_is_valid(const char* card_id) {
    // strnlen keeps the scan inside the buffer even if the id has no terminator.
    if(strnlen(card_id, VEXA_TIMER_CARD_ID_SIZE) != CardIdLength) return false;
    for(size_t i = 0; i < CardIdLength; i++) {
        const char c = card_id[i];
        // The dashes split the id into groups of 8, 4, 4, 4 and 12 digits. Upper and lower case
        // digits are both accepted.
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if(dash_position ? c != '-' : !isxdigit(uint8_t(c))) return false;
    }
    return true;
}

bool vexa_timer_config_is_valid(const VexaTimerConfig* config) {
    switch(config->mode) {
    case VexaTimerModeInfinite:
        return true;
    case VexaTimerModeSimple:
        return config->simple.total_time_ms <= SimpleTotalMaxMs;
    case VexaTimerModeInterval:
        return interval_config_is_valid(&config->interval);
    // VexaTimerModeMax lands here, so a config without a mode is invalid; the settings file allows
    // it through a test of its own.
    default:
        return false;
    }
}

// Covers the card id and the timer config only; title, app settings and timestamp are not looked
// at.
bool vexa_timer_profile_is_valid(const VexaTimerProfile* profile) {
    rova_check(profile);
    return vexa_timer_card_id_is_valid(profile->metadata.card_id) && vexa_timer_config_is_valid(&profile->timer_config);
}

bool vexa_timer_snapshot_is_valid(const VexaTimerSnapshot* snapshot) {
    rova_check(snapshot);
    // Applies to NotStarted as well. As the test uses the current clock, a snapshot that was valid
    // when written can be refused after the clock is set back.
    if(!snapshot_timestamp_is_valid(snapshot->timestamp_ms)) return false;
    switch(snapshot->type) {
    case VexaTimerSnapshotTypeNotStarted:
        return true;
    case VexaTimerSnapshotTypeInfinite:
        return vexa_timer_card_id_is_valid(snapshot->common.card_id);
    case VexaTimerSnapshotTypeSimple:
        return vexa_timer_card_id_is_valid(snapshot->common.card_id) &&
               snapshot->simple.time_left_ms <= SimpleTotalMaxMs;
    case VexaTimerSnapshotTypeInterval:
        return vexa_timer_card_id_is_valid(snapshot->common.card_id) &&
               interval_config_is_valid(&snapshot->interval.config) &&
               interval_state_is_valid(&snapshot->interval.state);
    default:
        return false;
    }
}

// Adds two siblings to `object`, "snapshot" and "snapshot_timestamp_ms", which is the layout
// vexa_timer_snapshot_deserialize_raw expects.
void vexa_timer_snapshot_serialize_raw(const VexaTimerSnapshot* snapshot, cJSON* object) {
    rova_check(snapshot && object);
    cJSON* body = cJSON_AddObjectToObject(object, "snapshot");
    cJSON_AddStringToObject(body, "type", vexa_timer_snapshot_type_text(snapshot->type));
    if(snapshot->type != VexaTimerSnapshotTypeNotStarted) {
        cJSON_AddStringToObject(body, "card_id", snapshot->common.card_id);
        cJSON_AddBoolToObject(body, "is_paused", snapshot->common.is_paused);
    }
    if(snapshot->type == VexaTimerSnapshotTypeSimple) {
        cJSON_AddNumberToObject(body, "time_left_ms", snapshot->simple.time_left_ms);
    }
    if(snapshot->type == VexaTimerSnapshotTypeInterval) {
        const VexaTimerSnapshotInterval& interval = snapshot->interval;
        cJSON_AddNumberToObject(body, "current_interval", interval.state.index);
        cJSON_AddNumberToObject(body, "current_interval_time_total_ms", interval.state.time_total_ms);
        cJSON_AddNumberToObject(body, "current_interval_time_left_ms", interval.state.time_left_ms);
        cJSON* settings = cJSON_AddObjectToObject(body, "interval_settings");
        // Written for readers of the JSON; read_snapshot_body takes the four interval values
        // without looking at this "type".
        cJSON_AddStringToObject(settings, "type", ModeTexts[VexaTimerModeInterval]);
        write_interval_config(&interval.config, settings);
    }
    write_app_config(&snapshot->app_config, body);
    cJSON_AddNumberToObject(object, "snapshot_timestamp_ms", double(snapshot->timestamp_ms));
}

// The caller owns the returned text and releases it with cJSON's allocator (cJSON_free).
char* vexa_timer_snapshot_serialize(const VexaTimerSnapshot* snapshot) {
    cJSON* root = cJSON_CreateObject();
    vexa_timer_snapshot_serialize_raw(snapshot, root);
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    // Printing returns null when memory runs out; the check stops there, so callers never receive
    // a null pointer.
    rova_check(text);
    return text;
}

// True means both well formed and within limits. On false `snapshot` may already hold some of the
// new values and should not be used.
bool vexa_timer_snapshot_deserialize_raw(VexaTimerSnapshot* snapshot, const cJSON* object) {
    rova_check(snapshot);
    if(!cJSON_IsObject(object)) return false;
    const cJSON* body = cJSON_GetObjectItemCaseSensitive(object, "snapshot");
    if(!cJSON_IsObject(body) || !read_snapshot_body(snapshot, body)) return false;
    if(!read_i64(object, "snapshot_timestamp_ms", &snapshot->timestamp_ms)) return false;
    return vexa_timer_snapshot_is_valid(snapshot);
}

bool vexa_timer_snapshot_deserialize(VexaTimerSnapshot* snapshot, const char* text, size_t length) {
    rova_check(snapshot);
    return parse_object(text, length,
                        [snapshot](const cJSON* root) { return vexa_timer_snapshot_deserialize_raw(snapshot, root); });
}

bool vexa_timer_config_serialize_raw(const VexaTimerConfig* config, cJSON* object) {
    // No mode is written as an object without "type", which vexa_timer_config_deserialize_raw
    // reads back as VexaTimerModeMax.
    if(config->mode >= VexaTimerModeMax) return true;
    cJSON_AddStringToObject(object, "type", ModeTexts[config->mode]);
    if(config->mode == VexaTimerModeSimple) {
        cJSON_AddNumberToObject(object, "total_time_ms", config->simple.total_time_ms);
    }
    if(config->mode == VexaTimerModeInterval) write_interval_config(&config->interval, object);
    return true;
}

// Checks shape, not limits: an interval of 1 ms is read without complaint. `config` is written
// only on success.
bool vexa_timer_config_deserialize_raw(VexaTimerConfig* config, const cJSON* object) {
    if(!cJSON_IsObject(object)) return false;
    VexaTimerConfig read = {};
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(object, "type");
    // Only an absent "type" means no mode. A "type" that is null or an unknown text is an error
    // and is refused below.
    if(!type) {
        read.mode = VexaTimerModeMax;
        *config = read;
        return true;
    }
    const auto mode = text_index(type, ModeTexts.data(), ModeTexts.size());
    if(!mode) return false;
    read.mode = VexaTimerMode(*mode);
    if(read.mode == VexaTimerModeSimple && !read_u32(object, "total_time_ms", &read.simple.total_time_ms)) return false;
    if(read.mode == VexaTimerModeInterval && !read_interval_config(object, &read.interval)) return false;
    *config = read;
    return true;
}

char* vexa_timer_profile_serialize(const VexaTimerProfile* profile) {
    rova_check(profile);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "sort_order", profile->metadata.sort_order);
    cJSON_AddStringToObject(root, "title", profile->metadata.title);
    cJSON_AddStringToObject(root, "id", profile->metadata.card_id);
    // A profile without a mode gets an empty "timer_settings" here, and
    // vexa_timer_profile_deserialize refuses such text.
    vexa_timer_config_serialize_raw(&profile->timer_config, cJSON_AddObjectToObject(root, "timer_settings"));
    write_app_config(&profile->app_config, root);
    cJSON_AddNumberToObject(root, "profile_timestamp_ms", double(profile->timestamp_ms));
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    rova_check(text);
    return text;
}

// Reads directly into `profile`, so a false result can leave it partly overwritten. Limits are
// left to vexa_timer_profile_is_valid.
bool vexa_timer_profile_deserialize(VexaTimerProfile* profile, const char* text, size_t length) {
    rova_check(profile);
    return parse_object(text, length, [profile](const cJSON* root) {
        VexaTimerMetadata& metadata = profile->metadata;
        if(!read_i32(root, "sort_order", &metadata.sort_order) ||
           !read_string(root, "title", metadata.title, sizeof(metadata.title)) ||
           !read_string(root, "id", metadata.card_id, sizeof(metadata.card_id)))
            return false;
        const cJSON* timer_settings = cJSON_GetObjectItemCaseSensitive(root, "timer_settings");
        // A profile always names its mode; only the settings file may hold none.
        if(!cJSON_GetObjectItemCaseSensitive(timer_settings, "type") ||
           !vexa_timer_config_deserialize_raw(&profile->timer_config, timer_settings))
            return false;
        const cJSON* app_config = cJSON_GetObjectItemCaseSensitive(root, "ovrelta_settings");
        // Absent or null settings give a zeroed config with an empty theme name, but settings that
        // are present and malformed reject the profile. Snapshots are more lenient and take a
        // default in both cases.
        if(app_config && !cJSON_IsNull(app_config)) {
            if(!read_app_config(app_config, &profile->app_config)) return false;
        } else {
            profile->app_config = VexaAppConfig{};
        }
        return read_i64(root, "profile_timestamp_ms", &profile->timestamp_ms);
    });
}

} // extern "C"
