// The broker configuration ("/data/settings.json") and the link credentials
// ("/data/state.json") of the MQTT service, through the setting provider.
#include "mqtt_internal.h"

#include "rova_hal/rova_hal_random.h"
#include "setting_provider/setting_provider.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The index of a name is its MqttClientCertType value: "custom" sits at 1, as
// MqttClientCertTypeCustom does. The setting table, mqtt_config_serialize and
// mqtt_config_deserialize rely on that, so a new type goes at the same place in both.
constexpr const char* cert_type_names[] = {"default", "custom", "none"};
constexpr MqttClientCertType default_cert_type = MqttClientCertTypeDefault;

bool server_url_is_valid(const char* url) {
    return url[0] != '\0' &&
           (strcmp(url, "default") == 0 || strncmp(url, "mqtt://", 7) == 0 || strncmp(url, "mqtts://", 8) == 0);
}

bool server_url_setting_is_valid(const SettingProviderSetting*, const char* value) {
    return server_url_is_valid(value);
}

constexpr SettingProviderStringInterface server_url_interface{server_url_setting_is_valid, "default",
                                                              MQTT_SERVER_URL_SIZE};
// The 3 is the length of cert_type_names and has to grow with it.
constexpr SettingProviderEnumInterface cert_type_interface{cert_type_names, 3, sizeof(MqttClientCertType),
                                                           &default_cert_type};
constexpr SettingProviderBoolInterface ignore_cert_interface{nullptr, false};

// These offsets count from MqttConfig, whereas the "config" entry in settings_members counts from
// MqttSettingsV1: each table describes one level of the nested structs.
constexpr SettingProviderSetting config_members[] = {
    {"server_url", &server_url_interface, nullptr, offsetof(MqttConfig, server_url), SettingProviderSettingTypeString},
    {"client_cert_type", &cert_type_interface, nullptr, offsetof(MqttConfig, client_cert_type),
     SettingProviderSettingTypeEnum},
    {"ignore_server_cert", &ignore_cert_interface, nullptr, offsetof(MqttConfig, ignore_server_cert),
     SettingProviderSettingTypeBool},
};
constexpr SettingProviderStructInterface config_interface{nullptr, config_members, std::size(config_members)};
constexpr SettingProviderSetting settings_members[] = {
    {"config", &config_interface, nullptr, offsetof(MqttSettingsV1, config), SettingProviderSettingTypeStruct},
};
constexpr SettingProviderStructInterface settings_interface{nullptr, settings_members, std::size(settings_members)};
constexpr SettingProviderSetting settings_root{nullptr, &settings_interface, nullptr, 0,
                                               SettingProviderSettingTypeStruct};

// Has no validator and an empty default; an empty field is what mqtt_saved_state_is_valid takes as
// missing.
constexpr SettingProviderStringInterface text_interface{nullptr, "", MQTT_SAVED_TEXT_SIZE};
constexpr SettingProviderStringInterface token_interface{nullptr, "", MQTT_TOKEN_SIZE};
constexpr SettingProviderSetting state_members[] = {
    {"client_id", &text_interface, nullptr, offsetof(MqttSavedStateV1, client_id), SettingProviderSettingTypeString},
    {"session_id", &text_interface, nullptr, offsetof(MqttSavedStateV1, session_id), SettingProviderSettingTypeString},
    {"user_id", &text_interface, nullptr, offsetof(MqttSavedStateV1, user_id), SettingProviderSettingTypeString},
    {"email", &text_interface, nullptr, offsetof(MqttSavedStateV1, email), SettingProviderSettingTypeString},
    {"token", &token_interface, nullptr, offsetof(MqttSavedStateV1, token), SettingProviderSettingTypeString},
};
constexpr SettingProviderStructInterface state_interface{nullptr, state_members, std::size(state_members)};
constexpr SettingProviderSetting state_root{nullptr, &state_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// Both files carry the same version constant, so changing it for one layout changes it for the
// other too.
constexpr SettingProviderFile SettingsFile{MqttSettingsPath, MqttSettingsVersion, nullptr, 0, &settings_root};
constexpr SettingProviderFile StateFile{MqttStatePath, MqttSettingsVersion, nullptr, 0, &state_root};

} // namespace

