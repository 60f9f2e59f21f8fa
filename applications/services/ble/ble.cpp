// The BLE service: the system commands to the co-processor, its status
// pushes, and the loop that drives the GATT mirror. Everything runs on
// "BleSrv" except the receive path (on "IntercomRxSrv"), which only copies
// frames, and the API, which only queues commands and waits.
#include "ble_internal.h"

#include "rova/core/lock.h"

#include <cstring>

namespace {

constexpr const char* Tag = "BLE";
constexpr const char* TagU5 = "BLE_U5";
// How long a loop handler waits for ble_lock before it logs a warning and drops the event it was
// called for.
constexpr uint32_t BleLockMs = 100;
// The receive thread's limit for getting the mailbox; a frame still waiting after that is reported
// as BleEventSystemFrameLost.
constexpr uint32_t MailboxLockMs = 100;
constexpr uint32_t ServiceQueueLength = 6;

// ---- Helpers of the handlers

BleCommandEngine* engine_of(Ble* ble) {
    return &ble->engine;
}

// Completes the command in flight without a payload. With none in flight the engine logs a warning
// and returns, so the error paths can call this without checking first.
void answer(Ble* ble, bool result) {
    ble_command_engine_unblock_with_result(engine_of(ble), nullptr, 0, result);
}

// Sends the current command's frame; a failed send answers it false.
bool send_current(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    // True says the whole frame went out, not that the command succeeded: the command stays in
    // flight until its response handler or the engine's timer answers it.
    return ble_command_engine_send(engine_of(ble), BleIntercomFrameTypeRequest, header->command, data,
                                   header->data_size, false);
}

void stream_follow(Ble* ble, BleServiceStatus status) {
    if(ble->followers.stream_update) ble->followers.stream_update(ble, status, ble->followers.context);
}

void publish_status(Ble* ble) {
    // The address stays all zeros here, so subscribers read it as an empty string.
    BleState state{};
    state.status = ble->status.load();
    ble_publish_state(ble, state);
}

// A status byte from the co-processor names one of ours, or it is taken
// as an error report.
BleServiceStatus reported_status(const uint8_t* data) {
    // Reads one byte, so callers check the payload size first. A 4 becomes
    // BleServiceStatusConnectable; a 9 is not below BleServiceStatusCount (7) and becomes
    // BleServiceStatusError, which also keeps it from tripping the check in ble_set_status.
    return data[0] < BleServiceStatusCount ? BleServiceStatus(data[0]) : BleServiceStatus(BleServiceStatusError);
}

// ---- System commands

bool init_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    // Init goes out from Reset alone. If the link comes up again once the radio is initialised,
    // the queued Init is answered true with nothing sent; during Initialization and after an error
    // it is refused.
    switch(ble->status.load()) {
    case BleServiceStatusReset:
        if(!send_current(ble, header, data)) return false;
        // Set after the send, so a failed send leaves Reset and a later link-up can try again.
        ble_set_status(ble, BleServiceStatusInitialization);
        return true;
    case BleServiceStatusReady:
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable:
    case BleServiceStatusConnected:
        answer(ble, true);
        return true;
    case BleServiceStatusError:
        ROVA_LOG_W(TagU5, "No init, error occurred");
        return false;
    default:
        return false;
    }
}

// Called after service passes while Init is in flight; it returns early until the last service is
// ready, so Init is answered once for the whole set. Without clearing post_process, later passes
// would run this again and answer whatever command is then in flight.
void init_wait_post_process(Ble* ble, BleServiceObject*, bool) {
    for(BleServiceObject* service : ble->services)
        if(!ble_service_is_ready(service)) return;
    ble_set_status(ble, BleServiceStatusReady);
    ble->post_process = nullptr;
    // Queued, not run: Init is still in flight here, so Enable starts after the answer below has
    // cleared it.
    if(ble->enabled) ble_command_engine_put_command_no_wait(engine_of(ble), BleCommandEnable, nullptr, 0);
    answer(ble, true);
}

