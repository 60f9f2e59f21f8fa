// A settings layout with every setting type, at version 2 with a migration
// from version 1, shared by the tests and the fuzz target.
#pragma once

#include "setting_provider/setting_provider.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fixture_layout {

// The values index clock_names, so a change in order here has to be made there too.
enum Clock : uint8_t { Clock24h = 0, Clock12h = 1 };
enum TimerMode : uint8_t { TimerModeOff = 0, TimerModeCountdown = 1 };

struct Timer {
    uint8_t mode; // TimerMode
    // Described in the countdown variant alone, so in the off mode it is neither stored nor
    // compared by same().
    int minutes;  // countdown only
};

struct Range {
    int low;
    int high; // never below low
};

struct Settings {
    bool enabled;
    int volume;
    float gain;
    // Room for 20 characters and the terminator.
    char name[21];
    uint32_t color; // 0xRRGGBB, stored as "#RRGGBB"
    uint8_t clock;  // Clock
    Timer timer;
    Range range;
    uint8_t key[4]; // stored as {"hex": "..."}
};

// The layout of version 1.
struct SettingsV1 {
    bool enabled;
    int level;
};

// Both ends belong to the range. The context is read without a null check, so each int setting
// that uses this function must carry an IntMinMaxValidationContext.
inline bool in_range(const SettingProviderSetting* setting, int value) {
    const auto* range = static_cast<const IntMinMaxValidationContext*>(setting->context);
    return value >= range->min && value <= range->max;
}

// NaN fails both comparisons and is refused along with values outside 0 to 2.
inline bool gain_is_valid(const SettingProviderSetting*, float value) {
    return value >= 0.0f && value <= 2.0f;
}

// The top byte must be zero. %06X in color_serialize sets a minimum width, so 0x1000000 would
// print seven digits, a text that color_deserialize refuses.
inline bool color_is_valid(const SettingProviderSetting*, const void* value) {
    return *static_cast<const uint32_t*>(value) <= 0xFFFFFF;
}

// Padding with zeros keeps the length fixed: 0x00FF00 becomes "#00FF00", not "#FF00".
inline bool color_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    rova_string_printf(out, "#%06X", unsigned(*static_cast<const uint32_t*>(value)));
    return true;
}

// Takes exactly "#" and six digits, with A to F in upper case as color_serialize writes them. The
// value is written only after the last digit has passed, so refused text leaves it as it was.
inline bool color_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    if(strlen(text) != 7 || text[0] != '#') return false;
    uint32_t color = 0;
    for(const char* digit = text + 1; *digit; digit++) {
        // Stays -1 for any character that neither test below accepts, lower-case letters included.
        int nibble = -1;
        if(*digit >= '0' && *digit <= '9') nibble = *digit - '0';
        if(*digit >= 'A' && *digit <= 'F') nibble = *digit - 'A' + 10;
        if(nibble < 0) return false;
        // Each digit moves the earlier ones up by four bits: "#FF8000" grows from 0xF to 0xFF,
        // 0xFF8 and finally 0xFF8000. Six digits cannot exceed 0xFFFFFF.
        color = (color << 4) | uint32_t(nibble);
    }
    *static_cast<uint32_t*>(value) = color;
    return true;
}

// Checks what the members' own bounds cannot: 9 and 3 both lie within 0 to 10, but not as low and
// high. Equal ends are allowed.
inline bool range_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* range = static_cast<const Range*>(value);
    return range->low <= range->high;
}

inline bool key_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    // Eight digits for four bytes, and the terminator.
    char hex[9];
    snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    // cJSON copies the text, so the local buffer may go out of scope. A null result means the
    // member could not be added.
    return cJSON_AddStringToObject(object, "hex", hex) != nullptr;
}

