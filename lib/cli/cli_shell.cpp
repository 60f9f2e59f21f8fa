/*
 * Runs a command shell over a pipe, in a thread with its own event loop. Bytes from the pipe pass
 * through the ANSI parser, and the finished keys are offered first to the completions and then to
 * the line editor. A command line is split at its first space, looked up in the caller's registry
 * and then among the built-ins, and run on the shell's thread or on a new one that borrows the
 * pipe. Other threads reach the loop only through a queue of notifications. The order of use is
 * alloc, settings, start, join, free.
 */
#include "cli/cli_shell.h"

#include "cli_shell_completions.h"
#include "cli_shell_line.h"

#include <stdio.h>

#include <atomic>
#include <string>
#include <string_view>

#define TAG "CliShell"

namespace {

constexpr uint32_t kShellStackSize = 4096;
constexpr uint32_t kApiQueueLength = 4;
// A lone Escape is told from the start of a sequence by this pause.
constexpr uint32_t kAnsiTimeoutMs = 10;
constexpr const char* kHelpLink = "Find out more: https://docs.ovrelta.com/cli";

// A notifier waits for its text to be printed only while the shell's loop
// runs and at most this long: a shell that runs a command, has ended, or
// cannot get its output out must not hold the notifying thread.
constexpr uint32_t kNotificationWaitMs = 1000;
constexpr uint32_t kNotificationPollMs = 10;

typedef enum {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

// Shared by the notifier and the shell: whichever lets go last frees it, so
// a notifier that stopped waiting leaves a request the shell can still print.
struct CliShellNotification {
    // Created locked; the shell unlocks it once the text is printed, which ends the notifier's
    // wait.
    RovaApiLock api_lock;
    RovaString* text;
    // Starts at 2, one for the notifier and one for the queued request.
    std::atomic<uint8_t> holders;
};

typedef struct {
    CliShellApiRequestType type;
    CliShellNotification* notification;
} CliShellApiRequest;

// Notifiers read this to decide whether waiting makes sense: only an idle loop can take a request
// soon.
enum CliShellLoopState : uint8_t {
    CliShellLoopStateNotRunning = 0,
    CliShellLoopStateIdle = 1,
    CliShellLoopStateCommand = 2,
};

enum CliShellComponent {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
};

// Indexed by CliShellComponent, so the order must match the enum. It is also the priority:
// completions see a key before the line editor does.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

} // namespace

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    // The caller's registry is at 0. The built-ins at 1 exist only while the shell's thread runs;
    // the slot is null otherwise.
    CliRegistry* registries[2];
    const CliCommandExternalConfig* ext_config;
    RovaThread* thread;
    // Only the pointer is kept, so the string must outlive its use by the shell.
    const char* prompt;
    RovaMessageQueue* api_queue;
    // Atomic because notifying threads read it while the shell's thread changes it.
    std::atomic<CliShellLoopState> loop_state;
    RovaEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    RovaEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
    bool after_cr; // the last key was a CR: an LF now ends no second line
};

// Lives on the stack of run_in_own_thread, which joins the thread before it returns.
typedef struct {
    CliRegistryCommand command;
    PipeSide* pipe;
    RovaString* args;
} CliCommandThreadData;

namespace {

void on_data_arrived(PipeSide* pipe, void* context);
void on_pipe_broken(PipeSide* pipe, void* context);

// Needs the event loop, and the parser and timer too, since a byte may bring on_data_arrived as
// soon as the loop runs.
void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, RovaEventLoopEvent(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, RovaEventLoopEvent(0));
}

// Undoes install_pipe for the calling thread, so the pipe can be handed to a command or freed.
void detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    rova_thread_set_stdin_callback(nullptr, nullptr);
    rova_thread_set_stdout_callback(nullptr, nullptr);
}

