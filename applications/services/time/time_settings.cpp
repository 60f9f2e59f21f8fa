// The time settings in the service's own settings file. The zone is stored
// as its name and read back through the zone table.
#include "time_srv_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// Describes TimeSettingsV1 to the setting provider as a table, so that loading and saving follow
// the same rows. A row ties a key in the file to a member's offset, to an interface with its
// default and checks, and for the integers to a range. The zone is the one custom type: its
// functions turn the zone structure into a name and back. A member without a row is neither saved
// nor loaded.
constexpr const char* time_format_names[] = {"24h", "12h"};
constexpr TimeSettingTimeFormat default_time_format = TimeSettingTimeFormat24h;

// The three ranges are in seconds, as the service hands these values to start_timer_s: 7200 to
// 172800 is 2 to 48 hours. A default given below must lie within its range, as 10800 does here.
constexpr IntMinMaxValidationContext boot_delay_range{60, 600};
constexpr IntMinMaxValidationContext background_range{7200, 172800};
constexpr IntMinMaxValidationContext retry_range{300, 3600};

// Only the name is looked up; the other members of the zone are not compared with the table. The
// null test comes first because a zeroed TimeSettingsV1 has no name to look up.
bool zone_is_valid(const SettingProviderSetting*, const void* value) {
    utz_zone_t zone;
    const auto* stored = static_cast<const utz_zone_t*>(value);
    return stored->name != nullptr && utz_get_zone_by_name(stored->name, &zone);
}

bool zone_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    rova_string_set_str(out, static_cast<const utz_zone_t*>(value)->name);
    return true;
}

// The lookup fills a local zone, so an unknown name leaves the value as it was.
bool zone_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    utz_zone_t zone;
    if(!utz_get_zone_by_name(text, &zone)) return false;
    memcpy(value, &zone, sizeof(zone));
    return true;
}

void zone_default(void* value) {
    utz_zone_t zone;
    // A built-in zone: not finding it is a broken build.
    rova_check(utz_get_zone_by_name(TimeDefaultZone, &zone));
    memcpy(value, &zone, sizeof(zone));
}

constexpr SettingProviderBoolInterface enabled_interface{nullptr, true};
constexpr SettingProviderStringInterface server_interface{nullptr, TimeDefaultServerAddress, TIME_SERVER_ADDRESS_SIZE};
constexpr SettingProviderCustomInterface zone_interface{zone_is_valid, zone_serialize, zone_deserialize,
                                                        zone_default,  nullptr,        sizeof(utz_zone_t)};
constexpr SettingProviderIntInterface boot_delay_interface{setting_provider_int_min_max_is_valid, 300};
constexpr SettingProviderIntInterface background_interface{setting_provider_int_min_max_is_valid, 10800};
constexpr SettingProviderIntInterface retry_interface{setting_provider_int_min_max_is_valid, 600};
// The 2 must match the number of entries in time_format_names.
constexpr SettingProviderEnumInterface time_format_interface{time_format_names, 2, sizeof(TimeSettingTimeFormat),
                                                             &default_time_format};

// Interfaces of different types share one column, so the type tag at the end of a row must agree
// with the interface it names, and the offset with a member of that type.
constexpr SettingProviderSetting time_v1_members[] = {
    {"is_enabled", &enabled_interface, nullptr, offsetof(TimeSettingsV1, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &server_interface, nullptr, offsetof(TimeSettingsV1, server_address),
     SettingProviderSettingTypeString},
    {"timezone", &zone_interface, nullptr, offsetof(TimeSettingsV1, timezone), SettingProviderSettingTypeCustom},
    {"boot_delay", &boot_delay_interface, &boot_delay_range, offsetof(TimeSettingsV1, boot_delay),
     SettingProviderSettingTypeInt},
    {"background_sync_interval", &background_interface, &background_range,
     offsetof(TimeSettingsV1, background_sync_interval), SettingProviderSettingTypeInt},
    {"retry_sync_interval", &retry_interface, &retry_range, offsetof(TimeSettingsV1, retry_sync_interval),
     SettingProviderSettingTypeInt},
    {"time_format", &time_format_interface, nullptr, offsetof(TimeSettingsV1, time_format),
     SettingProviderSettingTypeEnum},
};
constexpr SettingProviderStructInterface time_v1_interface{nullptr, time_v1_members, std::size(time_v1_members)};
// The root has no key and offset 0: the structure starts at the very address given to load or
// save.
constexpr SettingProviderSetting time_v1_root{nullptr, &time_v1_interface, nullptr, 0,
                                              SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{TimeSettingsPath, TimeSettingsVersion, nullptr, 0, &time_v1_root};

} // namespace

// Clearing first gives defined contents to whatever the table does not cover, such as padding or a
// member without a row.
void time_settings_load(TimeSettingsV1* settings) {
    *settings = {};
    setting_provider_file_load(&SettingsFile, settings);
}

bool time_settings_save(const TimeSettingsV1* settings) {
    return setting_provider_file_save(&SettingsFile, settings);
}