// The memchr comes first because the string comparisons after it would run past an unterminated
// server_url. The type bound keeps the value usable as an index into cert_type_names.
bool mqtt_config_is_valid(const MqttConfig* config) {
    return memchr(config->server_url, '\0', sizeof(config->server_url)) != nullptr &&
           server_url_is_valid(config->server_url) && config->client_cert_type < MqttClientCertTypeMax;
}

// The result of the load is dropped, so a caller cannot tell a failed load from a good one;
// mqtt_saved_state_load does report it.
void mqtt_settings_load(MqttSettings* settings) {
    *settings = {};
    setting_provider_file_load(&SettingsFile, settings);
}

bool mqtt_settings_save(const MqttSettings* settings) {
    return setting_provider_file_save(&SettingsFile, settings);
}

bool mqtt_saved_state_load(MqttSavedState* state) {
    *state = {};
    return setting_provider_file_load(&StateFile, state);
}

bool mqtt_saved_state_save(const MqttSavedState* state) {
    return setting_provider_file_save(&StateFile, state);
}

// A state fresh from mqtt_reset_saved_state has a client_id but four empty fields, and so does not
// count as a link.
bool mqtt_saved_state_is_valid(const MqttSavedState* state) {
    return state->client_id[0] != '\0' && state->session_id[0] != '\0' && state->user_id[0] != '\0' &&
           state->email[0] != '\0' && state->token[0] != '\0';
}

// Saves twice: first the blank state, so the old credentials are replaced before a new id is made,
// then the state with that id. If the second save fails, the new id still stands in memory.
void mqtt_reset_saved_state(Mqtt* mqtt) {
    mqtt->saved_state = {};
    mqtt_saved_state_save(&mqtt->saved_state);
    uint32_t words[2];
    rova_hal_random_fill_buf(reinterpret_cast<uint8_t*>(words), sizeof(words));
    // The zero padding fixes the id at 8 + 16 = 24 characters: the words 0x1 and 0xabcdef01 give
    // "ovrelta-00000001abcdef01".
    snprintf(mqtt->saved_state.client_id, sizeof(mqtt->saved_state.client_id), "ovrelta-%08" PRIx32 "%08" PRIx32,
             words[0], words[1]);
    if(!mqtt_saved_state_save(&mqtt->saved_state)) ROVA_LOG_E(MqttTag, "Failed to save state");
}

extern "C" char* mqtt_config_serialize(const MqttConfig* config) {
    rova_check(config && config->client_cert_type < MqttClientCertTypeMax);
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "server_url", config->server_url);
    cJSON_AddStringToObject(object, "client_cert_type", cert_type_names[config->client_cert_type]);
    cJSON_AddBoolToObject(object, "ignore_server_cert", config->ignore_server_cert);
    char* text = cJSON_PrintUnformatted(object);
    // The printed text is an allocation of its own and outlives the tree.
    cJSON_Delete(object);
    return text;
}

// Fills a local copy and assigns it at the end, so a failure leaves the caller's configuration as
// it was. The URL's form is not checked here: "foo" is accepted, and mqtt_config_is_valid is what
// rejects it.
extern "C" bool mqtt_config_deserialize(const char* text, MqttConfig* config) {
    rova_check(text && config);
    // Malformed text gives NULL, for which the lookups return NULL and the type checks false, so
    // no separate test is needed.
    cJSON* object = cJSON_Parse(text);
    const cJSON* url = cJSON_GetObjectItemCaseSensitive(object, "server_url");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(object, "client_cert_type");
    const cJSON* ignore = cJSON_GetObjectItemCaseSensitive(object, "ignore_server_cert");
    bool ok = cJSON_IsString(url) && cJSON_IsString(type) && cJSON_IsBool(ignore);
    MqttConfig parsed{};
    if(ok) {
        snprintf(parsed.server_url, sizeof(parsed.server_url), "%s", url->valuestring);
        // From here on ok means that the certificate name was found in the table.
        ok = false;
        for(size_t i = 0; i < std::size(cert_type_names); i++) {
            if(strcmp(type->valuestring, cert_type_names[i]) == 0) {
                parsed.client_cert_type = MqttClientCertType(i);
                ok = true;
            }
        }
        parsed.ignore_server_cert = cJSON_IsTrue(ignore);
    }
    // The three items point into this tree, so it is freed after their last use.
    cJSON_Delete(object);
    if(ok) *config = parsed;
    return ok;
}
