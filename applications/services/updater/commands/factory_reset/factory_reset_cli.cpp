// The "factory_reset" command: wipes the user data and reinstalls the
// recovery firmware after the user confirms.
#include "factory_reset_command/factory_reset_services.h"

#include "ble/ble.h"
#include "matter/matter.h"

#include "text/args.h"

#include <stdio.h>

// Wipes the device from the command line by wiring this firmware's updater, BLE and Matter calls
// into the shared reset routine. The command parses its options, opens the updater session, asks
// for a key on the pipe and then passes a table of four steps to factory_reset_perform. The
// session stays open from before the question until after the reset, because the prepare and apply
// steps need it. Those two steps report failure as a text, with null for success, while the
// pairing steps return a bool.
extern "C" void cli_command_factory_reset(PipeSide* pipe, RovaString* args, void* context);

namespace {

struct FactoryResetArgs {
    bool shipping_mode = false;
    bool help = false;
};

void print_help() {
    printf("Usage: factory_reset [options]\r\n");
    printf("Options:\r\n");
    printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    printf("  -h, --help             Show this help message\r\n");
}

// Reads one word at a time until the arguments run out or a word is unknown. For "-s -x"
// shipping_mode is already set when false comes back, so the result counts only when parse returns
// true.
bool parse(RovaString* args, FactoryResetArgs* parsed) {
    RovaString* word = rova_string_alloc();
    bool ok = true;
    while(ok && args_read_string_and_trim(args, word)) {
        if(rova_string_equal_str(word, "-s") || rova_string_equal_str(word, "--shipping-mode")) {
            parsed->shipping_mode = true;
        } else if(rova_string_equal_str(word, "-h") || rova_string_equal_str(word, "--help")) {
            parsed->help = true;
        } else {
            printf("Unknown argument: %s\r\n", rova_string_get_cstr(word));
            ok = false;
        }
    }
    rova_string_free(word);
    return ok;
}

// 'y' goes ahead, 'n' cancels; other keys are ignored and a closed input
// ends the wait.
bool confirmed(PipeSide* pipe) {
    char key = 0;
    // Anything but one received byte ends the loop, and the answer is then a no without the
    // "Cancelled" line.
    while(pipe_receive(pipe, &key, 1) == 1) {
        if(key == 'y' || key == 'Y') return true;
        if(key == 'n' || key == 'N') {
            printf("\r\nCancelled\r\n");
            return false;
        }
    }
    return false;
}

// The reset's steps over the updater, BLE and Matter services.
const char* prepare_recovery(void* context, const char* manifest_path) {
    // The final true makes the call wait, so the status is that of the finished preparation and
    // not just of the request.
    const UpdaterStatus status = updater_installation_prepare(static_cast<Updater*>(context), manifest_path, true);
    return status == UpdaterStatusOk ? nullptr : updater_get_status_string(status);
}

// Waits: the updater reboots the device, and answers only when it could not.
const char* apply_recovery(void* context) {
    const UpdaterStatus status = updater_installation_apply(static_cast<Updater*>(context), true);
    return status == UpdaterStatusOk ? nullptr : updater_get_status_string(status);
}

bool forget_ble_pairing(void*) {
    // Where the service has no record, the step reports false instead of opening it.
    if(!rova_record_exists(RECORD_BLE)) return false;
    Ble* ble = static_cast<Ble*>(rova_record_open(RECORD_BLE));
    ble_forget(ble); // nothing paired is as good as forgotten
    rova_record_close(RECORD_BLE);
    return true;
}

bool reset_matter_pairing(void*) {
    if(!rova_record_exists(RECORD_MATTER)) return false;
    Matter* matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    // The reinstall reboots the device, not the Matter service.
    matter_factory_reset(matter, MatterRebootManually);
    rova_record_close(RECORD_MATTER);
    return true;
}

} // namespace

FactoryResetServices factory_reset_services(Updater* updater) {
    // The context must be the Updater, since the prepare and apply steps cast it back; the two
    // pairing steps ignore it.
    return FactoryResetServices{
        .prepare_recovery = prepare_recovery,
        .apply_recovery = apply_recovery,
        .forget_ble_pairing = forget_ble_pairing,
        .reset_matter_pairing = reset_matter_pairing,
        .context = updater,
    };
}

void cli_command_factory_reset(PipeSide* pipe, RovaString* args, void*) {
    FactoryResetArgs parsed;
    // Help and bad options leave before a record or session is opened, so there is nothing to
    // release here.
    if(!parse(args, &parsed) || parsed.help) {
        print_help();
        return;
    }
    auto* updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    const UpdaterStatus allowed = updater_session_start(updater);
    // A refused session belongs to someone else or was never opened: only the record is closed,
    // the session is not stopped.
    if(allowed != UpdaterStatusOk) {
        printf("Factory reset is not allowed: %s\r\n", updater_get_status_string(allowed));
        rova_record_close(RECORD_UPDATER);
        return;
    }
    printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    // The question has no reply until a key arrives, so it must be out of the buffer before the
    // wait begins.
    fflush(stdout);
    if(confirmed(pipe)) {
        const FactoryResetServices services = factory_reset_services(updater);
        factory_reset_perform(&services, parsed.shipping_mode);
    }
    updater_session_stop(updater);
    rova_record_close(RECORD_UPDATER);
}
