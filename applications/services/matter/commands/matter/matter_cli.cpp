// The "matter" command: a sub-shell of its own on the caller's pipe for the
// Matter switch, its startup mode, commissioning, fabrics, the certification
// declaration and the factory reset. Matter events and switch changes are
// printed as shell notifications.
#include "matter/matter.h"

#include "text/args.h"
#include "cli/cli_registry.h"
#include "cli/cli_shell.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

extern "C" void matter_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

struct SwitchStateDesc {
    const char* name;
    const char* color;
};
// Indexed by MatterSwitchState, so the rows must keep the order of its values. Row 0 also stands
// in for a value past the end.
constexpr std::array<SwitchStateDesc, 3> switch_state_descs = {{
    {"UNKNOWN", "\033[33m"}, // MatterSwitchStateUnknown
    {"OFF", "\033[31m"},     // MatterSwitchStateOff
    {"ON", "\033[32m"},      // MatterSwitchStateOn
}};

// The position is cast to MatterSwitchStartupMode in startup_command, so the order is part of the
// meaning. Upper or lower case does not matter when a word is compared.
constexpr std::array<const char*, 4> startup_modes = {"OFF", "ON", "TOGGLE", "LAST"};

struct CertificationTypeDesc {
    const char* argument;
    const char* description;
};
// Indexed by MatterCertificationType. A type added without a row here would still compile but
// leave null texts, which cd_command would then compare and print.
constexpr std::array<CertificationTypeDesc, MatterCertificationTypeMax> certification_type_descs = {{
    {"production", "for end users"},
    {"development", "for in-house development and testing"},
    {"certification", "for performing certification testing"},
}};

// Indexed by MatterCommissioningStatus. The null first entry is shown as "not started", and so is
// a value past the end.
constexpr std::array<const char*, 4> commissioning_status_names = {nullptr, "started", "complete", "failed"};

// Notifications wait for a running sub-command to end, and a sub-command may
// wait on the Matter thread: so the Matter thread only queues the text and
// this thread prints it.
constexpr size_t NotificationSize = 64;
constexpr uint32_t NotificationQueueLength = 8;
constexpr uint32_t NotifierStack = 2048;

// Carries the text itself and not a pointer, because the callbacks' buffers are gone by the time
// the notifier prints. With `last` set the text is ignored and the notifier ends.
struct Notification {
    char text[NotificationSize];
    bool last;
};

// Lives on the stack of matter_cli_command. The sub-commands, the subscriptions and the notifier
// thread all hold a pointer to it, so they must have ended before that function returns.
struct MatterCli {
    Matter* matter;
    CliRegistry* registry;
    CliShell* shell;
    RovaPubSubSubscription* events;
    RovaStateSub* switch_state;
    RovaMessageQueue* notifications;
    RovaThread* notifier;
};

// A value at or past the end of the table, such as MatterCertificationTypeMax, means that no
// declaration is chosen.
const char* certification_argument(MatterCertificationType type) {
    return type < certification_type_descs.size() ? certification_type_descs[type].argument : "(not set)";
}

// Ends with the escape sequence that resets the colour, so it does not run on into later output.
// The longest line, for UNKNOWN, is 24 characters with its escapes and fits NotificationSize.
void format_switch_line(char* out, size_t size, MatterSwitchState state) {
    const SwitchStateDesc& desc = switch_state_descs[state < switch_state_descs.size() ? state : 0];
    snprintf(out, size, "Switch: %s%s%s", desc.color, desc.name, "\033[0m");
}

// Called from the two subscription callbacks. Text beyond 63 characters is cut, and the rest of
// the structure is zero, so `last` is false.
void notify(MatterCli* cli, const char* text) {
    Notification notification{};
    snprintf(notification.text, sizeof(notification.text), "%s", text);
    // Dropped rather than waited for: the Matter thread must not block here.
    rova_message_queue_put(cli->notifications, &notification, 0);
}

// Prints the texts in the order they were queued and ends at the message with `last` set, so texts
// queued before that one are still printed. A failed get is simply tried again.
int32_t notifier_body(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    for(;;) {
        Notification notification;
        if(rova_message_queue_get(cli->notifications, &notification, RovaWaitForever) != RovaStatusOk) continue;
        if(notification.last) return 0;
        cli_shell_notification_print(cli->shell, notification.text);
    }
}

