// The saved network: credentials and IP configuration in the service's own
// settings file. The passphrase is a value of our own kind so that the
// provider's messages about refused strings can never carry it.
#include "wifi_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Describes WifiSettingsV1 to the setting provider as a tree of constant tables, and loads, saves
// and resets it through that description. A table entry joins a key, the interface for its kind of
// value and the member's offset in the struct around it. Struct interfaces nest these tables up to
// one root, which the file descriptor points to. Passphrases and addresses bring their own
// functions between value and text; a deserializer that returns false has left the value
// untouched.
constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;

// The interfaces further down repeat the length of these name tables as plain numbers (8, 2 and
// 2), so a name added here needs its count changed there.
constexpr const char* security_names[] = {
    "open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition", "unsupported",
};
constexpr const char* management_names[] = {"static", "dhcp"};
constexpr const char* type_names[] = {"v4", "v6"};

// The defaults are named objects because the interfaces keep pointers to them; each has the type
// of the member it stands for, as the provider is given that type's size.
constexpr WifiSecurityMode default_security = WifiSecurityModeOpen;
constexpr WifiIpManagement default_management = WifiIpManagementDynamic;
constexpr WifiIpType default_type = WifiIpTypeV4;
constexpr WifiIpv4 default_ipv4{};
constexpr WifiIpv6 default_ipv6{};
constexpr char default_passphrase[WIFI_PASSPHRASE_SIZE] = "";

// ---- Passphrase: a string of at most 63 characters, never logged.

bool passphrase_is_valid(const SettingProviderSetting*, const void* value) {
    // A passphrase must end inside its array. The search is limited to the array, so a value
    // without a NUL is refused and not read past its end.
    return memchr(value, '\0', WIFI_PASSPHRASE_SIZE) != nullptr;
}

bool passphrase_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    // Reads at most the array less its last byte, the place of the NUL.
    rova_string_set_strn(out, static_cast<const char*>(value), WIFI_PASSPHRASE_SIZE - 1);
    return true;
}

bool passphrase_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    size_t length = strlen(text);
    // A text as long as the array is refused too, as no byte would be left for the NUL.
    if(length >= WIFI_PASSPHRASE_SIZE) return false;
    // Clearing the whole array supplies the NUL after the text and removes the tail of a longer
    // earlier passphrase.
    memset(value, 0, WIFI_PASSPHRASE_SIZE);
    memcpy(value, text, length);
    return true;
}

// ---- IPv4 address: "a.b.c.d", four decimal numbers of at most 255.

bool ipv4_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    const auto* address = static_cast<const WifiIpv4*>(value);
    rova_string_printf(out, "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1], address->bytes[2],
                       address->bytes[3]);
    return true;
}

bool ipv4_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    WifiIpv4 address{};
    const char* cursor = text;
    for(size_t i = 0; i < 4; i++) {
        // From the second number on a dot must come first. A text that is too short, such as
        // "10.0", meets its NUL here and ends the parse before the cursor can run on.
        if(i > 0 && *cursor++ != '.') return false;
        unsigned number = 0;
        size_t digits = 0;
        // At most four digits are taken, so number stays at or below 9999 and cannot overflow. A
        // fifth digit is left for the next test, which wants a dot or the end and fails.
        while(*cursor >= '0' && *cursor <= '9' && digits < 4) {
            number = number * 10 + unsigned(*cursor++ - '0');
            digits++;
        }
        // An empty part, as in "10..0.1", is refused here. Leading zeros pass and stay decimal:
        // "010" is 10.
        if(digits == 0 || number > 255) return false;
        address.bytes[i] = uint8_t(number);
    }
    // Refuses anything after the fourth number, such as a space or a fifth part.
    if(*cursor != '\0') return false;
    memcpy(value, &address, sizeof(address));
    return true;
}

// ---- IPv6 address: not kept; any stored text reads as all zero.

bool ipv6_serialize(const SettingProviderSetting*, const void*, RovaString* out) {
    rova_string_set_str(out, "not implemented");
    return true;
}

bool ipv6_deserialize(const SettingProviderSetting*, const char*, void* value) {
    memset(value, 0, sizeof(WifiIpv6));
    return true;
}

