#include "factory_reset/factory_reset.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_nvm.h"
#include "storage_api/storage_api.h"

#include <stdio.h>

namespace {

// Each step's text ends in "\r"; the line feed follows it.
void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

bool recovery_prepared(const FactoryResetServices* services) {
    const char* error = services->prepare_recovery(services->context, FACTORY_RESET_RECOVERY_MANIFEST);
    if(!error) return true;
    printf("Factory reset prepare install failed: %s\r\n", error);
    fflush(stdout);
    return false;
}

void forget_ble_pairing(const FactoryResetServices* services) {
    say("Resetting BLE pairing...\r");
    if(!services->forget_ble_pairing(services->context)) {
        say("BLE not ready, skipping\r");
        return;
    }
    say("BLE pairing reset done\r");
}

void reset_matter_pairing(const FactoryResetServices* services) {
    say("Resetting Matter pairing...\r");
    if(!services->reset_matter_pairing(services->context)) {
        say("Matter not ready, skipping\r");
        return;
    }
    say("Matter pairing reset done\r");
}

void format_user_partition() {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    say("Formatting EMMC...\r");
    const FS_Error error = storage_sd_format(storage, STORAGE_EXT_PATH_PREFIX);
    if(error == FSE_OK) {
        say("EMMC was successfully formatted\r");
    } else {
        printf("EMMC formatting error: %s", storage_error_get_desc(error));
        fflush(stdout);
    }
    rova_record_close(RECORD_STORAGE);
}

void reset_nvm(bool shipping_mode) {
    rova_hal_nvm_reset();
    if(shipping_mode) rova_hal_nvm_set_flag(RovaHalNvmFlagRebootIntoShippingMode);
}

} // namespace

FactoryResetResult factory_reset_perform(const FactoryResetServices* services, bool shipping_mode) {
    rova_check(services);
    rova_check(services->prepare_recovery && services->apply_recovery);
    rova_check(services->forget_ble_pairing && services->reset_matter_pairing);
    say("Performing factory reset...\r");
    // Wiping first and finding the recovery bundle unusable afterwards would
    // leave a device without its data and without a reinstall: check first.
    if(!recovery_prepared(services)) return FactoryResetResultNothingErased;

    forget_ble_pairing(services);
    reset_matter_pairing(services);
    format_user_partition();
    reset_nvm(shipping_mode);

    say("Resetting firmware to factory default...\r");
    // Again: the format took the session and pointer files the check wrote.
    if(!recovery_prepared(services)) return FactoryResetResultFailedAfterErase;
    say("Preparation for the installation is complete, device will reboot...\r");
    // Waited for, so that a caller hears of an install that did not start
    // rather than taking the reboot under way for one.
    const char* error = services->apply_recovery(services->context);
    if(!error) return FactoryResetResultRebooting;
    printf("Factory reset install failed: %s\r\n", error);
    fflush(stdout);
    return FactoryResetResultFailedAfterErase;
}
