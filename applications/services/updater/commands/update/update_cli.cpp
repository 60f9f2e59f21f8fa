// The "update" command: bundle installs through the updater service and
// co-processor images through the flasher.
#include "updater/updater.h"

#include "text/args.h"
#include "rova/core/lock.h"
#include "rova_hal/rova_hal_nvm.h"
#include "sl_updater/sl_updater.h"

#include <stdio.h>
#include <string.h>

// Handles the update command in two branches that share the updater session. Bundle installs run
// download, unpack and prepare as far as their source needs them, then apply, which reboots the
// device. Co-processor images go through the flasher with a few attempts and a progress line. The
// bootloader probe uses the flasher too, but takes no session and is offered only with the debug
// flag set.
extern "C" void update_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr int Attempts = 3;
constexpr uint8_t StackInstallTimeoutSeconds = 30;
constexpr uint8_t M4InstallTimeoutSeconds = 15;
// print_progress takes its index modulo 4, so the number of characters here and that divisor must
// change together.
constexpr char spinner[] = {'|', '/', '-', '\\'};

// Lives for one flashing attempt. Starting at phase None lets the first callback of a real phase
// count as a change and open a new line.
struct UpdateCliProgressCallbackContext {
    SlUpdaterProgressPhase progress_phase = SlUpdaterProgressPhaseNone;
    uint32_t spinner_item_idx = 0;
};

enum class BundleSource : uint8_t {
    Manifest = 0,
    Tar = 1,
    Web = 2,
};

void print_usage() {
    printf("Usage:\r\n");
    // With the debug flag set the list reads "917|917_ta|917_probe|install" and so on.
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n",
           rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug) ? "|917_probe" : "");
}

// The steps of one source, each waited; false after the first failure,
// which is printed.
bool bundle_steps(Updater* updater, BundleSource source, const char* argument) {
    if(source == BundleSource::Web) {
        // The null path leaves the file at the updater's default place, and the null tar given to
        // the unpack step below reads from the defaults too.
        const UpdaterStatus status = updater_download(updater, argument, nullptr, true);
        if(status != UpdaterStatusOk) {
            printf("Download failed: %s\r\n", updater_get_status_string(status));
            return false;
        }
    }
    if(source != BundleSource::Manifest) {
        const char* tar = source == BundleSource::Tar ? argument : nullptr;
        const UpdaterStatus status = updater_unpack(updater, tar, nullptr, nullptr, true);
        if(status != UpdaterStatusOk) {
            printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
            return false;
        }
    }
    // Only a manifest source names its own file; after an unpack, null selects the default
    // manifest.
    const char* manifest = source == BundleSource::Manifest ? argument : nullptr;
    const UpdaterStatus status = updater_installation_prepare(updater, manifest, true);
    if(status != UpdaterStatusOk) {
        printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
        return false;
    }
    return true;
}

void install_bundle(BundleSource source, const char* argument) {
    RovaRecord<Updater> updater(RECORD_UPDATER);
    printf("Installing update bundle from: %s\r\n", argument);
    const UpdaterStatus allowed = updater_session_start(updater.get());
    if(allowed != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(allowed));
        // No session stop here: the start failed, so an open session would be another caller's.
        return;
    }
    if(bundle_steps(updater.get(), source, argument)) {
        printf("Update preparation successful, rebooting...\r\n");
        // A successful apply does not return, so the message has to leave the buffer first. The
        // session stop below is reached only when preparation or apply has failed.
        fflush(stdout);
        updater_installation_apply(updater.get(), true);
    }
    updater_session_stop(updater.get());
}

void print_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<UpdateCliProgressCallbackContext*>(context);
    // The extra line feed gives a new phase a line of its own. Each print below moves up one line,
    // clears it and ends with a line break, so it overwrites its own phase's text and leaves the
    // previous phase's last line standing.
    if(phase != progress->progress_phase) {
        progress->progress_phase = phase;
        printf("\n");
    }
    if(phase == SlUpdaterProgressPhaseUploading) {
        printf("\033[1A\033[0K\rUploading: %d%%...\r\n", int(percent));
    } else if(phase == SlUpdaterProgressPhaseAwaitingInstall) {
        printf("\033[1A\033[0K\rAwaiting installation... %c\r\n", spinner[progress->spinner_item_idx % 4]);
        // The count runs on across calls; index 5, for example, shows '/', as 5 % 4 is 1.
        progress->spinner_item_idx++;
    }
    fflush(stdout);
}