void dispatch_key_combo(CliShell* shell, CliAnsiParserResult parsed) {
    // Unrecognized keys stop here and leave after_cr as it was. A NUL byte has that same code, 0,
    // so the NUL of a CR NUL is dropped.
    if(!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
    CliKeyCombo combo = parsed.result;
    // A line ends with CR (a terminal), CR LF (telnet, `nc -C`) or a bare LF
    // (`nc`, scripts): the LF of a CR LF is the end already taken.
    if(combo.modifiers == CliModKeyNo && combo.key == CliKeyLF) {
        // In CR LF LF the CR ends a line, the first LF is swallowed and clears the flag, and the
        // second LF ends another, empty line.
        const bool second_half = shell->after_cr;
        shell->after_cr = false;
        if(second_half) return;
        combo.key = CliKeyCR;
    } else {
        shell->after_cr = combo.modifiers == CliModKeyNo && combo.key == CliKeyCR;
    }
    // The first handler that returns true consumes the key. An action that returns false lets the
    // search go on through the later records, the fallback and the next component.
    for(size_t i = 0; i < CliShellComponentCount; i++) {
        const CliShellKeyComboSet* set = component_key_combo_sets[i];
        void* component = shell->components[i];
        for(size_t r = 0; r < set->count; r++) {
            const CliShellKeyComboRecord& record = set->records[r];
            if(record.combo.modifiers != combo.modifiers || record.combo.key != combo.key) continue;
            if(record.action(combo, component)) return;
        }
        if(set->fallback && set->fallback(combo, component)) return;
    }
}

void on_data_arrived(PipeSide*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Restarted for each byte, so the pause is measured from the latest one. When no sequence is
    // pending the timeout delivers nothing.
    rova_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiTimeoutMs);
    int byte = getchar();
    // The callback means a byte is there, so an end of input at this point is a broken assumption.
    rova_check(byte >= 0);
    dispatch_key_combo(shell, cli_ansi_parser_feed(shell->ansi_parser, char(byte)));
}

// Shell thread. The pause only counts when nothing is waiting: bytes already
// in the pipe belong to the sequence, however late the loop comes to them
// (a slow link, a busy device), and the next one restarts the timer.
void on_ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_bytes_available(shell->pipe) > 0) return;
    dispatch_key_combo(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

// Bytes that were already sent are still handled before the shell ends.
void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_bytes_available(pipe) == 0) rova_event_loop_stop(shell->event_loop);
}

void notification_release(CliShellNotification* notification) {
    // fetch_sub returns the count before the subtraction: the first release sees 2 and leaves, the
    // second sees 1 and frees.
    if(notification->holders.fetch_sub(1) != 1) return;
    api_lock_free(notification->api_lock);
    rova_string_free(notification->text);
    delete notification;
}