inline bool key_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    // The lookup gives null if the item is no object or has no "hex", and cJSON_IsString then
    // returns false before valuestring is touched.
    const cJSON* hex = cJSON_GetObjectItemCaseSensitive(item, "hex");
    if(!cJSON_IsString(hex) || strlen(hex->valuestring) != 8) return false;
    uint8_t bytes[4];
    for(size_t i = 0; i < 4; i++) {
        unsigned byte = 0;
        // The width of 2 keeps a conversion from running into the next byte: "a1b2c3d4" is read at
        // offsets 0, 2, 4 and 6 as a1, b2, c3 and d4.
        if(sscanf(hex->valuestring + 2 * i, "%2x", &byte) != 1) return false;
        bytes[i] = uint8_t(byte);
    }
    // Copied once all four bytes are converted, so a failure halfway leaves the value untouched.
    memcpy(value, bytes, sizeof(bytes));
    return true;
}

// The minimum is above that of level_range, so a level of 20 is valid in version 1 but not as a
// volume.
inline constexpr IntMinMaxValidationContext volume_range{30, 100};
inline constexpr IntMinMaxValidationContext level_range{0, 100};
inline constexpr IntMinMaxValidationContext minutes_range{1, 120};
inline constexpr IntMinMaxValidationContext range_bounds{0, 10};

inline constexpr SettingProviderBoolInterface enabled_interface{nullptr, true};
inline constexpr SettingProviderIntInterface volume_interface{in_range, 50};
inline constexpr SettingProviderFloatInterface gain_interface{gain_is_valid, 1.0f};
// The size includes the terminator, so a text of 21 characters does not fit.
inline constexpr SettingProviderStringInterface name_interface{nullptr, "Desk", sizeof(Settings::name)};
// A named constant, because color_interface takes the default by address.
inline constexpr uint32_t color_default = 0xFF8000;
inline constexpr SettingProviderCustomInterface color_interface{color_is_valid, color_serialize, color_deserialize,
                                                                nullptr,        &color_default,  sizeof(uint32_t)};
// Indexed by the stored Clock value: 0 is "24h", 1 is "12h".
inline constexpr const char* clock_names[] = {"24h", "12h"};
inline constexpr uint8_t clock_default = Clock24h;
inline constexpr SettingProviderEnumInterface clock_interface{clock_names, 2, 1, &clock_default};

inline constexpr const char* mode_names[] = {"off", "countdown"};
inline constexpr uint8_t mode_default = TimerModeOff;
inline constexpr SettingProviderEnumInterface mode_interface{mode_names, 2, 1, &mode_default};
// The offset counts from Timer, not from Settings; the "timer" entry in members supplies the rest.
inline constexpr SettingProviderSetting mode_tag{"mode", &mode_interface, nullptr, offsetof(Timer, mode),
                                                 SettingProviderSettingTypeEnum};
inline constexpr SettingProviderIntInterface minutes_interface{in_range, 25};
inline constexpr SettingProviderSetting countdown_members[] = {
    {"minutes", &minutes_interface, &minutes_range, offsetof(Timer, minutes), SettingProviderSettingTypeInt},
};
// This variant has no members, so a timer that is off is stored as {"mode":"off"} and nothing
// more.
inline constexpr SettingProviderStructInterface off_interface{nullptr, nullptr, 0};
inline constexpr SettingProviderStructInterface countdown_interface{nullptr, countdown_members, 1};
// Indexed by the tag's value, so the order must match TimerMode and mode_names. The entries have
// no name because a variant's members stand beside "mode" in the same object, and offset 0 because
// those members already count from Timer.
inline constexpr SettingProviderSetting timer_variants[] = {
    {nullptr, &off_interface, nullptr, 0, SettingProviderSettingTypeStruct},
    {nullptr, &countdown_interface, nullptr, 0, SettingProviderSettingTypeStruct},
};
inline constexpr SettingProviderUnionInterface timer_interface{&mode_tag, timer_variants};

// The defaults of low and high must also satisfy range_is_valid together, as 2 and 8 do; a refused
// range falls back to this pair.
inline constexpr SettingProviderIntInterface low_interface{in_range, 2};
inline constexpr SettingProviderIntInterface high_interface{in_range, 8};
inline constexpr SettingProviderSetting range_members[] = {
    {"low", &low_interface, &range_bounds, offsetof(Range, low), SettingProviderSettingTypeInt},
    {"high", &high_interface, &range_bounds, offsetof(Range, high), SettingProviderSettingTypeInt},
};
inline constexpr SettingProviderStructInterface range_interface{range_is_valid, range_members, 2};