// Called with the service's MatterEvent, which is read here and not kept. Just the formatted text
// goes on to the notifier.
void on_event(const void* message, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    const auto* event = static_cast<const MatterEvent*>(message);
    char text[NotificationSize];
    switch(event->type) {
    case MatterEventTypeCommissioning: {
        MatterCommissioningStatus status = event->commissioning.status;
        const char* name = status < commissioning_status_names.size() ? commissioning_status_names[status] : nullptr;
        snprintf(text, sizeof(text), "Commissioning status: %s", name ? name : "not started");
        break;
    }
    case MatterEventTypeFabricCountChanged:
        snprintf(text, sizeof(text), "Fabrics count: %zu", event->fabric_count);
        break;
    default:
        text[0] = '\0';
        break;
    }
    notify(cli, text);
}

void on_switch_state(const void* value, void* context) {
    char text[NotificationSize];
    format_switch_line(text, sizeof(text), *static_cast<const MatterSwitchState*>(value));
    notify(static_cast<MatterCli*>(context), text);
}

// Reads the current state itself, since the subscription reports later changes as notifications.
// `state` starts as unknown, so there is a defined value to print.
void motd(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    MatterSwitchState state = MatterSwitchStateUnknown;
    rova_state_get(matter_get_switch_state(cli->matter), &state);
    char line[NotificationSize];
    format_switch_line(line, sizeof(line), state);
    printf("\r\n");
    printf("\33[30m\33[107m   ↓  Matter  \33[0m\r\n");
    printf("\33[30m\33[107m  ↗ ↖ CLI     \33[0m\r\n");
    printf("\r\n");
    printf("  %s\r\n", line);
}

// ---- Sub-commands (on the shell thread)

MatterCli* of(void* context) {
    return static_cast<MatterCli*>(context);
}

// The setter just queues a request, so nothing is printed on success. When the co-processor
// reports the new state, on_switch_state prints it as a notification. A missing or unknown word
// leads to the usage text, and `word` is freed on each path.
void switch_command(PipeSide*, RovaString* args, void* context) {
    RovaString* word = rova_string_alloc();
    bool read = args_read_string_and_trim(args, word);
    if(read && rova_string_cmpi_str(word, "on") == 0) {
        matter_set_switch_state(of(context)->matter, MatterSwitchStateOn);
    } else if(read && rova_string_cmpi_str(word, "off") == 0) {
        matter_set_switch_state(of(context)->matter, MatterSwitchStateOff);
    } else {
        printf("Usage: switch <state>\r\n");
        printf("  state: on|off\r\n");
    }
    rova_string_free(word);
}

void startup_command(PipeSide*, RovaString* args, void* context) {
    RovaString* word = rova_string_alloc();
    bool read = args_read_string_and_trim(args, word);
    bool done = false;
    // The loop index is the mode: "toggle" matches at index 2 and is sent as
    // MatterSwitchStartupMode(2). If no word could be read the body never runs, and the usage text
    // follows.
    for(size_t mode = 0; read && mode < startup_modes.size() && !done; mode++) {
        if(rova_string_cmpi_str(word, startup_modes[mode]) != 0) continue;
        matter_set_switch_startup_mode(of(context)->matter, MatterSwitchStartupMode(mode));
        done = true;
    }
    if(!done) {
        printf("Usage: startup <mode>\r\n");
        printf("  mode: off|on|toggle|last\r\n");
    }
    rova_string_free(word);
}

// Queues the request and prints at once. The reboot comes from the service's timer, 2500 ms after
// the reset frame has been sent.
void reset_command(PipeSide*, RovaString*, void* context) {
    matter_factory_reset(of(context)->matter, MatterRebootAutomatically);
    printf("Done. Device will reboot shortly.\r\n");
}

// Unlike the setters this one blocks the shell thread until the pairing codes arrive or the call
// times out. `info` is filled just on success, so the failure path returns before printing it.
void comm_command(PipeSide*, RovaString*, void* context) {
    MatterCommissioningInfo info{};
    if(matter_enable_commissioning(of(context)->matter, &info) != MatterStatusOk) {
        printf("\33[31mfailed to enable commissioning\r\n\33[0m");
        return;
    }
    printf("Manual pairing code : %s\r\n", info.manual_code);
    printf("QR code payload     : %s\r\n", info.qr_code);
    printf("Ready to pair for   : %" PRIu32 " seconds\r\n", info.window_duration_s);
}

