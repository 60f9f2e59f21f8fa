#include "factory_reset.h"

#include "ble.h"
#include "matter.h"
#include "rova.h"
#include "rova_hal_nvm.h"
#include "storage.h"

#include <stdio.h>

namespace {

// Each step's text ends in "\r"; the line feed follows it.
void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

bool recovery_prepared(Updater* updater) {
    const UpdaterStatus status = updater_installation_prepare(updater, FACTORY_RESET_RECOVERY_MANIFEST, true);
    if(status == UpdaterStatusOk) return true;
    printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
    fflush(stdout);
    return false;
}

void forget_ble_pairing() {
    say("Resetting BLE pairing...\r");
    if(!rova_record_exists(RECORD_BLE)) {
        say("BLE not ready, skipping\r");
        return;
    }
    Ble* ble = static_cast<Ble*>(rova_record_open(RECORD_BLE));
    ble_forget(ble); // nothing paired is as good as forgotten
    rova_record_close(RECORD_BLE);
    say("BLE pairing reset done\r");
}

void reset_matter_pairing() {
    say("Resetting Matter pairing...\r");
    if(!rova_record_exists(RECORD_MATTER)) {
        say("Matter not ready, skipping\r");
        return;
    }
    Matter* matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    // The reinstall below reboots the device, not the Matter service.
    matter_factory_reset(matter, MatterRebootManually);
    rova_record_close(RECORD_MATTER);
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

void factory_reset_perform(Updater* updater, bool shipping_mode) {
    rova_check(updater);
    say("Performing factory reset...\r");
    // Wiping first and finding the recovery bundle unusable afterwards would
    // leave a device without its data and without a reinstall: check first.
    if(!recovery_prepared(updater)) return;

    forget_ble_pairing();
    reset_matter_pairing();
    format_user_partition();
    reset_nvm(shipping_mode);

    say("Resetting firmware to factory default...\r");
    // Again: the format took the session and pointer files the check wrote.
    if(!recovery_prepared(updater)) return;
    say("Preparation for the installation is complete, device will reboot...\r");
    updater_installation_apply(updater, false);
}
