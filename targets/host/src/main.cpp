// The firmware entry: the board's command line on the host, then the
// device's own start-up.
#include "rova/rova.h"
#include "rova/core/memmgr_heap.h"

#include "board/board_options.h"
#include "control_socket/control_socket.h"
#include "board/coprocessor_bridge.h"
#include "usb_host/host_usb_door.h"
#include "usb_host/host_usb_net.h"
#include "state/host_state.h"
#include "board/installed_firmware.h"
#include "board/simulator.h"
#include "chips/chips_commands.h"
#include "chips/host_chips.h"
#include "cmsis/cmsis_host_cpu.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor_flash_step.h"
#include "coprocessor/coprocessor_commands.h"
#include "coprocessor/coprocessor_wifi.h"
#include "card_image/card_image.h"
#include "peripherals/host_fault.h"
#include "peripherals/host_otp.h"
#include "peripherals/host_power.h"
#include "chips/i2s_sink.h"
#include "peripherals/host_serial.h"
#include "intercom/intercom.h"
#include "product/product.h"
#include "quorrel/quorrel.h"
#include "rova_hal/rova_hal.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_power.h"
#include "rova_hal/rova_hal_version.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t InitStackSize = 4096;
constexpr uint32_t UpdateDelayMs = 200;
constexpr uint8_t Usart1Port = 0;
constexpr uint32_t IntercomWireBaud = 11250000;
// The user partition of a storage card that the state directory does not
// hold yet; a card seen before keeps its own partitions.
uint32_t storage_ext_size_mib = 0;
// The kind of storage device in SDMMC1's slot (--card).
SdCardKind storage_card_kind = SdCardKind::Emmc;

// The storage device's blocks: "card.img" in the state directory. A device
// without one gets a new card as the factory fits it (partitioned,
// formatted and with the factory contents); a device that had a card says
// that it was missing. A card that cannot be made or put in leaves the slot
// empty: identification then fails as without a card, and the device boots
// without storage.
void board_insert_storage_card() {
    const bool fresh = board::host_state_is_fresh();
    const uint64_t blocks =
        uint64_t(card_image::BackupSectors) + uint64_t(storage_ext_size_mib) * card_image::SectorsPerMib;
    bool made = false;
    std::string error;
    if(!board::host_state_fit_card(blocks, made, error))
        ROVA_LOG_E("Board", "Cannot fit the storage card with the factory contents: %s", error.c_str());
    else if(made && !fresh)
        ROVA_LOG_W("Board", "The storage card was missing: a new one is fitted with the factory contents");
    const std::string path = board::host_state_path("card.img");
    if(access(path.c_str(), F_OK) != 0) return;
    if(!host_chips_sd_card().insert(path, storage_card_kind, 0, error))
        ROVA_LOG_E("Board", "Cannot insert the storage card: %s", error.c_str());
}

// The firmware's half of the link as the control socket reports it: the
// intercom service's state, followed from the Init thread (a firmware
// thread; the socket's own thread only reads the copy). -1 until the
// service has published one.
std::atomic<int> intercom_status{-1};

constexpr const char* IntercomStatusNames[] = {"Ok", "Unknown", "ErrorSync", "ErrorFraming", "ErrorTimeout"};

std::string intercom_link_text() {
    const int status = intercom_status.load();
    if(status < 0) return " mcu_intercom=none";
    if(size_t(status) >= std::size(IntercomStatusNames)) return " mcu_intercom=" + std::to_string(status);
    return std::string(" mcu_intercom=") + IntercomStatusNames[status];
}

void board_follow_intercom() {
    if(!rova_record_exists(RECORD_INTERCOM)) return;
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    // Runs on the thread that changes the state: a copy, nothing more.
    rova_state_subscribe(
        intercom_get_state(intercom),
        [](const void* value, void*) { intercom_status = *static_cast<const uint8_t*>(value); }, nullptr);
}

// Factory data the early set-up found damaged, told once the console is up.
void board_report_factory_data() {
    const bool valid[4] = {
        rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp1), rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp2),
        rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp3), rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp4)};
    host_otp_report(valid);
}

int32_t init_task(void*) {
    rova_hal_init();
    board_report_factory_data();
    board_insert_storage_card();
    // Before the services start: each takes its couplings at its start.
    product_register();
    quorrel_init();
    coprocessor_flash_step_start();
    board_follow_intercom();
    rova_thread_set_current_priority(RovaThreadPriorityHighest);
    rova_background();
}

// Tests and tools drive the board through it for the whole run.
std::unique_ptr<board::ControlSocket> control_socket;

std::string coprocessor_elsewhere(std::span<const std::string_view>, void*) {
    return board::control_reply_error("the co-processor runs in its own process: use its control socket");
}

// The co-processor's half of the link is on its own socket; ours is here.
std::string link_elsewhere(std::span<const std::string_view> args, void*) {
    if(!args.empty()) return board::control_reply_error("usage: link");
    return board::control_reply_ok("coprocessor=elsewhere" + intercom_link_text());
}

// The control socket's file, removed when the process ends or re-executes
// (no heap there).
char control_socket_file[108];

void remove_control_socket_file() {
    if(control_socket_file[0]) unlink(control_socket_file);
}