// Keeps a failed query apart from a count of 0, so a timeout is not shown as a device without
// fabrics.
void fabrics_command(PipeSide*, RovaString*, void* context) {
    MatterCommissionedFabrics fabrics{};
    if(matter_get_commissioned_fabrics(of(context)->matter, &fabrics) != MatterStatusOk) {
        printf("\033[31mfailed to get fabrics\r\n\033[0m");
    } else if(fabrics.count > 0) {
        printf("device is commissioned to %" PRIu32 " fabrics\r\n", fabrics.count);
    } else {
        printf("device is not commissioned to any fabric\r\n");
    }
}

// Compares the whole argument string with the names, without splitting off a word as
// switch_command does. No argument or an unknown one matches nothing and falls through to the
// listing below.
void cd_command(PipeSide*, RovaString* args, void* context) {
    Matter* matter = of(context)->matter;
    for(size_t type = 0; type < certification_type_descs.size(); type++) {
        if(!rova_string_equal_str(args, certification_type_descs[type].argument)) continue;
        if(matter_set_certification_config(matter, MatterCertificationType(type)) == MatterStatusOk) {
            printf("Done. Please do a manual hardware reset of both chips.\r\n");
        } else {
            printf("Failed to set configuration\r\n");
        }
        return;
    }
    MatterCertificationConfig config{};
    // This is the service's copy, loaded when it started. A choice written by this command goes to
    // storage and does not change what is printed here until the service starts anew.
    matter_get_certification_config(matter, &config);
    printf("configured CD : %s\r\n", certification_argument(config.wanted));
    printf("effective  CD : %s\r\n", certification_argument(config.actual));
    printf("\r\nuse `cd <certificate_name>` to configure new CD\r\n");
    printf("\r\navailable CDs:\r\n");
    for(const CertificationTypeDesc& desc : certification_type_descs)
        printf("\t%s:\t%s\r\n", desc.argument, desc.description);
}

struct SubCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};
// Adding a sub-command takes one row here; matter_cli_command registers them all with the same
// context and stack size.
constexpr SubCommand sub_commands[] = {
    {"switch", switch_command}, {"startup", startup_command}, {"reset", reset_command},
    {"comm", comm_command},     {"fabrics", fabrics_command}, {"cd", cd_command},
};

} // namespace

// Runs a nested shell on the caller's thread and returns when that shell ends. The set-up builds
// from the shell to its event sources, and the teardown stops the sources first and frees what
// they used last.
void matter_cli_command(PipeSide* pipe, RovaString*, void*) {
    MatterCli cli{};
    cli.matter = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
    cli.registry = cli_registry_alloc();
    for(const SubCommand& command : sub_commands)
        cli_registry_add_command_ex(cli.registry, command.name, CliCommandFlagUseShellThread, command.callback, &cli,
                                    2048);
    cli.shell = cli_shell_alloc(motd, &cli, pipe, cli.registry, nullptr);
    cli_shell_set_prompt(cli.shell, "matter");
    // The queue and the notifier come before the subscriptions, because a callback may call
    // notify() as soon as it is subscribed.
    cli.notifications = rova_message_queue_alloc(NotificationQueueLength, sizeof(Notification));
    cli.notifier = rova_thread_alloc_ex("MatterCliNotify", NotifierStack, notifier_body, &cli);
    rova_thread_start(cli.notifier);
    cli.events = rova_pubsub_subscribe(matter_get_pubsub(cli.matter), on_event, &cli);
    cli.switch_state = rova_state_get_subscribe(matter_get_switch_state(cli.matter), nullptr, on_switch_state, &cli);

    cli_shell_start(cli.shell);
    // Blocks here for as long as the user stays in the sub-shell.
    cli_shell_join(cli.shell);

    // Both sources are cut off before the end message is queued, so no callback puts a text behind
    // it or uses the queue after it is freed.
    rova_pubsub_unsubscribe(matter_get_pubsub(cli.matter), cli.events);
    rova_state_unsubscribe(cli.switch_state);
    // The notifier may be printing into the ended shell: that returns at once.
    Notification last{};
    last.last = true;
    // Waits without limit, unlike notify(): if this message were dropped the join below would
    // never return. The notifier keeps taking messages, so room does appear in a full queue.
    rova_check(rova_message_queue_put(cli.notifications, &last, RovaWaitForever) == RovaStatusOk);
    // The notifier uses the queue, the shell and `cli`, so it must have ended before any of them
    // goes.
    rova_thread_join(cli.notifier);
    rova_thread_free(cli.notifier);
    rova_message_queue_free(cli.notifications);
    // The shell was given the registry, so it is freed first.
    cli_shell_free(cli.shell);
    cli_registry_free(cli.registry);
    rova_record_close(RECORD_MATTER);
}