// Success does not answer the command. Init stays in flight while the services initialise, and
// init_wait_post_process answers it at the end; if that takes too long, the engine's timer fails
// it.
bool init_response(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t*) {
    if(!header->result) {
        // A refused Init is no success; the services are never started.
        ble->error = "Init refused";
        ble_set_status(ble, BleServiceStatusError);
        answer(ble, false);
        return true;
    }
    ble->post_process = init_wait_post_process;
    for(BleServiceObject* service : ble->services)
        ble_service_enqueue_init(service);
    return true;
}

// Sends nothing. The table has no response for Deinit, so returning false is what makes the pump
// answer a queued Deinit at once instead of leaving it to the timeout.
bool deinit_request(Ble* ble, const BleIntercomFrameHeader*, const uint8_t*) {
    stream_follow(ble, BleServiceStatusError);
    // Skipped when the status is already Error, so a repeated Deinit does not shut the services
    // down twice.
    if(ble->status.load() != BleServiceStatusError) {
        ble->error = "Intercom error";
        ble_set_status(ble, BleServiceStatusError);
        ble->post_process = nullptr;
        for(BleServiceObject* service : ble->services)
            ble_service_deinit(service);
    }
    return false;
}

bool enable_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    BleServiceStatus status = ble->status.load();
    if(status == BleServiceStatusError) {
        ROVA_LOG_W(TagU5, "No enable, error occurred");
        return false;
    }
    // A connected radio is already enabled, so this succeeds without a frame. The remaining
    // states, Advertising included, still send one.
    if(status == BleServiceStatusConnected) {
        answer(ble, true);
        return true;
    }
    return send_current(ble, header, data);
}

bool enable_response(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    // The order of the tests matters: data[0] is read once the size is known to be 1. A true
    // result with byte 3 sets Advertising and saves the setting; byte 6, or an unknown 9, counts
    // as a failure and leaves status and setting as they were.
    bool enabled = header->result && header->data_size == 1 && reported_status(data) != BleServiceStatusError;
    if(enabled) {
        ble_set_status(ble, reported_status(data));
        ble->enabled = true;
        ble_settings_save(true);
        // Only an enabled radio has a phone to relay for.
        if(ble->followers.repeater_start) ble->followers.repeater_start(ble, ble->followers.context);
    }
    answer(ble, enabled);
    publish_status(ble);
    return true;
}

bool disable_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    if(ble->status.load() == BleServiceStatusError) {
        ROVA_LOG_W(TagU5, "No disable, error occurred");
        return false;
    }
    return send_current(ble, header, data);
}

bool disable_response(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t*) {
    // A refusal puts the service in Error, yet the setting is cleared and saved in both cases, so
    // the next start does not queue an Enable.
    ble_set_status(ble, header->result ? BleServiceStatusReady : BleServiceStatusError);
    ble->enabled = false;
    ble_settings_save(false);
    if(ble->followers.repeater_stop) ble->followers.repeater_stop(ble, ble->followers.context);
    stream_follow(ble, ble->status.load());
    answer(ble, header->result);
    publish_status(ble);
    return true;
}

bool get_status_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    if(ble->status.load() == BleServiceStatusError) {
        ROVA_LOG_W(TagU5, "No status, error occurred");
        return false;
    }
    return send_current(ble, header, data);
}

// A good reply does not change the local status: with 19 bytes, a true result and a first byte of
// 5, the caller's BleState reads Connected while ble->status keeps its value. A failure reported
// by the other side does set it to Error.
bool get_status_response(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    bool result = false;
    if(header->data_size != sizeof(BleState)) {
        ROVA_LOG_W(TagU5, "Status of %u bytes", unsigned(header->data_size));
    } else if(!header->result) {
        ble_set_status(ble, BleServiceStatusError);
        ROVA_LOG_W(TagU5, "Failed to get state from remote");
    } else if(ble->status.load() == BleServiceStatusError) {
        ROVA_LOG_W(TagU5, "Local service error");
    } else if(reported_status(data) == BleServiceStatusError) {
        ble_set_status(ble, BleServiceStatusError);
        ROVA_LOG_W(TagU5, "Remote service error");
    } else {
        result = true;
    }
    // The engine copies data back when its size equals the waiting command's buffer, 19 bytes as
    // ble_get_state passes it. A reply of another size is answered false without data.
    if(header->data_size == sizeof(BleState)) {
        ble_command_engine_unblock_with_result(engine_of(ble), data, header->data_size, result);
    } else {
        answer(ble, false);
    }
    return true;
}

