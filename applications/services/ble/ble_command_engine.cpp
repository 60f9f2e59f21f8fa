// The system-command engine: one command in flight at a time, the others
// waiting their turn on the service thread. Every command is answered: by
// the co-processor, by a refusal, by a link error, or after
// BLE_COMMAND_TIMEOUT_MS when the answer was lost.
#include "ble_internal.h"

#include <cstring>

namespace {

constexpr const char* Tag = "BleCmdEng";
// How long a caller waits for room in the queue; after that the check in queue_command stops the
// system.
constexpr uint32_t QueuePutMs = 100;
// The send runs on the loop's thread, so this is also how long one send may hold up the loop.
constexpr uint32_t SendTimeoutMs = 1000;
// Limits what can pile up between two passes of the loop, not the total: on_queue moves the
// entries to the waiting list, which has no limit.
constexpr uint32_t QueueLength = 10;

void pump_pended(void* context) {
    ble_command_engine_pump(static_cast<BleCommandEngine*>(context));
}

void on_answer_timeout(void* context) {
    auto* engine = static_cast<BleCommandEngine*>(context);
    if(!engine->current) return;
    ROVA_LOG_W(Tag, "Command %d not answered in time", int(engine->current->command_code));
    // An Init that never completes must not answer a later command.
    if(engine->current->command_code == BleCommandInit) engine->ble->post_process = nullptr;
    ble_command_engine_unblock_with_result(engine, nullptr, 0, false);
}

// Empties the queue before pumping, which keeps the commands in the order they were put.
void on_queue(RovaEventLoopObject, void* context) {
    auto* engine = static_cast<BleCommandEngine*>(context);
    BleCommand* command = nullptr;
    while(rova_message_queue_get(engine->queue, &command, 0) == RovaStatusOk)
        engine->waiting.push_back(command);
    ble_command_engine_pump(engine);
}

// Copies the caller's bytes, so the engine never works on the caller's buffer. Null data or a zero
// size gives an empty payload. The range check matters because the pump uses the code as a table
// index.
BleCommand* make_command(BleSystemCommand code, const void* data, size_t size) {
    rova_check(code > BleCommandUnknown && code < BleCommandCount);
    auto* command = new BleCommand;
    command->command_code = code;
    if(data && size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        command->data.assign(bytes, bytes + size);
    }
    return command;
}

void queue_command(BleCommandEngine* engine, BleCommand* command) {
    rova_check(rova_message_queue_put(engine->queue, &command, QueuePutMs) == RovaStatusOk);
}

} // namespace

void ble_command_engine_init(BleCommandEngine* engine, Ble* ble, RovaEventLoop* loop, const BleCommandItem* commands,
                             size_t count) {
    engine->ble = ble;
    engine->commands = commands;
    engine->command_count = count;
    engine->queue = rova_message_queue_alloc(QueueLength, sizeof(BleCommand*));
    engine->answer_timer = rova_event_loop_timer_alloc(loop, on_answer_timeout, RovaEventLoopTimerTypeOnce, engine);
    rova_event_loop_subscribe_message_queue(loop, engine->queue, RovaEventLoopEventIn, on_queue, engine);
}

// The caller owns the command again once the lock opens, reads the result and frees it. Called on
// the loop's thread it would block the very loop that has to answer.
bool ble_command_engine_put_command(BleCommandEngine* engine, BleSystemCommand code, void* data, size_t size) {
    BleCommand* command = make_command(code, data, size);
    command->lock = api_lock_alloc_locked();
    RovaEventFlag* lock = command->lock;
    queue_command(engine, command);
    // Bounded by the engine: each command ahead of this one and this one
    // are answered within BLE_COMMAND_TIMEOUT_MS of starting.
    api_lock_wait_unlock(lock);
    api_lock_free(lock);
    bool result = command->result;
    if(data && size) {
        if(command->data.size() == size) {
            memcpy(data, command->data.data(), size);
        } else {
            ROVA_LOG_W(Tag, "Buffer size not equal to data size");
            result = false;
        }
    }
    delete command;
    return result;
}

// For handlers on the loop, which cannot wait: the result is dropped and the engine deletes the
// command when it is answered.
void ble_command_engine_put_command_no_wait(BleCommandEngine* engine, BleSystemCommand code, const void* data,
                                            size_t size) {
    BleCommand* command = make_command(code, data, size);
    command->internal = true;
    queue_command(engine, command);
}