void print_notification(CliShell* shell, const RovaString* text) {
    const char* prefix = shell->prompt ? shell->prompt : "notification";
    // Goes back to the first column, so the notification overwrites the prompt line being edited;
    // both components draw themselves again below it.
    printf("\033[1G");
    std::string_view rest(rova_string_get_cstr(text), rova_string_size(text));
    while(true) {
        // "a\r\nb" gives two prefixed lines, and an empty text gives one. When no line break is
        // left, end is npos and substr takes the whole rest.
        size_t end = rest.find("\r\n");
        std::string one(rest.substr(0, end));
        printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", prefix, one.c_str());
        if(end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    cli_shell_line_full_rerender(shell->line);
    cli_shell_completions_full_rerender(shell->completions);
    fflush(stdout);
}

void on_api_request(RovaEventLoopObject, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // No wait is needed: the loop calls this because a message is in the queue, and no one else
    // takes messages while the loop runs.
    rova_check(rova_message_queue_get(shell->api_queue, &request, 0) == RovaStatusOk);
    if(request.type == CliShellApiRequestTypeNotification) print_notification(shell, request.notification->text);
    // Unlock before release: the release may free the lock.
    api_lock_unlock(request.notification->api_lock);
    notification_release(request.notification);
}

void command_help(PipeSide*, RovaString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    // Counts across both registries, so the rows of three names run on from one to the next.
    size_t printed = 0;
    for(CliRegistry* registry : shell->registries) {
        // Held while the names are printed, since the walk goes over the live dictionary.
        cli_registry_lock(registry);
        for(const auto& [name, command] : *cli_registry_get_commands(registry)) {
            printf("%-30s", name.c_str());
            if(++printed % 3 == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    if(shell->ext_config) {
        printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\033[0m\r\n%s", kHelpLink);
}

void command_exit(PipeSide*, RovaString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The line editor is told first; the cleanup itself happens in shell_thread_body once the loop
    // has returned.
    cli_shell_line_set_about_to_exit(shell->line);
    rova_event_loop_stop(shell->event_loop);
}

int32_t command_thread_body(void* context) {
    auto* data = static_cast<CliCommandThreadData*>(context);
    // Stdio is set per thread, so the command's thread has to install the pipe for itself.
    if(!(data->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command.execute_callback(data->pipe, data->args, data->command.context);
    // Pushes out buffered text before the thread ends and the shell takes the pipe back.
    fflush(stdout);
    return 0;
}

void run_in_own_thread(CliShell* shell, const char* name, const CliRegistryCommand& command, RovaString* args) {
    // Detached first, so the shell's loop does not compete with the command for input. The join
    // keeps data and args valid for as long as the thread uses them.
    detach_pipe(shell);
    CliCommandThreadData data = {command, shell->pipe, args};
    RovaThread* thread = rova_thread_alloc_ex(name, command.stack_depth, command_thread_body, &data);
    rova_thread_start(thread);
    rova_thread_join(thread);
    rova_thread_free(thread);
    install_pipe(shell);
}

bool find_command(CliShell* shell, const char* name, CliRegistryCommand* command) {
    // The caller's registry comes first, so a command named "help" there hides the built-in one.
    for(CliRegistry* registry : shell->registries) {
        if(cli_registry_get_command(registry, name, command)) return true;
    }
    return false;
}

int32_t shell_thread_body(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if(pipe_state(shell->pipe) == PipeStateBroken) return 0;

    CliRegistry* builtins = cli_registry_alloc();
    // Set before the completions are made, because they receive the registries array.
    shell->registries[1] = builtins;
    cli_registry_add_command(builtins, "help", CliCommandFlagUseShellThread, command_help, shell);
    cli_registry_add_command(builtins, "?", CliCommandFlagUseShellThread, command_help, shell);
    cli_registry_add_command(builtins, "exit", CliCommandFlagUseShellThread, command_exit, shell);

    // The line comes before the completions, which are given a pointer to it; the cleanup frees
    // them in the reverse order.
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    shell->components[CliShellComponentCompletions] = shell->completions;
    shell->components[CliShellComponentLine] = shell->line;
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = rova_event_loop_alloc();
    shell->ansi_parsing_timer =
        rova_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, RovaEventLoopTimerTypeOnce, shell);
    rova_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, RovaEventLoopEventIn, on_api_request,
                                            shell);
    // Comes before the greeting, so that what the motd callback prints goes to the pipe.
    install_pipe(shell);

    ROVA_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(shell->line);

    // Idle holds only around the loop. Earlier notifications are queued without a wait and printed
    // once the loop runs.
    shell->loop_state = CliShellLoopStateIdle;
    rova_event_loop_run(shell->event_loop);
    shell->loop_state = CliShellLoopStateNotRunning;

    ROVA_LOG_D(TAG, "Stopped");
    // The queue outlives this thread, so it is taken off the loop before the loop is freed.
    // Messages left in it are released by cli_shell_free.
    rova_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    shell->completions = nullptr;
    shell->line = nullptr;
    // The pipe leaves the loop while both still exist; after that the loop and, if asked for, the
    // pipe can be freed.
    detach_pipe(shell);
    rova_event_loop_timer_free(shell->ansi_parsing_timer);
    rova_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(builtins);
    shell->registries[1] = nullptr;
    if(shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

bool shell_thread_stopped(CliShell* shell) {
    return rova_thread_get_state(shell->thread) == RovaThreadStateStopped;
}

} // namespace

// Creates the thread but does not start it. The registry stays the caller's and must outlive the
// shell; so does the pipe, unless cli_shell_free_pipe_on_exit hands it over.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    rova_check(motd);
    rova_check(pipe);
    rova_check(registry);
    auto* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = rova_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->thread = rova_thread_alloc_ex("CliShell", kShellStackSize, shell_thread_body, shell);
    return shell;
}

// Call it after cli_shell_join, when the shell's thread no longer uses the queue or the structure.
void cli_shell_free(CliShell* shell) {
    rova_check(shell);
    // Notifications that came after the shell's last loop are never printed.
    CliShellApiRequest request;
    while(rova_message_queue_get(shell->api_queue, &request, 0) == RovaStatusOk) {
        // Drops the shell's hold alone; a notifier that is still waiting keeps the request alive
        // through its own.
        notification_release(request.notification);
    }
    rova_message_queue_free(shell->api_queue);
    rova_thread_free(shell->thread);
    delete shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    rova_check(shell);
    // The shell's thread reads the prompt without a lock, so it may change only while that thread
    // is stopped.
    rova_check(shell_thread_stopped(shell));
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    rova_check(shell);
    rova_check(shell_thread_stopped(shell));
    shell->free_pipe_on_exit = true;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    rova_check(shell);
    return shell->prompt;
}

void cli_shell_start(CliShell* shell) {
    rova_check(shell);
    rova_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    rova_check(shell);
    rova_thread_join(shell->thread);
}

// May be called from other threads. It returns when the text is printed, when the loop is not
// idle, or after about a second, so a return does not prove that the text was shown.
void cli_shell_notification_print(CliShell* shell, const char* text) {
    rova_check(shell);
    rova_check(text);
    auto* notification = new CliShellNotification{api_lock_alloc_locked(), rova_string_alloc_set_str(text), 2};
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, notification};
    // Puts without waiting: with four requests already queued, this one is dropped.
    if(rova_message_queue_put(shell->api_queue, &request, 0) != RovaStatusOk) {
        // Requests pile up only while the shell's loop cannot take them.
        ROVA_LOG_W(TAG, "Notification dropped, the shell is busy");
        // The shell never got the request, so both holds are given up here.
        notification_release(notification);
        notification_release(notification);
        return;
    }
    // At most 100 waits of 10 ms, with the loop's state looked at again before each one.
    for(uint32_t waited = 0; waited < kNotificationWaitMs; waited += kNotificationPollMs) {
        // This also keeps a command on the shell's own thread from waiting for itself: the state
        // is then Command.
        if(shell->loop_state != CliShellLoopStateIdle) break;
        uint32_t flags =
            rova_event_flag_wait(notification->api_lock, ROVA_API_LOCK_EVENT, RovaFlagWaitAny, kNotificationPollMs);
        // An error flag means that this wait ran out; without it the shell has unlocked and the
        // text is out.
        if(!(flags & RovaFlagError)) break;
    }
    notification_release(notification);
}

// Runs one line to its end on the calling thread, which must be the shell's. Failures are printed
// to the user, not returned.
void cli_shell_execute_command(CliShell* shell, RovaString* line) {
    rova_check(shell);
    rova_check(line);
    size_t space = rova_string_search_char(line, ' ', 0);
    RovaString* name = rova_string_alloc_set(line);
    RovaString* args = rova_string_alloc();
    if(space != ROVA_STRING_FAILURE) {
        rova_string_left(name, space);
        // In "echo a b" the space is at 4 and the size is 8, so args gets the 3 characters from
        // position 5, "a b". Further spaces stay part of args.
        rova_string_set_n(args, line, space + 1, rova_string_size(line) - space - 1);
    }
    const char* command_name = rova_string_get_cstr(name);

    // The exclusive lock comes from the caller's registry, even for a command found among the
    // built-ins.
    CliRegistry* registry = shell->registries[0];
    bool loader_locked = false;
    bool semaphore_taken = false;
    CliRegistryCommand command;
    // The loop runs once; a break skips the command and goes to the cleanup, where the two flags
    // tell what was really taken.
    do {
        if(!find_command(shell, command_name, &command)) {
            printf("\033[31mcould not find command `%s`, try `help`\033[0m", command_name);
            break;
        }
        if(command.flags & CliCommandFlagParallelUnsafe) {
            loader_locked = cli_registry_lock_exclusive(registry);
            if(!loader_locked) {
                printf("\033[31mthis command cannot be run while an application is open\033[0m");
                break;
            }
        }
        if(command.run_semaphore) {
            // Does not wait: a second shell gets a message at once instead of hanging until the
            // first run ends.
            semaphore_taken = rova_semaphore_acquire(command.run_semaphore, 0) == RovaStatusOk;
            if(!semaphore_taken) {
                printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI "
                       "shell\033[0m",
                       command_name);
                break;
            }
        }
        // The old state is kept and put back, so a command that runs another line leaves the state
        // at Command for the rest of its own run.
        CliShellLoopState previous = shell->loop_state.exchange(CliShellLoopStateCommand);
        if(command.flags & CliCommandFlagUseShellThread) {
            // The event loop stands still until this callback returns, since both share the
            // thread.
            command.execute_callback(shell->pipe, args, command.context);
        } else {
            run_in_own_thread(shell, command_name, command, args);
        }
        shell->loop_state = previous;
    } while(false);

    if(semaphore_taken) rova_semaphore_release(command.run_semaphore);
    rova_string_free(name);
    rova_string_free(args);
    // Given back last, after the command has finished and its semaphore is free again.
    if(loader_locked) cli_registry_unlock_exclusive(registry);
}