// A push from the co-processor belongs to no command in flight, so nothing is answered here. The
// size is checked before the copy, which takes sizeof(BleState) bytes regardless.
bool set_status_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    if(header->data_size != sizeof(BleState)) {
        ROVA_LOG_W(TagU5, "Dropped a status of %u bytes", unsigned(header->data_size));
        return true;
    }
    BleState state;
    memcpy(&state, data, sizeof(state));
    // The address bytes come from the wire and need not end in a NUL, while readers treat them as
    // a string.
    state.remote_device_address[BLE_REMOTE_DEVICE_ADDRESS_SIZE - 1] = '\0';
    if(!header->result) {
        ble_set_status(ble, BleServiceStatusError);
        ROVA_LOG_W(TagU5, "Failed to get state from remote");
    } else if(ble->status.load() == BleServiceStatusError) {
        // A push does not lift a local Error: the status is left alone in this branch.
        ROVA_LOG_W(TagU5, "Local service error");
    } else {
        ble_set_status(ble, reported_status(data));
        if(ble->status.load() == BleServiceStatusError) ROVA_LOG_W(TagU5, "Remote service error");
    }
    memcpy(ble->remote_device_address, state.remote_device_address, sizeof(ble->remote_device_address));
    stream_follow(ble, ble->status.load());
    ble_publish_state(ble, state);
    return true;
}

bool forget_request(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data) {
    return send_current(ble, header, data);
}

bool forget_response(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t*) {
    answer(ble, header->result);
    return true;
}

// ---- The loop

void on_link_up(Ble* ble) {
    // Init is merely queued at the end, so its handler runs on a later pass of the loop, when the
    // channel is set; a send with a null channel fails.
    IntercomChannel* channel = intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_receive, ble);
    ble->channel.store(channel);
    for(BleServiceObject* service : ble->services)
        ble_service_set_channel(service, channel);
    ble_command_engine_put_command_no_wait(engine_of(ble), BleCommandInit, nullptr, 0);
}

// One call can carry several bits. They are handled in a fixed order, link changes before frames,
// all under ble_lock.
void on_custom_event(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    RovaMutexTryLock lock(ble->ble_lock);
    if(!lock.acquire(BleLockMs)) {
        ROVA_LOG_W(Tag, "Unable to lock BLE");
        return;
    }
    if(events & BleEventLinkUp) on_link_up(ble);
    if(events & BleEventLinkError) {
        // No answer can be expected over a failed link, so the waiting caller is released now
        // rather than by the timeout. Deinit then takes its turn behind the commands already
        // queued.
        answer(ble, false);
        ble_command_engine_put_command_no_wait(engine_of(ble), BleCommandDeinit, nullptr, 0);
    }
    if(events & BleEventSystemFrame) {
        BleIntercomFrameHeader header;
        memcpy(&header, ble->mailbox.data(), sizeof(header));
        // The handler reads the payload in place, so the semaphore goes back after it returns;
        // released earlier, the receive thread could overwrite the mailbox in the middle of a
        // handler.
        ble_command_engine_run(engine_of(ble), &header, ble->mailbox.data() + sizeof(header));
        rova_semaphore_release(ble->mailbox_lock);
    }
    if(events & BleEventSystemFrameLost) {
        // The lost frame may have been the awaited answer, so the command in flight fails now
        // instead of running out its time.
        answer(ble, false);
        rova_semaphore_release(ble->mailbox_lock);
    }
}