bool ble_command_engine_send(BleCommandEngine* engine, BleIntercomFrameType type, BleSystemCommand code,
                             const void* data, size_t size, bool result) {
    BleIntercomFrameHeader header{};
    header.result = result;
    header.command = code;
    header.source = BleIntercomFrameSourceSystem;
    header.frame_type = type;
    header.data_size = uint32_t(size);
    const auto* head = reinterpret_cast<const uint8_t*>(&header);
    // Header and payload go into one buffer so that they leave as a single message; a command
    // without payload is the header alone. A null channel or a partial send gives false.
    engine->frame.assign(head, head + sizeof(header));
    if(size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        engine->frame.insert(engine->frame.end(), bytes, bytes + size);
    }
    IntercomChannel* channel = engine->ble->channel.load();
    return channel &&
           intercom_tx(channel, engine->frame.data(), engine->frame.size(), SendTimeoutMs) == engine->frame.size();
}

// Keeps going while commands are answered on the spot. With Deinit and GetStatus waiting, Deinit
// sets Error and returns false, GetStatus is then refused because of that Error, and the loop ends
// with nothing in flight.
void ble_command_engine_pump(BleCommandEngine* engine) {
    while(!engine->current && !engine->waiting.empty()) {
        BleCommand* command = engine->waiting.front();
        engine->waiting.pop_front();
        // Set together with the timer before the handler runs, because a handler may answer at
        // once: the answer needs current to find the command, and it stops the timer.
        engine->current = command;
        rova_event_loop_timer_start(engine->answer_timer, engine->answer_timeout_ms);
        BleIntercomFrameHeader header{};
        header.command = command->command_code;
        header.source = BleIntercomFrameSourceSystem;
        header.frame_type = BleIntercomFrameTypeRequest;
        header.data_size = uint32_t(command->data.size());
        // A request handler returns true once it has sent or answered the command, and false to
        // refuse it without answering, which is then done here.
        BleCommandHandler handler = engine->commands[command->command_code].request;
        if(!handler || !handler(engine->ble, &header, command->data.data()))
            ble_command_engine_unblock_with_result(engine, nullptr, 0, false);
    }
}

void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data, size_t size, bool result) {
    BleCommand* command = engine->current;
    if(!command) {
        ROVA_LOG_W(Tag, "No command, skip");
        return;
    }
    command->result = result;
    // Without data the command keeps its own bytes, so a caller that passed a buffer gets those
    // back. Data of another size is not copied and turns the result false.
    if(data) {
        if(size == command->data.size()) {
            memcpy(command->data.data(), data, size);
        } else {
            ROVA_LOG_W(Tag, "Buffer size not equal to data size!!!");
            command->result = false;
        }
    }
    // Cleared before the command is given up: a waiting caller may delete it as soon as the lock
    // opens, and an internal one is deleted right here. Handlers must therefore not read their
    // command's data after answering.
    engine->current = nullptr;
    rova_event_loop_timer_stop(engine->answer_timer);
    std::fill(engine->frame.begin(), engine->frame.end(), 0);
    if(command->internal) {
        delete command;
    } else {
        api_lock_unlock(command->lock);
    }
    // The next command starts from the loop, not inside this answer's handler.
    if(!engine->waiting.empty() || rova_message_queue_get_count(engine->queue) > 0) {
        RovaEventLoop* loop = engine->ble->event_loop;
        // A pump that finds a command in flight or nothing waiting does nothing, so one pended too
        // many has no effect.
        rova_event_loop_pend_callback(loop, pump_pended, engine);
    }
}

void ble_command_engine_run(BleCommandEngine* engine, const BleIntercomFrameHeader* header, const uint8_t* data) {
    // Holds for received frames because ble_message_is_valid has already dropped commands outside
    // the table.
    rova_check(header->command > BleCommandUnknown && header->command < engine->command_count);
    const BleCommandItem& row = engine->commands[header->command];
    if(header->frame_type == BleIntercomFrameTypeRequest && row.request) {
        // The return value is ignored: it tells the pump about a queued command, and a frame from
        // the co-processor has none to refuse.
        row.request(engine->ble, header, data);
        return;
    }
    // With nothing in flight the response handler still runs, so a late answer can change the
    // status; its attempt to answer a command is then skipped with a warning.
    if(header->frame_type == BleIntercomFrameTypeResponse && row.response) {
        // An answer to some other command than the one in flight is stale.
        if(engine->current && engine->current->command_code != header->command) {
            ROVA_LOG_W(Tag, "Dropped the answer to command %d while %d is in flight", int(header->command),
                       int(engine->current->command_code));
            return;
        }
        row.response(engine->ble, header, data);
        return;
    }
    // The co-processor's frames are outside input: one that fits no row is
    // dropped, not a reason to stop the system.
    ROVA_LOG_W(Tag, "Unknown frame: command %d, type %d", int(header->command), int(header->frame_type));
}
