/*
 * Answers the control socket commands that work the simulated co-processor by hand: show the link,
 * set a fault, move the button, encoder and switch, name the firmware. coprocessor_commands_add
 * registers them with the co-processor as their context, then lets the other services add their
 * own. A handler checks its arguments before it touches the co-processor, and the input commands
 * turn the result of the send into "ok" or "link down". The one piece of state kept here is the
 * provider of extra text for the link command.
 */
#include "coprocessor/coprocessor_commands.h"

#include "coprocessor_ble.h"
#include "coprocessor/coprocessor_cli.h"
#include "coprocessor/coprocessor_crypto_backup.h"
#include "coprocessor/coprocessor_input.h"
#include "coprocessor/coprocessor_sl_info.h"
#include "coprocessor/rom_bootloader.h"
#include "coprocessor_matter.h"
#include "coprocessor/coprocessor_status_lights.h"
#include "coprocessor/coprocessor_tls_crypto.h"
#include "coprocessor/coprocessor_wifi.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace {

using board::control_reply_error;
using board::control_reply_ok;
using Args = std::span<const std::string_view>;

// The index of a name is cast straight to CoprocessorButton, so the order must follow that enum;
// switch_names has the same tie to CoprocessorSwitchPosition.
constexpr std::array<std::string_view, 3> button_names = {"ok", "back", "start"};
// The positions as the panels show them: the timer with its first profile,
// the timer with its second ("custom"), off, the apps, the settings.
constexpr std::array<std::string_view, 5> switch_names = {"vexa", "custom", "off", "apps", "settings"};

template <size_t N>
std::optional<size_t> find_name(const std::array<std::string_view, N>& names, std::string_view word) {
    // The match is exact, case included; the first equal name gives its index.
    for(size_t i = 0; i < N; i++)
        if(names[i] == word) return i;
    return std::nullopt;
}

// Valid only for handlers registered with a Coprocessor as context, as coprocessor_commands_add
// does.
Coprocessor& of(void* context) {
    return *static_cast<Coprocessor*>(context);
}

std::string sent_reply(bool sent) {
    return sent ? control_reply_ok() : control_reply_error("link down");
}

// Null until a provider is set. Atomic, so it can be replaced while a link command runs on another
// thread.
std::atomic<std::string (*)()> link_peer{nullptr};

std::string link_command(Args args, void* context) {
    if(!args.empty()) return control_reply_error("usage: link");
    Coprocessor& coprocessor = of(context);
    char text[160];
    // snprintf cuts the text at 159 characters rather than run past the buffer.
    snprintf(text, sizeof(text), "linked=%s mcu_ready=0x%04x heartbeats=%" PRIu32 " bad_frames=%" PRIu32 " fault=%s",
             coprocessor.linked() ? "yes" : "no", unsigned(coprocessor.mcu_ready_channels()),
             coprocessor.heartbeats_received(), coprocessor.bad_frames_received(),
             coprocessor_fault_name(coprocessor.fault()));
    // Loaded once, so the null check and the call use the same pointer. The provider's text is
    // appended with nothing between, so it must bring its own leading space.
    auto peer = link_peer.load();
    return control_reply_ok(peer ? text + peer() : std::string(text));
}

std::string fault_command(Args args, void* context) {
    if(args.size() != 1) return control_reply_error("usage: fault NAME");
    // An unknown name leaves the current fault in force.
    auto fault = coprocessor_fault_from_name(args[0]);
    if(!fault) return control_reply_error("unknown fault \"" + std::string(args[0]) + "\"");
    of(context).set_fault(*fault);
    return control_reply_ok();
}

std::string button_command(Args args, void* context) {
    if(args.size() != 2) return control_reply_error("usage: button ok|back|start press|release|tap");
    auto button = find_name(button_names, args[0]);
    if(!button) return control_reply_error("unknown button \"" + std::string(args[0]) + "\"");
    auto send = [&](CoprocessorButtonAction action) {
        return coprocessor_input_send(of(context), coprocessor_input_button_record(CoprocessorButton(*button), action));
    };
    if(args[1] == "press") return sent_reply(send(CoprocessorButtonAction::Press));
    if(args[1] == "release") return sent_reply(send(CoprocessorButtonAction::Release));
    // A short press whose release follows at once: however busy the host,
    // the firmware never sees it held long enough to be a long press.
    if(args[1] == "tap") {
        // When the press cannot be sent, the release is not tried, and the reply is "link down".
        bool sent = send(CoprocessorButtonAction::Press);
        return sent_reply(sent && send(CoprocessorButtonAction::Release));
    }
    return control_reply_error("unknown action \"" + std::string(args[1]) + "\"");
}

std::string encoder_command(Args args, void* context) {
    if(args.size() != 1) return control_reply_error("usage: encoder STEPS");
    std::string_view text = args[0];
    // from_chars takes a minus sign but no plus, so "+3" has its sign removed first.
    if(text.starts_with('+')) text.remove_prefix(1);
    // The type sets the range: 40000 does not fit in int16_t, so from_chars reports an error and
    // no step is sent.
    int16_t steps = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), steps);
    if(text.empty() || ec != std::errc() || end != text.data() + text.size())
        return control_reply_error("steps must be a whole number from -32768 to 32767");
    return sent_reply(coprocessor_input_send(of(context), coprocessor_input_encoder_record(steps)));
}

std::string switch_command(Args args, void* context) {
    if(args.size() != 1) return control_reply_error("usage: switch vexa|custom|off|apps|settings");
    // "status", the second position's earlier name, still moves it there.
    auto position = args[0] == "status" ? std::optional<size_t>(1) : find_name(switch_names, args[0]);
    if(!position) return control_reply_error("unknown switch position \"" + std::string(args[0]) + "\"");
    // "apps" has index 3 and so becomes position 3. The move is remembered even when the reply is
    // "link down".
    return sent_reply(coprocessor_input_move_switch(of(context), CoprocessorSwitchPosition(*position)));
}

// The images it runs: the M4 firmware's version and the radio stack's.
std::string firmware_command(Args args, void* context) {
    if(!args.empty()) return control_reply_error("usage: firmware");
    // A version flashed through the ROM bootloader wins; only when there is none does the loop
    // take the first non-empty sl_nwp_firmware fact. With neither, the reply ends in a bare
    // "nwp=".
    std::string nwp = rom_bootloader_flashed_nwp_version();
    for(const CoprocessorSlInfoFact& fact : coprocessor_sl_info_facts())
        if(nwp.empty() && fact.key == "sl_nwp_firmware") nwp = fact.value;
    return control_reply_ok("m4=" + of(context).firmware_version() + " nwp=" + nwp);
}

constexpr board::ControlCommand commands[] = {
    {"link", link_command},       {"fault", fault_command},   {"button", button_command},
    {"encoder", encoder_command}, {"switch", switch_command}, {"firmware", firmware_command},
};

} // namespace

// The context is kept as a plain pointer, so the co-processor must outlive the commands' use.
void coprocessor_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor) {
    control.add(commands, &coprocessor);
    coprocessor_status_lights_commands_add(control, coprocessor);
    coprocessor_wifi_commands_add(control);
    coprocessor_tls_crypto_commands_add(control);
    coprocessor_crypto_backup_commands_add(control);
    coprocessor_ble_commands_add(control, coprocessor);
    coprocessor_matter_commands_add(control, coprocessor);
    coprocessor_cli_commands_add(control, coprocessor);
}

// Passing null takes the extra text away again.
void coprocessor_commands_set_link_peer(std::string (*provider)()) {
    link_peer = provider;
}
