// The "input" command: dumps the events of "input_events" as they pass, or
// publishes one made-up event straight on it (the service's timers and the
// switch state are not involved).
#include "input/input.h"

#include "text/args.h"
#include "cli/cli_registry.h"

#include <atomic>
#include <optional>
#include <stdio.h>

extern "C" void input_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr uint32_t DumpQueueDepth = 8;
constexpr uint32_t DumpWaitMs = 100;
// How often a publisher waiting on a full dump queue looks whether the dump
// is ending.
constexpr uint32_t DumpPutRetryMs = 10;

void input_cli_print_usage() {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

struct InputDump {
    RovaMessageQueue* queue;
    std::atomic<bool> ending;
};

// On the publisher's thread, with the hub locked. It waits for room as long
// as the dump runs; once the dump ends nobody takes from the queue, and a
// publisher waiting for ever would hold the hub the unsubscribe needs.
void input_cli_dump_callback(const void* message, void* context) {
    auto* dump = static_cast<InputDump*>(context);
    while(rova_message_queue_put(dump->queue, message, DumpPutRetryMs) != RovaStatusOk) {
        if(dump->ending) return;
    }
}

void input_cli_dump(PipeSide* pipe, RovaPubSub* event_pubsub) {
    InputDump dump = {rova_message_queue_alloc(DumpQueueDepth, sizeof(InputEvent)), false};
    RovaPubSubSubscription* subscription = rova_pubsub_subscribe(event_pubsub, input_cli_dump_callback, &dump);
    printf("Press CTRL+C to stop\r\n");
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if(rova_message_queue_get(dump.queue, &event, DumpWaitMs) != RovaStatusOk) continue;
        printf("key: %s type: %s\r\n", input_get_key_name(InputKey(event.key)),
               input_get_type_name(InputType(event.type)));
        fflush(stdout);
    }
    dump.ending = true;
    rova_pubsub_unsubscribe(event_pubsub, subscription);
    rova_message_queue_free(dump.queue);
}

template <typename Enum, Enum Max>
std::optional<Enum> input_cli_find_name(const RovaString* word, const char* (*name_of)(Enum)) {
    for(int value = 0; value < Max; value++) {
        if(rova_string_equal_str(word, name_of(Enum(value)))) return Enum(value);
    }
    return std::nullopt;
}

void input_cli_send(RovaPubSub* event_pubsub, RovaString* args) {
    RovaString* word = rova_string_alloc();
    std::optional<InputKey> key;
    std::optional<InputType> type;
    if(args_read_string_and_trim(args, word))
        key = input_cli_find_name<InputKey, InputKeyMAX>(word, input_get_key_name);
    if(key && args_read_string_and_trim(args, word))
        type = input_cli_find_name<InputType, InputTypeMAX>(word, input_get_type_name);
    rova_string_free(word);

    if(!key || !type) {
        input_cli_print_usage();
        return;
    }
    InputEvent event = {*key, *type, 0, 0};
    rova_pubsub_publish(event_pubsub, &event);
}

} // namespace

void input_cli_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)context;
    auto* event_pubsub = static_cast<RovaPubSub*>(rova_record_open(RECORD_INPUT_EVENTS));

    RovaString* command = rova_string_alloc();
    if(!args_read_string_and_trim(args, command)) {
        input_cli_print_usage();
    } else if(rova_string_equal_str(command, "dump")) {
        input_cli_dump(pipe, event_pubsub);
    } else if(rova_string_equal_str(command, "send")) {
        input_cli_send(event_pubsub, args);
    } else {
        input_cli_print_usage();
    }
    rova_string_free(command);

    rova_record_close(RECORD_INPUT_EVENTS);
}