// Each attempt gets a new flasher and new progress, so nothing carries over from a failed one. A
// stack image is given 30 seconds to install, the other kind 15.
void flash_attempts(const char* path, bool is_stack_image) {
    printf("Starting update...\r\n");
    const uint8_t timeout = is_stack_image ? StackInstallTimeoutSeconds : M4InstallTimeoutSeconds;
    for(int attempt = 1; attempt <= Attempts; attempt++) {
        UpdateCliProgressCallbackContext progress;
        SlUpdater* flasher = sl_updater_alloc();
        sl_updater_set_progress_callback(flasher, print_progress, &progress);
        // The flasher counts attempts from zero: 0, 1 and 2 for the three tries.
        const SlUpdaterStatus status = sl_updater_run(flasher, path, is_stack_image, timeout, uint8_t(attempt - 1));
        // Freed before the status is looked at, so every way out of the loop has released it, and
        // while the progress it points to is still alive.
        sl_updater_free(flasher);
        if(status == SlUpdaterStatusOk) {
            printf("Update installed successfully.\r\n");
            return;
        }
        // Trying again cannot bring a missing file back, so this failure ends the loop at once.
        if(status == SlUpdaterStatusFileNotFound) {
            printf("Firmware file not found: %s.\r\n", path);
            return;
        }
        if(attempt == Attempts)
            printf("Update installation failed.\r\n");
        else
            printf("Update installation failed, retrying: %d/%d...\r\n", attempt, Attempts);
    }
}

// Reflashing the co-processor cuts the radio and input for its whole length:
// it takes the update session (one update at a time) and its battery rule.
void flash_coprocessor(const char* path, bool is_stack_image) {
    RovaRecord<Updater> updater(RECORD_UPDATER);
    const UpdaterStatus allowed = updater_session_start(updater.get());
    if(allowed != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(allowed));
        return;
    }
    flash_attempts(path, is_stack_image);
    updater_session_stop(updater.get());
}

// Keeps one flasher and one version string for all attempts, unlike flash_attempts, and frees both
// after the loop whether it ended by success or by running out.
void probe_bootloader() {
    SlUpdater* flasher = sl_updater_alloc();
    RovaString* version = rova_string_alloc();
    for(int attempt = 1; attempt <= Attempts; attempt++) {
        printf("Probing...\r\n");
        if(sl_update_probe(flasher, uint8_t(attempt - 1), version) == SlUpdaterStatusOk) {
            printf("Success\r\n%s", rova_string_get_cstr(version));
            break;
        }
        if(attempt == Attempts)
            printf("Probe failed\r\n");
        else
            printf("Probing failed, retrying (%d/%d)\r\n", attempt, Attempts);
    }
    rova_string_free(version);
    sl_updater_free(flasher);
}

} // namespace

void update_cli_command(PipeSide*, RovaString* args, void*) {
    RovaString* command = rova_string_alloc();
    RovaString* path = rova_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    // Without the debug flag "917_probe" is treated like an unknown command: it falls through the
    // comparisons below and gets the usage text.
    const bool is_probe =
        has_command && rova_string_equal_str(command, "917_probe") && rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
    // A probe takes no path, so the short circuit skips reading one; every other command must have
    // it.
    if(!has_command || (!is_probe && !args_read_string_and_trim(args, path))) {
        print_usage();
    } else if(is_probe) {
        probe_bootloader();
    } else if(rova_string_equal_str(command, "install")) {
        // The path is borrowed from the string freed at the end, which works because the install
        // steps are waited for.
        install_bundle(BundleSource::Manifest, rova_string_get_cstr(path));
    } else if(rova_string_equal_str(command, "install_tar")) {
        install_bundle(BundleSource::Tar, rova_string_get_cstr(path));
    } else if(rova_string_equal_str(command, "install_web")) {
        install_bundle(BundleSource::Web, rova_string_get_cstr(path));
    } else if(rova_string_equal_str(command, "917")) {
        flash_coprocessor(rova_string_get_cstr(path), false);
    } else if(rova_string_equal_str(command, "917_ta")) {
        flash_coprocessor(rova_string_get_cstr(path), true);
    } else {
        print_usage();
    }
    rova_string_free(path);
    rova_string_free(command);
}