void on_service_queue(RovaEventLoopObject, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    if(rova_message_queue_get(ble->service_queue, &service, 0) != RovaStatusOk) {
        ROVA_LOG_W(Tag, "Unable to get message from queue!");
        return;
    }
    RovaMutexTryLock lock(ble->ble_lock);
    if(!lock.acquire(BleLockMs)) {
        ROVA_LOG_W(Tag, "Unable to lock BLE");
        return;
    }
    bool result = ble_service_process(service);
    // A failed pass over a service that is already ready is tolerated. A failure before that sets
    // Error, cancels the pending Init step and fails the command in flight. Once in Error, further
    // failures change nothing, so the message stored first stays in ble->error.
    if(result || ble_service_is_ready(service)) {
        if(ble->post_process) ble->post_process(ble, service, result);
    } else if(ble->status.load() != BleServiceStatusError) {
        ble->error = std::string(ble_service_get_name(service)) + " - " + ble_service_get_error(service);
        ROVA_LOG_W(Tag, "Error: %s", ble->error.c_str());
        ble_set_status(ble, BleServiceStatusError);
        ble->post_process = nullptr;
        answer(ble, false);
    }
    // The pass may have sent a change that now waits for its acknowledgement.
    ble_watch_acknowledgements(ble);
}

void on_ack_timer(void* context) {
    auto* ble = static_cast<Ble*>(context);
    bool waiting = false;
    // The call stands left of the || so that each service is checked; the other way round, the
    // first one still waiting would short-circuit the rest.
    for(BleServiceObject* service : ble->services)
        waiting = ble_service_expire_acknowledgements(service, BleAcknowledgementTimeoutMs) || waiting;
    // 1000 / 4 gives a check every 250 ms, so a lost acknowledgement is noticed roughly 1000 to
    // 1250 ms after sending. The one-shot timer is restarted just while something waits.
    if(waiting) rova_event_loop_timer_start(ble->ack_timer, BleAcknowledgementTimeoutMs / 4);
}

// Posts an event bit and leaves the work to the loop, where it runs under ble_lock.
// IntercomStatusUnknown posts neither bit.
void on_link_state(const void* value, void* context) {
    auto* ble = static_cast<Ble*>(context);
    auto status = IntercomStatus(*static_cast<const uint8_t*>(value));
    if(status == IntercomStatusOk) rova_event_loop_set_custom_event(ble->event_loop, BleEventLinkUp);
    if(status != IntercomStatusOk && status != IntercomStatusUnknown)
        rova_event_loop_set_custom_event(ble->event_loop, BleEventLinkError);
}

// Set before the service starts, read when it does.
std::atomic<const BleFollowers*> registered_followers{nullptr};

// The order counts: the loop exists before the engine, queue and timer that attach to it, and the
// intercom subscription comes last, since a link state can lead to on_link_up, which needs the
// services.
Ble* ble_alloc() {
    // One radio per device, for the whole run.
    static Ble instance;
    Ble* ble = &instance;
    ble->event_loop = rova_event_loop_alloc();
    // One slot, free at the start: the receive thread takes it to fill the mailbox and the loop
    // gives it back.
    ble->mailbox_lock = rova_semaphore_alloc(1, 1);
    ble->ble_lock = rova_mutex_alloc(RovaMutexTypeNormal);
    ble_command_engine_init(&ble->engine, ble, ble->event_loop, ble_commands, BleCommandCount);
    rova_event_loop_set_custom_event_callback(ble->event_loop, on_custom_event, ble);
    ble->service_queue = rova_message_queue_alloc(ServiceQueueLength, sizeof(BleServiceObject*));
    rova_event_loop_subscribe_message_queue(ble->event_loop, ble->service_queue, RovaEventLoopEventIn, on_service_queue,
                                            ble);
    ble->ack_timer = rova_event_loop_timer_alloc(ble->event_loop, on_ack_timer, RovaEventLoopTimerTypeOnce, ble);
    // The services live as long as the service; a link that comes up binds
    // them to the channel and initialises them.
    for(size_t i = 0; i < ble->services.size(); i++) {
        // Position i becomes the service's index. ble_receive and uart_service look services up by
        // BleServiceIndex, so the descriptors must stand in that order.
        ble->owned_services[i] = ble_service_alloc(&ble_service_descriptors[i], ble->service_queue);
        ble->services[i] = ble->owned_services[i].get();
    }
    ble->on_status_change = rova_pubsub_alloc();
    // Copied once; a table registered after this point is not picked up.
    if(const BleFollowers* followers = registered_followers.load()) ble->followers = *followers;
    ble_settings_load(&ble->enabled);
    ble->intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    rova_state_subscribe(intercom_get_state(ble->intercom), on_link_state, ble);
    return ble;
}

