// The Matter service: one API request served at a time; a request that
// needs the co-processor's answer takes frames from the receive queue for at
// most the response time, and frames nobody asked for are run through the
// same response table between requests.
#include "matter_internal.h"

#include "power_api/power_api.h"
#include "rova_hal/rova_hal_rtc.h"
#include "rova_hal/rova_hal_version.h"

#include <array>
#include <cstring>

namespace {

constexpr const char* Tag = "Matter";
constexpr uint32_t ApiQueueLength = 4;
constexpr uint32_t ReceiveQueueLength = 4;
constexpr uint32_t QueuePutMs = 5000;
constexpr uint32_t SendTimeoutMs = 5000;
constexpr uint32_t RebootDelayMs = 2500;
constexpr uint32_t WindowDurationS = 900;
// An unprovisioned board reports itself as the first production hardware.
constexpr uint8_t UnprovisionedHardwareNumber = 4;
constexpr const char* UnprovisionedHardwareText = "4.Q7B.B7.C2";

// Copies a text field of the co-processor's, which may lack its NUL, cut to
// what `out` holds with its terminator.
template <size_t Out, size_t In> void copy_text(char (&out)[Out], const char (&in)[In]) {
    // strnlen stops at the field's end, so a text without a NUL is not read past it. With In 10,
    // Out 8 and no NUL, the length 10 is cut to 7 and the terminator goes to out[7].
    size_t length = strnlen(in, In);
    if(length > Out - 1) length = Out - 1;
    memcpy(out, in, length);
    out[length] = '\0';
}

// For texts that are known to be terminated; one that is too long is cut and still ends in a NUL.
// Fields from a frame need copy_text instead.
template <size_t Out> void copy_cstr(char (&out)[Out], const char* in) {
    snprintf(out, Out, "%s", in);
}

// ---- Calls

void call_release(MatterCall* call) {
    if(call->references.fetch_sub(1) == 1) {
        api_lock_free(call->lock);
        delete call;
    }
}

// The results must be written before the unlock, since the caller reads them as soon as it wakes.
// The release comes last, because the caller may already have dropped its own reference. Copying
// the fabrics here, on the thread that changes them, gives the caller a consistent set.
void answer(const MatterApiMessage& message, MatterStatus status, Matter* matter) {
    if(!message.call) return;
    MatterCall* call = message.call;
    call->status = status;
    if(message.type == MatterApiMessageTypeGetFabrics) call->fabrics = matter->fabrics;
    api_lock_unlock(call->lock);
    call_release(call);
}

// A queue that stays full is reported to the caller as a timeout; another failure stops the
// system.
MatterStatus put_message(Matter* matter, const MatterApiMessage& message) {
    RovaStatus status = rova_message_queue_put(matter->api_queue, &message, QueuePutMs);
    if(status == RovaStatusErrorTimeout) return MatterStatusTimeout;
    rova_check(status == RovaStatusOk);
    return MatterStatusOk;
}

// Sends a request and waits for its answer. `out` is set just when the message was queued; the
// caller must then release the call, whatever the status. It must not run on the service thread,
// which would be waiting for itself until the timeout.
MatterStatus call(Matter* matter, MatterApiMessageType type, MatterCall** out) {
    auto* made = new MatterCall;
    made->lock = api_lock_alloc_locked();
    MatterApiMessage message{};
    message.type = type;
    message.call = made;
    // The service never saw this message, so there is no second holder and the call is deleted
    // directly.
    if(put_message(matter, message) != MatterStatusOk) {
        api_lock_free(made->lock);
        delete made;
        return MatterStatusTimeout;
    }
    uint32_t got = rova_event_flag_wait(made->lock, ROVA_API_LOCK_EVENT, RovaFlagWaitAny | RovaFlagNoClear,
                                        MATTER_CALL_TIMEOUT_MS);
    // After a timeout the service may still be about to write made->status, so it is not read. The
    // service's reference keeps the call valid for that late answer.
    MatterStatus status = (got & RovaFlagError) ? MatterStatusTimeout : made->status;
    *out = made;
    return status;
}

// ---- Sending

MatterStatus send_frame(Matter* matter, const MatterIntercomFrame& frame) {
    IntercomChannel* channel = matter->channel.load();
    if(!channel) return MatterStatusError;
    if(intercom_tx(channel, &frame, sizeof(frame), SendTimeoutMs) != sizeof(frame)) return MatterStatusTimeout;
    return MatterStatusOk;
}

// The frame is zeroed first, so the bytes behind the value do not carry old stack content.
MatterStatus send_byte(Matter* matter, MatterIntercomFrameType type, uint8_t value) {
    MatterIntercomFrame frame{};
    frame.type = type;
    frame.bytes[0] = value;
    return send_frame(matter, frame);
}

MatterSwitchState current_switch(Matter* matter) {
    MatterSwitchState state = MatterSwitchStateUnknown;
    rova_state_get(matter->switch_state, &state);
    return state;
}

void publish(Matter* matter, const MatterEvent& event) {
    rova_pubsub_publish(matter->event_pubsub, &event);
}

// ---- API handlers (service thread)

MatterStatus init_backend(Matter* matter, const MatterApiMessage&) {
    // The channel is opened once and kept over later link-ups. This comes before the certification
    // check, so an unset declaration does not keep other requests from being sent.
    if(!matter->channel.load())
        matter->channel.store(intercom_channel_open(matter->intercom, IntercomChannelIdMatter, matter_receive, matter));
    if(matter->certification.actual == MatterCertificationTypeMax) return MatterStatusBadConfig;
    MatterIntercomFrame frame{};
    frame.type = MatterIntercomFrameTypeInitialization;
    MatterInitializationPayload& init = frame.initialization;
    uint16_t length = 0;
    MatterStatus read = matter_certification_read(matter->storage, matter->certification.actual, init.cd_data, &length);
    if(read != MatterStatusOk) return read;
    init.cd_length = length;
    uint8_t version = rova_hal_version_get_hw_version();
    if(version == 0) {
        init.hardware_version_num = UnprovisionedHardwareNumber;
        copy_cstr(init.hardware_version_str, UnprovisionedHardwareText);
    } else {
        init.hardware_version_num = version;
        const char* code = rova_hal_version_get_hw_version_code();
        copy_cstr(init.hardware_version_str, code ? code : "");
    }
    MatterStatus sent = send_frame(matter, frame);
    // MatterStatusMax is not a result: it tells serve() that the request is sent and its answer is
    // still to come.
    return sent == MatterStatusOk ? MatterStatusMax : sent;
}

// The stored state is not changed here. It follows the co-processor's own report in
// on_switch_state, so MatterStatusOk means sent, or already in that state, and not switched.
MatterStatus set_switch_state(Matter* matter, const MatterApiMessage& message) {
    if(message.state == current_switch(matter)) return MatterStatusOk;
    return send_byte(matter, MatterIntercomFrameTypeSwitchState, message.state);
}

MatterStatus set_startup_mode(Matter* matter, const MatterApiMessage& message) {
    return send_byte(matter, MatterIntercomFrameTypeSwitchStartupMode, message.mode);
}

// The codes arrive in a later frame, which on_pairing_codes copies into the waiting call.
MatterStatus start_commissioning(Matter* matter, const MatterApiMessage&) {
    MatterStatus sent = send_byte(matter, MatterIntercomFrameTypeCommission, 0);
    return sent == MatterStatusOk ? MatterStatusMax : sent;
}

MatterStatus get_fabrics(Matter*, const MatterApiMessage&) {
    return MatterStatusOk; // copied when answering
}

void reboot_now(void* context) {
    power_reboot(static_cast<Power*>(context), PowerRebootNormal);
}

// If the frame cannot be sent there is neither an event nor a reboot. Otherwise the event goes out
// before the timer starts, so subscribers hear of the reboot ahead of it.
MatterStatus factory_reset(Matter* matter, const MatterApiMessage& message) {
    MatterStatus sent = send_byte(matter, MatterIntercomFrameTypeReset, 0);
    if(sent != MatterStatusOk) return sent;
    if(message.reboot == MatterRebootAutomatically) {
        MatterEvent event{};
        event.type = MatterEventTypeWillReboot;
        publish(matter, event);
        // The timer and the power record are obtained at the first reset and kept; a later reset
        // starts the same timer again.
        if(!matter->reboot_timer) {
            auto* power = static_cast<Power*>(rova_record_open(RECORD_POWER));
            matter->reboot_timer = rova_timer_alloc(reboot_now, RovaTimerTypeOnce, power);
        }
        rova_timer_start(matter->reboot_timer, rova_ms_to_ticks(RebootDelayMs));
    }
    return MatterStatusOk;
}

using ApiHandler = MatterStatus (*)(Matter* matter, const MatterApiMessage& message);
// Indexed by the message type, so the rows must keep the order of its values. A handler returns
// its final status, or MatterStatusMax to have serve() wait for frames.
constexpr std::array<ApiHandler, 6> api_handlers = {
    init_backend,        // MatterApiMessageTypeInitBackend
    set_switch_state,    // MatterApiMessageTypeSetSwitchState
    set_startup_mode,    // MatterApiMessageTypeSetSwitchStartupMode
    start_commissioning, // MatterApiMessageTypeStartCommissioning
    get_fabrics,         // MatterApiMessageTypeGetFabrics
    factory_reset,       // MatterApiMessageTypeFactoryReset
};

// ---- Response table (service thread); `message` is none between requests

MatterStatus on_backend_ready(Matter*, const MatterIntercomFrame&, const MatterApiMessage* message) {
    return message && message->type == MatterApiMessageTypeInitBackend ? MatterStatusOk : MatterStatusError;
}

// The one place where the switch state changes after start. Setting it just on a difference spares
// subscribers repeated reports, and MatterStatusMax lets a waiting request go on waiting.
MatterStatus on_switch_state(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage*) {
    MatterSwitchState state = frame.switch_state;
    if(state > MatterSwitchStateOn) {
        ROVA_LOG_W(Tag, "Dropped a switch state %u", unsigned(state));
    } else if(state != current_switch(matter)) {
        rova_state_set(matter->switch_state, &state);
    }
    return MatterStatusMax;
}

// Completes a commissioning request. Codes that nobody asked for give an error and are not stored
// anywhere.
MatterStatus on_pairing_codes(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage* message) {
    if(!message || message->type != MatterApiMessageTypeStartCommissioning) return MatterStatusError;
    const MatterPairingCodesPayload& codes = frame.pairing_codes;
    if(!codes.success) {
        ROVA_LOG_E(Tag, "Failed to get pairing info");
        return MatterStatusUnprovisioned;
    }
    // The caller may have timed out by now. The service's reference keeps the call valid until
    // answer() releases it.
    if(message->call) {
        MatterCommissioningInfo& info = message->call->info;
        // The codes go to the caller only, never to the log.
        copy_text(info.qr_code, codes.qr_code);
        copy_text(info.manual_code, codes.manual_code);
        info.window_duration_s = WindowDurationS;
    }
    (void)matter;
    return MatterStatusOk;
}

// Keeps the latest status and its time for matter_get_commissioned_fabrics as well as publishing
// it. A value past the last known one is dropped before it can reach subscribers.
MatterStatus on_commission_status(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage*) {
    MatterCommissioningStatus status = frame.commission_status;
    if(status > MatterCommissioningStatusFailed) {
        ROVA_LOG_W(Tag, "Dropped a commissioning status %u", unsigned(status));
        return MatterStatusMax;
    }
    matter->fabrics.last_status = status;
    matter->fabrics.last_status_at = rova_hal_rtc_get_timestamp_ms();
    MatterEvent event{};
    event.type = MatterEventTypeCommissioning;
    event.commissioning.status = status;
    publish(matter, event);
    return MatterStatusMax;
}

// The count is stored before the event goes out, so the stored value is never older than the one
// published.
MatterStatus on_fabric_count(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage*) {
    matter->fabrics.count = frame.fabric_count;
    MatterEvent event{};
    event.type = MatterEventTypeFabricCountChanged;
    event.fabric_count = frame.fabric_count;
    publish(matter, event);
    return MatterStatusMax;
}

using ResponseHandler = MatterStatus (*)(Matter* matter, const MatterIntercomFrame& frame,
                                         const MatterApiMessage* message);
// Indexed by frame type. A null row marks a type that is not expected from the co-processor;
// matter_run_response answers it with MatterStatusError, which also ends a request that is
// waiting.
constexpr std::array<ResponseHandler, MatterIntercomFrameTypeCount> response_handlers = {
    nullptr,              // MatterIntercomFrameTypeInitialization
    on_backend_ready,     // MatterIntercomFrameTypeBackendReady
    on_switch_state,      // MatterIntercomFrameTypeSwitchState
    nullptr,              // MatterIntercomFrameTypeSwitchStartupMode
    nullptr,              // MatterIntercomFrameTypeReset
    nullptr,              // MatterIntercomFrameTypeCommission
    on_pairing_codes,     // MatterIntercomFrameTypePairingCodes
    on_commission_status, // MatterIntercomFrameTypeCommissionStatus
    on_fabric_count,      // MatterIntercomFrameTypeFabricCountUpdate
};

// ---- The loop

MatterStatus serve(Matter* matter, const MatterApiMessage& message) {
    rova_check(message.type < api_handlers.size());
    matter->serving = &message;
    MatterStatus status = api_handlers[message.type](matter, message);
    // Taken after the handler has returned, so the time spent sending is not part of the response
    // time.
    uint32_t start = rova_get_tick();
    uint32_t budget = rova_ms_to_ticks(matter->response_timeout_ms);
    while(status == MatterStatusMax) {
        uint32_t elapsed = rova_get_tick() - start;
        // One budget covers all frames: with 1000 ticks allowed and 300 gone, the next wait lasts
        // at most 700. Without the first test, a late pass would make budget - elapsed wrap to a
        // huge wait. The unsigned difference also stays right when the tick counter wraps.
        if(elapsed >= budget ||
           rova_message_queue_get(matter->receive_queue, &matter->frame, budget - elapsed) != RovaStatusOk) {
            status = MatterStatusTimeout;
            break;
        }
        status = matter_run_response(matter, matter->frame, &message);
    }
    // The message belongs to the caller of serve(), so the pointer must not outlive this call.
    matter->serving = nullptr;
    return status;
}

// Takes one request per callback and answers it before the next is taken, so two requests never
// share the wait for frames.
void on_api_queue(RovaEventLoopObject, void* context) {
    auto* matter = static_cast<Matter*>(context);
    MatterApiMessage message;
    if(rova_message_queue_get(matter->api_queue, &message, 0) != RovaStatusOk) return;
    MatterStatus status = serve(matter, message);
    answer(message, status, matter);
}

// Empties the queue between requests. The handlers' results are dropped, since there is no request
// to complete.
void on_receive_queue(RovaEventLoopObject, void* context) {
    auto* matter = static_cast<Matter*>(context);
    while(rova_message_queue_get(matter->receive_queue, &matter->frame, 0) == RovaStatusOk)
        matter_run_response(matter, matter->frame, nullptr);
}

// Runs from the event loop like the queue callbacks, so it never cuts into a request being served.
// The set-up message has no call, so its result goes to the log alone.
void on_custom_event(uint32_t events, void* context) {
    auto* matter = static_cast<Matter*>(context);
    if(!(events & MatterEventLinkUp)) return;
    // Every link-up: the co-processor knows nothing of us after its restart.
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeInitBackend;
    MatterStatus status = serve(matter, message);
    if(status == MatterStatusOk) {
        ROVA_LOG_I(Tag, "Backend ready");
    } else {
        ROVA_LOG_E(Tag, "Backend set-up failed: %d", int(status));
    }
}

// Just raises an event. The set-up waits for frames and uses the service's state, so it is left to
// the service thread.
void on_link_state(const void* value, void* context) {
    auto* matter = static_cast<Matter*>(context);
    if(*static_cast<const uint8_t*>(value) == IntercomStatusOk)
        rova_event_loop_set_custom_event(matter->event_loop, MatterEventLinkUp);
}

// An unknown state matches neither line and is not logged.
void log_switch(const void* value, void*) {
    MatterSwitchState state = *static_cast<const MatterSwitchState*>(value);
    if(state == MatterSwitchStateOn) ROVA_LOG_I(Tag, "Switch state: %s", "ON");
    if(state == MatterSwitchStateOff) ROVA_LOG_I(Tag, "Switch state: %s", "OFF");
}

// Builds the parts before the things that use them: the loop and queues come before their
// subscriptions, and the link state, which leads to the set-up, is subscribed last, after the
// certification has been loaded.
Matter* matter_alloc() {
    // One Matter node per device, for the whole run.
    static Matter instance;
    Matter* matter = &instance;
    matter->event_loop = rova_event_loop_alloc();
    matter->api_queue = rova_message_queue_alloc(ApiQueueLength, sizeof(MatterApiMessage));
    matter->receive_queue = rova_message_queue_alloc(ReceiveQueueLength, sizeof(MatterIntercomFrame));
    matter->event_pubsub = rova_pubsub_alloc();
    matter->switch_state = rova_state_alloc(sizeof(MatterSwitchState));
    MatterSwitchState unknown = MatterSwitchStateUnknown;
    rova_state_set(matter->switch_state, &unknown);
    matter->intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    rova_event_loop_subscribe_message_queue(matter->event_loop, matter->api_queue, RovaEventLoopEventIn, on_api_queue,
                                            matter);
    rova_event_loop_subscribe_message_queue(matter->event_loop, matter->receive_queue, RovaEventLoopEventIn,
                                            on_receive_queue, matter);
    rova_event_loop_set_custom_event_callback(matter->event_loop, on_custom_event, matter);
    rova_state_subscribe(matter->switch_state, log_switch, nullptr);
    matter->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // Read once for the whole run. init_backend uses this copy, so a later change in storage does
    // not reach the co-processor until the service starts again.
    matter_certification_load(matter->storage, &matter->certification);
    rova_state_subscribe(intercom_get_state(matter->intercom), on_link_state, matter);
    return matter;
}

// For requests without an answer: the null call makes answer() return at once. The status tells
// whether the request was queued, not whether it was carried out.
MatterStatus put_async(Matter* matter, MatterApiMessage message) {
    rova_check(matter);
    message.call = nullptr;
    return put_message(matter, message);
}

} // namespace

