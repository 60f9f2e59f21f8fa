// The system switches and their file.
#include "sysctl/sysctl.h"

#include "rova/core/lock.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_nvm.h"
#include "setting_provider/setting_provider.h"
#include "storage_api/storage_api.h"

#include <atomic>
#include <cstddef>
#include <iterator>

// Keeps four switches in one struct behind a mutex and mirrors them in a versioned JSON file that
// constexpr tables describe. sysctl_on_system_start loads the file, brings the NVM debug flag into
// line and then lets callers in; until it has run, getters and setters block. Getters read memory
// alone, while setters change memory and save the whole struct before they release the lock.
#define TAG "Sysctl"

namespace {

constexpr const char* SettingsDirectory = "/ext/apps_data/sysctl";
// Absolute: the hook thread has no app directory of its own.
constexpr const char* SettingsPath = "/ext/apps_data/sysctl/settings.json";
constexpr int SettingsVersion = 1;
// Published once the switches are loaded; early callers wait for it.
constexpr const char* RecordSysctl = "sysctl";

// Gives debug_enabled its default from NVM, so a settings file without that member keeps the flag
// as it was instead of clearing it at start-up.
bool debug_default() {
    return rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
}

// Both ends are allowed. The file's validation and the setter's check share this object, so 3
// passes and 4 fails in both.
constexpr IntMinMaxValidationContext accesslog_range{0, 3};
constexpr IntMinMaxValidationContext ui_debug_range{0, 2};

constexpr SettingProviderBoolInterface cli_wifi_interface{nullptr, false};
constexpr SettingProviderIntInterface accesslog_interface{setting_provider_int_min_max_is_valid, 0};
constexpr SettingProviderBoolInterface debug_interface{debug_default, false};
constexpr SettingProviderIntInterface ui_debug_interface{setting_provider_int_min_max_is_valid, 0};

// Each entry ties a JSON name to a field by byte offset. The offset carries no type, so the
// interface and the type tag have to match the field's own type.
constexpr SettingProviderSetting sysctl_v1_members[] = {
    {"cli_wifi_enabled", &cli_wifi_interface, nullptr, offsetof(SysctlSettingsV1, cli_wifi_enabled),
     SettingProviderSettingTypeBool},
    {"websrv_accesslog_level", &accesslog_interface, &accesslog_range,
     offsetof(SysctlSettingsV1, websrv_accesslog_level), SettingProviderSettingTypeInt},
    {"debug_enabled", &debug_interface, nullptr, offsetof(SysctlSettingsV1, debug_enabled),
     SettingProviderSettingTypeBool},
    {"ui_debug_mode", &ui_debug_interface, &ui_debug_range, offsetof(SysctlSettingsV1, ui_debug_mode),
     SettingProviderSettingTypeInt},
};
constexpr SettingProviderStructInterface sysctl_v1_interface{nullptr, sysctl_v1_members, std::size(sysctl_v1_members)};
constexpr SettingProviderSetting sysctl_v1_root{nullptr, &sysctl_v1_interface, nullptr, 0,
                                                SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &sysctl_v1_root};

struct SysctlState {
    SysctlSettingsV1 settings;
    RovaMutex* mutex;
};

SysctlState state;
// The release store pairs with the acquire load in wait_loaded: a caller that sees true also sees
// the mutex pointer and the loaded settings.
std::atomic<bool> is_loaded{false};

// The GUI, a service, reads its switch before the start-up hooks run: such
// a caller waits for the hook instead of finding no mutex.
void wait_loaded() {
    if(is_loaded.load(std::memory_order_acquire)) return;
    rova_record_open(RecordSysctl);
    rova_record_close(RecordSysctl);
}

RovaMutex* state_mutex() ROVA_RETURN_CAPABILITY(state.mutex) {
    wait_loaded();
    return state.mutex;
}

// Under the lock. A failed write keeps the value in memory until restart.
void save() {
    if(!setting_provider_file_save(&SettingsFile, &state.settings)) ROVA_LOG_E(TAG, "Failed to save settings");
}

void apply_debug_flag(bool enabled) {
    if(enabled) {
        rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    } else {
        rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
    }
}

} // namespace

namespace {

template <typename T> T read_switch(T SysctlSettingsV1::*field) {
    RovaMutexLock lock(state_mutex());
    return state.settings.*field;
}

// Holds the lock through the save, so the file is written in the same order as memory changes;
// readers wait out the storage write.
template <typename T> void write_switch(T SysctlSettingsV1::*field, T value) {
    RovaMutexLock lock(state_mutex());
    state.settings.*field = value;
    save();
}

} // namespace

bool sysctl_get_cli_wifi_enabled(void) {
    return read_switch(&SysctlSettingsV1::cli_wifi_enabled);
}

void sysctl_set_cli_wifi_enabled(bool enabled) {
    write_switch(&SysctlSettingsV1::cli_wifi_enabled, enabled);
}

int sysctl_get_websrv_accesslog_level(void) {
    return read_switch(&SysctlSettingsV1::websrv_accesslog_level);
}

void sysctl_set_websrv_accesslog_level(int level) {
    rova_check(level >= accesslog_range.min && level <= accesslog_range.max);
    write_switch(&SysctlSettingsV1::websrv_accesslog_level, level);
}

int sysctl_get_ui_debug_mode(void) {
    return read_switch(&SysctlSettingsV1::ui_debug_mode);
}

void sysctl_set_ui_debug_mode(int mode) {
    rova_check(mode >= ui_debug_range.min && mode <= ui_debug_range.max);
    write_switch(&SysctlSettingsV1::ui_debug_mode, mode);
}

bool sysctl_get_debug_enabled(void) {
    return read_switch(&SysctlSettingsV1::debug_enabled);
}

// Does not go through write_switch because the NVM flag has to change under the same lock;
// otherwise two concurrent callers could leave the flag and the switch different.
void sysctl_set_debug_enabled(bool enabled) {
    RovaMutexLock lock(state_mutex());
    state.settings.debug_enabled = enabled;
    // The NVM Debug flag follows before the file is written.
    apply_debug_flag(enabled);
    save();
}

void sysctl_on_system_start(void) {
    state.mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // A new card has no "/ext/apps_data" yet either.
    if(!storage_simply_mkpath(storage, SettingsDirectory)) ROVA_LOG_E(TAG, "Cannot make %s", SettingsDirectory);
    rova_record_close(RECORD_STORAGE);

    // Runs without the lock, since other callers are still held in wait_loaded.
    setting_provider_file_load(&SettingsFile, &state.settings);
    apply_debug_flag(state.settings.debug_enabled);

    // Comes after the load, as a caller that sees true goes straight to the settings; one that saw
    // false wakes when the record is created.
    is_loaded.store(true, std::memory_order_release);
    rova_record_create(RecordSysctl, &state);
}