BleServiceObject* uart_service(Ble* ble, BleUartChannel channel) {
    rova_check(ble);
    rova_check(channel <= BleUartChannelHM10);
    return ble->services[channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart];
}

// Positions in the UART services' characteristic lists, so they must follow the descriptors'
// order. UartCnt is used here with the Nordic service alone.
constexpr uint16_t UartRx = 0;
constexpr uint16_t UartTx = 1;
constexpr uint16_t UartCnt = 2;

} // namespace

// Indexed by command code, so the rows must keep the order of BleSystemCommand. The engine runs
// the request column both for queued commands and for request frames from the co-processor; a
// response frame for a row without a response is dropped.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},                        // BleCommandUnknown
    {init_request, init_response},             // BleCommandInit
    {deinit_request, nullptr},                 // BleCommandDeinit
    {enable_request, enable_response},         // BleCommandEnable
    {disable_request, disable_response},       // BleCommandDisable
    {get_status_request, get_status_response}, // BleCommandGetStatus
    {set_status_request, nullptr},             // BleCommandSetStatus
    {forget_request, forget_response},         // BleCommandForgetPairing
};

// The first fault found is the one logged, and the header is filled in only after the size has
// passed. The range checks protect later steps: the engine stops the system on a command outside
// the table, and ble_receive indexes the services without a check of its own.
bool ble_message_is_valid(std::span<const uint8_t> message, BleIntercomFrameHeader* header) {
    const char* fault = nullptr;
    if(message.size() < sizeof(*header) || message.size() > BLE_INTERCOM_MESSAGE_MAX) {
        fault = "size";
    } else {
        memcpy(header, message.data(), sizeof(*header));
        bool system = header->source == BleIntercomFrameSourceSystem;
        bool service = header->source == BleIntercomFrameSourceService;
        // Header and payload must make up the whole message: with 19 payload bytes data_size must
        // be 19. Handlers can then take data_size as the payload's real length.
        if(header->data_size != message.size() - sizeof(*header)) {
            fault = "data size";
        } else if(!system && !service) {
            fault = "source";
        } else if(header->frame_type != BleIntercomFrameTypeRequest &&
                  header->frame_type != BleIntercomFrameTypeResponse) {
            fault = "type";
        } else if(system && (header->command == BleCommandUnknown || header->command >= BleCommandCount)) {
            fault = "command";
        } else if(service && header->command != BleServiceCommandInit && header->command != BleServiceCommandDeinit &&
                  header->command != BleServiceCommandUpdate) {
            fault = "command";
        } else if(service && header->command == BleServiceCommandInit &&
                  header->frame_type == BleIntercomFrameTypeRequest) {
            // Only the device starts an Init exchange; the co-processor answers.
            fault = "command";
        } else if(service && header->service_index >= BleServiceIndexCount) {
            fault = "service index";
        }
    }
    if(fault) ROVA_LOG_W(Tag, "Dropped a frame of %u bytes: bad %s", unsigned(message.size()), fault);
    return fault == nullptr;
}

void ble_receive(const uint8_t* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleIntercomFrameHeader header;
    if(!ble_message_is_valid({data, size}, &header)) return;
    if(header.source == BleIntercomFrameSourceService) {
        ble_service_process_mailbox(ble->services[header.service_index], {data, size});
        return;
    }
    // Held from here until the loop has handled the frame, so a second system frame waits up to
    // 100 ms for the first. Service frames do not take this path.
    if(rova_semaphore_acquire(ble->mailbox_lock, MailboxLockMs) != RovaStatusOk) {
        ROVA_LOG_W(Tag, "Packet lost!");
        rova_event_loop_set_custom_event(ble->event_loop, BleEventSystemFrameLost);
        return;
    }
    // The copy has no bound of its own: BLE_INTERCOM_MESSAGE_MAX, enforced above, must not exceed
    // BleMailboxSize. The event is set after the copy, so the loop finds a whole frame.
    memcpy(ble->mailbox.data(), data, size);
    ble->mailbox_size = size;
    rova_event_loop_set_custom_event(ble->event_loop, BleEventSystemFrame);
}

