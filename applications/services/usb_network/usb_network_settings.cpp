// The adapter's settings file: its address, netmask and gateway.
#include "usb_network_internal.h"

#include "rova/core/log.h"
#include "setting_provider/setting_provider.h"
#include "storage_api/storage_handles.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// Describes the settings file as nested tables of constants and leaves the reading to the setting
// provider. The root entry leads to the ip_config entry, and that one to three address entries,
// which share one pair of text converters and differ in key, offset and default. Loading first
// moves an old data folder, then passes the tables on; address texts come back through the
// converter into the parser below.
#define TAG "UsbNetwork"

namespace {

constexpr const char* SettingsPath = "/data/settings.json";
// The data folder follows the app id "usb_srv"; older firmware kept it under
// the id "usb_network".
constexpr const char* DataFolder = "/ext/apps_data/usb_srv";
constexpr const char* OldDataFolder = "/ext/apps_data/usb_network";
constexpr int SettingsVersion = 1;

// The braces fill the union's first member, so bytes must stay first there; in network order this
// reads 10.0.4.20.
constexpr UsbNetworkIpAddress DefaultAddress{{10, 0, 4, 20}};
constexpr UsbNetworkIpAddress DefaultNetmask{{255, 255, 255, 0}};
constexpr UsbNetworkIpAddress DefaultGateway{{0, 0, 0, 0}};

bool address_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    const auto* address = static_cast<const UsbNetworkIpAddress*>(value);
    rova_string_printf(out, "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1], address->bytes[2],
                       address->bytes[3]);
    return true;
}

bool address_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return usb_network_address_parse(text, static_cast<UsbNetworkIpAddress*>(value));
}

constexpr SettingProviderCustomInterface address_interface{nullptr, address_serialize, address_deserialize,
                                                           nullptr, &DefaultAddress,   sizeof(UsbNetworkIpAddress)};
constexpr SettingProviderCustomInterface netmask_interface{nullptr, address_serialize, address_deserialize,
                                                           nullptr, &DefaultNetmask,   sizeof(UsbNetworkIpAddress)};
constexpr SettingProviderCustomInterface gateway_interface{nullptr, address_serialize, address_deserialize,
                                                           nullptr, &DefaultGateway,   sizeof(UsbNetworkIpAddress)};

// Offsets count from the start of UsbNetworkIpConfig, not of the whole settings; the ip_config
// entry below supplies the outer offset.
constexpr SettingProviderSetting ip_config_members[] = {
    {"address", &address_interface, nullptr, offsetof(UsbNetworkIpConfig, address), SettingProviderSettingTypeCustom},
    {"netmask", &netmask_interface, nullptr, offsetof(UsbNetworkIpConfig, netmask), SettingProviderSettingTypeCustom},
    {"gateway", &gateway_interface, nullptr, offsetof(UsbNetworkIpConfig, gateway), SettingProviderSettingTypeCustom},
};
// The 3 is the length of the table above and has to change with it.
constexpr SettingProviderStructInterface ip_config_interface{nullptr, ip_config_members, 3};

constexpr SettingProviderSetting settings_v1_members[] = {
    {"ip_config", &ip_config_interface, nullptr, offsetof(UsbNetworkSettingsV1, ip_config),
     SettingProviderSettingTypeStruct},
};
constexpr SettingProviderStructInterface settings_v1_interface{nullptr, settings_v1_members, 1};

constexpr SettingProviderSetting usb_network_settings_v1_root = {nullptr, &settings_v1_interface, nullptr, 0,
                                                                 SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &usb_network_settings_v1_root};

} // namespace

bool usb_network_address_parse(const char* text, UsbNetworkIpAddress* address) {
    // Wider than a byte so that 256 is still seen as 256 and refused; narrowed first, it would
    // become 0.
    unsigned long parts[4];
    int consumed = 0;
    // "%lu" alone would take signs and spaces: only digits and dots pass.
    if(strspn(text, "0123456789.") != strlen(text)) return false;
    // %n is not counted in the result, so four numbers give 4. Empty text or "10..4.20" gives
    // less.
    if(sscanf(text, "%lu.%lu.%lu.%lu%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) != 4) return false;
    if(text[consumed] != '\0') return false;
    for(size_t i = 0; i < 4; i++) {
        if(parts[i] > 255) return false;
        address->bytes[i] = uint8_t(parts[i]);
    }
    return true;
}

void usb_network_data_folder_move(void) {
    StorageRecord storage;
    if(!storage_common_exists(storage.get(), OldDataFolder)) return;
    // One step on the partition: a cut leaves the folder under one name or
    // the other. A folder already under the new name is never overwritten.
    FS_Error error = storage_common_move(storage.get(), OldDataFolder, DataFolder);
    if(error == FSE_OK) {
        ROVA_LOG_I(TAG, "Moved %s to %s", OldDataFolder, DataFolder);
    } else {
        // A failed move is only logged: loading goes on, and the next start tries again while the
        // old folder exists.
        ROVA_LOG_W(TAG, "Kept %s, not moved to %s: %s", OldDataFolder, DataFolder, storage_error_get_desc(error));
    }
}

void usb_network_settings_load(UsbNetworkSettings* settings) {
    // Must come first, or the load would look in the new folder while the file still lies in the
    // old one.
    usb_network_data_folder_move();
    setting_provider_file_load(&SettingsFile, settings);
}
