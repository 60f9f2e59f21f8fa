// The adapter's settings file: its address, netmask and gateway.
#include "usb_network_internal.h"

#include "setting_provider/setting_provider.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;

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

constexpr SettingProviderSetting ip_config_members[] = {
    {"address", &address_interface, nullptr, offsetof(UsbNetworkIpConfig, address), SettingProviderSettingTypeCustom},
    {"netmask", &netmask_interface, nullptr, offsetof(UsbNetworkIpConfig, netmask), SettingProviderSettingTypeCustom},
    {"gateway", &gateway_interface, nullptr, offsetof(UsbNetworkIpConfig, gateway), SettingProviderSettingTypeCustom},
};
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
    unsigned long parts[4];
    int consumed = 0;
    // "%lu" alone would take signs and spaces: only digits and dots pass.
    if(strspn(text, "0123456789.") != strlen(text)) return false;
    if(sscanf(text, "%lu.%lu.%lu.%lu%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) != 4) return false;
    if(text[consumed] != '\0') return false;
    for(size_t i = 0; i < 4; i++) {
        if(parts[i] > 255) return false;
        address->bytes[i] = uint8_t(parts[i]);
    }
    return true;
}

void usb_network_settings_load(UsbNetworkSettings* settings) {
    setting_provider_file_load(&SettingsFile, settings);
}