void ble_set_status(Ble* ble, BleServiceStatus status) {
    // A byte from the wire has to pass through reported_status first; 7 or more stops the system
    // here.
    rova_check(status < BleServiceStatusCount);
    ble->status.store(status);
}

void ble_publish_state(Ble* ble, const BleState& state) {
    rova_pubsub_publish(ble->on_status_change, &state);
}

void ble_register_followers(const BleFollowers* followers) {
    // Keeps the pointer, not a copy: the struct must stay alive until ble_alloc has read it.
    registered_followers.store(followers);
}

void ble_set_command_timeout(Ble* ble, uint32_t timeout_ms) {
    rova_check(ble);
    ble->engine.answer_timeout_ms = timeout_ms;
}

void ble_watch_acknowledgements(Ble* ble) {
    // A running timer is left alone, so steady traffic cannot keep pushing the next check back.
    if(!rova_event_loop_timer_is_running(ble->ack_timer))
        rova_event_loop_timer_start(ble->ack_timer, BleAcknowledgementTimeoutMs / 4);
}

int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    // Created after ble_alloc, so whoever opens the record gets a complete object. Commands put
    // before the loop runs wait in the engine's queue.
    rova_record_create(RECORD_BLE, ble);
    rova_event_loop_run(ble->event_loop);
    rova_crash("Service threads MUST NOT return");
}

bool ble_get_state(Ble* ble, BleState* state) {
    rova_check(ble);
    rova_check(state);
    // The caller's 19 bytes are both the payload sent and the buffer the reply is copied into, so
    // the contents count only when this returns true.
    return ble_command_engine_put_command(engine_of(ble), BleCommandGetStatus, state, sizeof(*state));
}

bool ble_start(Ble* ble) {
    rova_check(ble);
    return ble_command_engine_put_command(engine_of(ble), BleCommandEnable, nullptr, 0);
}

bool ble_stop(Ble* ble) {
    rova_check(ble);
    return ble_command_engine_put_command(engine_of(ble), BleCommandDisable, nullptr, 0);
}

bool ble_forget(Ble* ble) {
    rova_check(ble);
    BleState state{};
    // Asks the co-processor instead of using the local status, so a successful call blocks for two
    // exchanges. With Advertising (3) it returns false and no ForgetPairing is queued.
    if(!ble_get_state(ble, &state)) return false;
    if(state.status != BleServiceStatusConnectable && state.status != BleServiceStatusConnected) return false;
    return ble_command_engine_put_command(engine_of(ble), BleCommandForgetPairing, nullptr, 0);
}

BleServiceStatus ble_get_local_status(Ble* ble) {
    rova_check(ble);
    // The local copy, read without an exchange; it can lag behind what ble_get_state would report.
    return ble->status.load();
}

RovaPubSub* ble_get_pubsub(Ble* ble) {
    rova_check(ble);
    return ble->on_status_change;
}

// Null data or a zero size stops the system, while a service that is not ready just gives false.
// True means the change was taken for sending, not that it has arrived.
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size) {
    BleServiceObject* service = uart_service(ble, channel);
    rova_check(data && size > 0);
    if(!ble_service_is_ready(service)) return false;
    return ble_service_write_data(service, UartTx, data, size);
}

void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUpdateCallback callback, void* context) {
    ble_service_register_update_callback(uart_service(ble, channel), UartRx, callback, context);
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleTransmissionDoneCallback callback,
                                   void* context) {
    ble_service_register_transmission_done_callback(uart_service(ble, channel), UartTx, callback, context);
}

void ble_uart_set_session_callback(Ble* ble, BleUpdateCallback callback, void* context) {
    ble_service_register_update_callback(uart_service(ble, BleUartChannelNordic), UartCnt, callback, context);
}

bool ble_uart_session_set_value(Ble* ble, uint32_t value) {
    BleServiceObject* service = uart_service(ble, BleUartChannelNordic);
    if(!ble_service_is_ready(service)) return false;
    // Least significant byte first, whatever the CPU's byte order: 0x01020304 is written as 04 03
    // 02 01.
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return ble_service_write_data(service, UartCnt, bytes, sizeof(bytes));
}