// Ctrl-C or a kill: the socket file goes, then the signal ends the process
// as it would have (only async-signal-safe calls here).
void end_on_signal(int signal) {
    remove_control_socket_file();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void board_open_control(const std::string& address, Coprocessor* coprocessor) {
    std::string error;
    // Every command is in place before the first line is answered.
    control_socket = board::ControlSocket::open(address, error, [coprocessor](board::ControlSocket& socket) {
        chips_commands_add(socket);
        board::simulator_commands_add(socket);
        if(coprocessor) {
            coprocessor_commands_add(socket, *coprocessor);
            coprocessor_commands_set_link_peer(intercom_link_text);
            return;
        }
        static constexpr board::ControlCommand elsewhere[] = {
            {"link", link_elsewhere},           {"fault", coprocessor_elsewhere},  {"button", coprocessor_elsewhere},
            {"encoder", coprocessor_elsewhere}, {"switch", coprocessor_elsewhere}, {"ble", coprocessor_elsewhere},
            {"matter", coprocessor_elsewhere},  {"sl-cli", coprocessor_elsewhere},
        };
        socket.add(elsewhere, nullptr);
    });
    if(!control_socket) {
        fprintf(stderr, "ovrelta: %s\n", error.c_str());
        _exit(2);
    }
    if(address.starts_with("unix:")) {
        snprintf(control_socket_file, sizeof(control_socket_file), "%s", address.c_str() + 5);
        host_power_set_end_hook(remove_control_socket_file);
        for(int signal : {SIGINT, SIGTERM, SIGHUP})
            ::signal(signal, end_on_signal);
    }
}

// The host's part of the start: options, the state directory, the console.
void board_start(int argc, char** argv) {
    // The core's fault exceptions are there from reset: a fault of the
    // process enters the firmware's fault handlers (peripherals/host_fault.h).
    host_fault_entry_install();
    // The networks around the device (the Wi-Fi access point and the
    // computer on the USB cable, libslirp over GLib) run in this process but
    // are not the device: their memory is not the device's heap. A
    // connection they keep for TCP's wait after the client has closed holds
    // a quarter of a megabyte for ten seconds, which a busy client would
    // otherwise take out of the device.
    for(const char* library : {"libslirp.so", "libglib-2.0.so"})
        rova_check(memmgr_heap_serve_outside(library));
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = board::board_options_parse(args, error);
    if(!options) {
        fprintf(stderr, "ovrelta: %s\n%s", error.c_str(), board::board_options_usage());
        _exit(2);
    }
    if(options->help) {
        // No firmware thread exists yet to own a standard output.
        const char* usage = board::board_options_usage();
        (void)!write(STDOUT_FILENO, usage, strlen(usage));
        _exit(0);
    }
    // Refused once, before anything runs: a device without its state would
    // only crash and restart on it for ever.
    if(!board::host_state_set_dir(options->state_dir, error)) {
        fprintf(stderr, "ovrelta: %s\n", error.c_str());
        _exit(2);
    }
    board::installed_firmware_start(argv);
    storage_ext_size_mib = options->ext_size_mib;
    sd_card_kind_from_name(options->card_kind, storage_card_kind);
    host_chips_bh1730().set_lux(float(options->lux));
    host_otp_set_provisioning(options->otp);
    if(!host_serial_console_open(options->log_file.c_str())) {
        fprintf(stderr, "ovrelta: cannot open the log file \"%s\"\n", options->log_file.c_str());
        _exit(2);
    }
    host_serial_console_colours_on_terminal_only();
    // "--audio-wav FILE": the speaker plays into a file.
    if(!options->audio_wav.empty() && !host_sai_sink().open_wav(options->audio_wav)) {
        fprintf(stderr, "ovrelta: cannot write the WAV file \"%s\"\n", options->audio_wav.c_str());
        _exit(2);
    }
    // A reset starts the device again from here, with the same state.
    host_power_set_restart(argv);
    // The radio co-processor sits on the other end of USART1: in this
    // process, or in its own, behind a socket.
    Coprocessor* coprocessor = nullptr;
    if(options->coprocessor_socket.empty()) {
        coprocessor = &Coprocessor::install();
        coprocessor_wifi_set_forwards(options->wifi_http_port, options->wifi_telnet_port);
    } else
        board::coprocessor_bridge_install(options->coprocessor_socket);
    if(options->pace_usart1) host_serial_set_pacing(Usart1Port, IntercomWireBaud);
    // The charger's power switch ends or restarts the process, as it cuts or
    // cycles the device's power.
    chips_board_power_install();
    if(!options->control_address.empty()) board_open_control(options->control_address, coprocessor);
    // "--usb-net=unix:PATH": the USB network adapter's cable to a host.
    if(!options->usb_net_socket.empty()) {
        std::string error;
        if(!board::usb_net_start(options->usb_net_socket, error)) {
            fprintf(stderr, "ovrelta: %s\n", error.c_str());
            _exit(2);
        }
    }
    // "--usb-host": a computer on the cable, with ports forwarded over it.
    if(options->usb_host) {
        std::string error;
        if(!board::usb_door_start({options->usb_http_port, options->usb_telnet_port}, error)) {
            fprintf(stderr, "ovrelta: %s\n", error.c_str());
            _exit(2);
        }
    }
    // The device in the terminal, unless asked not to.
    board::simulator_start(options->headless, !options->log_file.empty(), coprocessor);
    // A halted core keeps the process for a debugger, as the device would.
    cmsis_host_set_halted_core_waits(true);
}

} // namespace

int main(int argc, char** argv) {
    board_start(argc, argv);

    rova_init();
    rova_hal_init_early();

    RovaThread* init = rova_thread_alloc_ex("Init", InitStackSize, init_task, nullptr);
    rova_thread_set_priority(init, RovaThreadPriorityInit);

    if(rova_hal_nvm_get_boot_mode() != RovaHalNvmBootModeUpdate) {
        rova_thread_start(init);
        rova_run();
        rova_crash("Kernel is Dead");
    }

    // The scheduler never starts: a failing update stage must lead to a
    // normal boot at the next reset.
    rova_delay_ms(UpdateDelayMs);
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeNormal);
    // The boot code reads the card without the storage service.
    board_insert_storage_card();
    platform_boot_to_update();
    rova_hal_power_reset();
}