// The size is that of the whole ssid array, with the NUL.
constexpr SettingProviderStringInterface ssid_interface{nullptr, "", WIFI_SSID_SIZE};
// The one custom interface here with a validity function; the address ones leave that slot null,
// since any four or sixteen bytes form an address.
constexpr SettingProviderCustomInterface passphrase_interface{passphrase_is_valid,    passphrase_serialize,
                                                              passphrase_deserialize, nullptr,
                                                              default_passphrase,     WIFI_PASSPHRASE_SIZE};
// The enum's size is passed along because the provider sees the member only as an untyped pointer.
constexpr SettingProviderEnumInterface security_interface{security_names, 8, sizeof(WifiSecurityMode),
                                                          &default_security};
constexpr SettingProviderEnumInterface management_interface{management_names, 2, sizeof(WifiIpManagement),
                                                            &default_management};
constexpr SettingProviderEnumInterface type_interface{type_names, 2, sizeof(WifiIpType), &default_type};
constexpr SettingProviderCustomInterface ipv4_interface{nullptr, ipv4_serialize, ipv4_deserialize,
                                                        nullptr, &default_ipv4,  sizeof(WifiIpv4)};
constexpr SettingProviderCustomInterface ipv6_interface{nullptr, ipv6_serialize, ipv6_deserialize,
                                                        nullptr, &default_ipv6,  sizeof(WifiIpv6)};

// Offsets count from the start of WifiCredentials, not from the start of the whole settings
// struct.
constexpr SettingProviderSetting credentials_members[] = {
    {"ssid", &ssid_interface, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &passphrase_interface, nullptr, offsetof(WifiCredentials, passphrase),
     SettingProviderSettingTypeCustom},
    {"security", &security_interface, nullptr, offsetof(WifiCredentials, security_mode),
     SettingProviderSettingTypeEnum},
};

// The three entries share one interface and differ only in key and offset.
constexpr SettingProviderSetting ipv4_members[] = {
    {"address", &ipv4_interface, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &ipv4_interface, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &ipv4_interface, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};

constexpr SettingProviderSetting ipv6_members[] = {
    {"local", &ipv6_interface, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &ipv6_interface, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &ipv6_interface, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};

// The last number is the count of entries in the table and must follow it when a member is added
// or removed.
constexpr SettingProviderStructInterface credentials_interface{nullptr, credentials_members, 3};
constexpr SettingProviderStructInterface ipv4_struct_interface{nullptr, ipv4_members, 3};
constexpr SettingProviderStructInterface ipv6_struct_interface{nullptr, ipv6_members, 3};

// Here the offsets of nested structs come in: the stored address lies at the offset of ip_config,
// plus that of ip4, plus that of address.
constexpr SettingProviderSetting ip_config_members[] = {
    {"management", &management_interface, nullptr, offsetof(WifiIpConfig, mgmt), SettingProviderSettingTypeEnum},
    {"type", &type_interface, nullptr, offsetof(WifiIpConfig, type), SettingProviderSettingTypeEnum},
    {"ipv4", &ipv4_struct_interface, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStruct},
    {"ipv6", &ipv6_struct_interface, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStruct},
};
constexpr SettingProviderStructInterface ip_config_interface{nullptr, ip_config_members, 4};

constexpr SettingProviderSetting wifi_v1_settings_members[] = {
    {"credentials", &credentials_interface, nullptr, offsetof(WifiSettingsV1, credentials),
     SettingProviderSettingTypeStruct},
    {"ip_config", &ip_config_interface, nullptr, offsetof(WifiSettingsV1, ip_config), SettingProviderSettingTypeStruct},
};
constexpr SettingProviderStructInterface wifi_v1_settings_interface{nullptr, wifi_v1_settings_members, 2};

} // namespace

// The root has no key and offset 0: it stands for the WifiSettingsV1 that the caller passes in.
constexpr SettingProviderSetting wifi_v1_settings_root{nullptr, &wifi_v1_settings_interface, nullptr, 0,
                                                       SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &wifi_v1_settings_root};

// Clears the struct before the provider fills it, so a member that no table describes reads as
// zero and not as what the caller's memory held.
void wifi_settings_load(WifiSettingsV1* settings) {
    *settings = {};
    setting_provider_file_load(&SettingsFile, settings);
}

// Returns the provider's result, so the caller must look at it to learn whether the network was
// kept.
bool wifi_settings_save(const WifiSettingsV1* settings) {
    return setting_provider_file_save(&SettingsFile, settings);
}

bool wifi_settings_reset(void) {
    return setting_provider_file_reset(&SettingsFile, nullptr);
}