MatterStatus matter_run_response(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage* message) {
    rova_check(frame.type < response_handlers.size()); // checked on receipt
    ResponseHandler handler = response_handlers[frame.type];
    return handler ? handler(matter, frame, message) : MatterStatusError;
}

// Called by the intercom channel. Queues the frame for the service thread without waiting, so a
// busy service costs a dropped frame and does not hold up the receiver.
void matter_receive(const uint8_t* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The co-processor's frames are outside input: a malformed one is
    // dropped, not a reason to stop the system.
    if(size != sizeof(MatterIntercomFrame)) {
        ROVA_LOG_W(Tag, "Dropped a frame of %u bytes", unsigned(size));
        return;
    }
    // The first byte is the frame type, and the size check above ensures that it exists. Refusing
    // unknown types here is what lets matter_run_response treat one as a fatal error.
    if(data[0] >= MatterIntercomFrameTypeCount) {
        ROVA_LOG_W(Tag, "Dropped a frame of type %u", unsigned(data[0]));
        return;
    }
    if(rova_message_queue_put(matter->receive_queue, data, 0) != RovaStatusOk) ROVA_LOG_W(Tag, "Dropping frame");
}

// The record is created after the object is complete, so a client cannot find a service without
// queues.
int32_t matter_srv(void*) {
    Matter* matter = matter_alloc();
    rova_record_create(RECORD_MATTER, matter);
    rova_event_loop_run(matter->event_loop);
    rova_crash("Service threads MUST NOT return");
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchState;
    message.state = state;
    return put_async(matter, message);
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeSetSwitchStartupMode;
    message.mode = mode;
    return put_async(matter, message);
}

MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot) {
    MatterApiMessage message{};
    message.type = MatterApiMessageTypeFactoryReset;
    message.reboot = reboot;
    return put_async(matter, message);
}

// Blocks the caller until the codes arrive or the call times out. `info` is written just on
// success. A null `made` means that the request was never queued, and then there is nothing to
// release.
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info) {
    rova_check(matter);
    rova_check(info);
    MatterCall* made = nullptr;
    MatterStatus status = call(matter, MatterApiMessageTypeStartCommissioning, &made);
    if(!made) return status;
    if(status == MatterStatusOk) *info = made->info;
    call_release(made);
    return status;
}

// Goes through the queue although the data is at hand, because the service thread changes it. It
// therefore waits behind a request already being served.
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics) {
    rova_check(matter);
    rova_check(fabrics);
    MatterCall* made = nullptr;
    MatterStatus status = call(matter, MatterApiMessageTypeGetFabrics, &made);
    if(!made) return status;
    if(status == MatterStatusOk) *fabrics = made->fabrics;
    call_release(made);
    return status;
}

// Owned by the service and valid for the whole run. The service publishes from its own thread, so
// a subscriber should not make a blocking Matter call from its callback.
RovaPubSub* matter_get_pubsub(Matter* matter) {
    rova_check(matter);
    return matter->event_pubsub;
}

RovaState* matter_get_switch_state(Matter* matter) {
    rova_check(matter);
    return matter->switch_state;
}

// Writes to storage on the caller's thread, without the queue. A type outside the table stops the
// system instead of being stored.
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type) {
    rova_check(matter);
    rova_check(type < MatterCertificationTypeMax);
    return matter_certification_write(matter->storage, type);
}

void matter_get_certification_config(Matter* matter, MatterCertificationConfig* config) {
    rova_check(matter);
    rova_check(config);
    *config = matter->certification;
}

// serve() reads this once per request, so a wait that has already begun keeps the budget it
// computed.
void matter_set_response_timeout(Matter* matter, uint32_t timeout_ms) {
    rova_check(matter);
    matter->response_timeout_ms = timeout_ms;
}