// Must have as many bytes as Settings::key, since key_interface takes its size from this array.
inline constexpr uint8_t key_default[4] = {1, 2, 3, 4};
inline constexpr SettingProviderRawInterface key_interface{nullptr, key_serialize, key_deserialize, key_default,
                                                           sizeof(key_default)};

// A save into an empty object writes the members in this order, and the tests compare the printed
// text, so moving an entry changes their expected documents. They also pick "enabled" and "volume"
// as members[0] and members[1].
inline constexpr SettingProviderSetting members[] = {
    {"enabled", &enabled_interface, nullptr, offsetof(Settings, enabled), SettingProviderSettingTypeBool},
    {"volume", &volume_interface, &volume_range, offsetof(Settings, volume), SettingProviderSettingTypeInt},
    {"gain", &gain_interface, nullptr, offsetof(Settings, gain), SettingProviderSettingTypeFloat},
    {"name", &name_interface, nullptr, offsetof(Settings, name), SettingProviderSettingTypeString},
    {"color", &color_interface, nullptr, offsetof(Settings, color), SettingProviderSettingTypeCustom},
    {"clock", &clock_interface, nullptr, offsetof(Settings, clock), SettingProviderSettingTypeEnum},
    {"timer", &timer_interface, nullptr, offsetof(Settings, timer), SettingProviderSettingTypeUnion},
    {"range", &range_interface, nullptr, offsetof(Settings, range), SettingProviderSettingTypeStruct},
    {"key", &key_interface, nullptr, offsetof(Settings, key), SettingProviderSettingTypeRaw},
};
inline constexpr SettingProviderStructInterface root_interface{nullptr, members, std::size(members)};
// Without a name and at offset 0, the root's members stand directly in the values object and at
// the start of Settings.
inline constexpr SettingProviderSetting root{nullptr, &root_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// The default of 40 also lies within volume_range, so a level that was reset to it can still
// become a volume.
inline constexpr SettingProviderIntInterface level_interface{in_range, 40};
// "enabled" shares its interface with version 2, but needs its own entry because the offset counts
// from SettingsV1.
inline constexpr SettingProviderSetting members_v1[] = {
    {"enabled", &enabled_interface, nullptr, offsetof(SettingsV1, enabled), SettingProviderSettingTypeBool},
    {"level", &level_interface, &level_range, offsetof(SettingsV1, level), SettingProviderSettingTypeInt},
};
inline constexpr SettingProviderStructInterface root_v1_interface{nullptr, members_v1, std::size(members_v1)};
inline constexpr SettingProviderSetting root_v1{nullptr, &root_v1_interface, nullptr, 0,
                                                SettingProviderSettingTypeStruct};

// Version 1's "level" becomes "volume"; everything new gets its default. A
// level below the new minimum fails the step.
inline bool migrate_to_2(SettingProvider* provider) {
    SettingsV1 old{};
    setting_provider_load(provider, &root_v1, &old);
    Settings settings{};
    // Has to come before the two assignments, which it would otherwise overwrite with defaults. A
    // stored level of 70 then ends up as volume 70 beside a default gain, name and so on.
    setting_provider_reset(provider, &root, &settings);
    settings.enabled = old.enabled;
    settings.volume = old.level;
    return setting_provider_save(provider, &root, &settings);
}

// The 2 is the version the step leads to. The extra braces are for the array inside std::array.
inline constexpr std::array<SettingProviderMigration, 1> migrations{{{2, migrate_to_2}}};

// Compares member by member, because memcmp over the whole struct would also see padding, bytes
// behind the name's terminator and the minutes of a timer that is off. Both names must be
// terminated.
inline bool same(const Settings& a, const Settings& b) {
    return a.enabled == b.enabled && a.volume == b.volume && a.gain == b.gain && strcmp(a.name, b.name) == 0 &&
           a.color == b.color && a.clock == b.clock && a.timer.mode == b.timer.mode &&
           (a.timer.mode != TimerModeCountdown || a.timer.minutes == b.timer.minutes) && a.range.low == b.range.low &&
           a.range.high == b.range.high && memcmp(a.key, b.key, sizeof(a.key)) == 0;
}

} // namespace fixture_layout
