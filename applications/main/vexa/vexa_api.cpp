// The timer app's API queue: sending with bounded waits, answering, and
// closing the queue.
#include "vexa/vexa_api.h"

#include "rova/rova.h"

#include <atomic>

namespace {

constexpr const char* TAG = "VexaApi";
constexpr uint32_t queue_size = 4;
constexpr uint32_t answered_bit = 1U << 1;

} // namespace

// The answer of one blocking call, held by the caller and by the answering
// thread until both are done with it: a caller that gave up waiting leaves
// it to the answer.
struct VexaApiReply {
    RovaEventFlag* flag;
    VexaStatus status;
    VexaAppConfig config;
    std::atomic<uint8_t> holders;
    std::atomic<bool> answered;
};

namespace {

void release(VexaApiReply* reply) {
    if(reply && reply->holders.fetch_sub(1) == 1) {
        rova_event_flag_free(reply->flag);
        delete reply;
    }
}

} // namespace

RovaMessageQueue* vexa_api_queue_alloc(void) {
    return rova_message_queue_alloc(queue_size, sizeof(VexaApiMessage));
}

VexaStatus vexa_api_send(RovaMessageQueue* queue, VexaApiMessageType type, const VexaAppConfig* config, bool blocking,
                         uint32_t put_timeout_ms, uint32_t answer_timeout_ms) {
    rova_check(queue);
    VexaApiMessage message{type, nullptr, nullptr, nullptr, nullptr};
    if(blocking) {
        message.reply = new VexaApiReply{rova_event_flag_alloc(), VexaStatusOk, {}, {2}, {false}};
        if(config) message.reply->config = *config;
        message.data = &message.reply->config;
        message.status = &message.reply->status;
        message.lock = message.reply->flag;
    }
    const RovaStatus put = rova_message_queue_put(queue, &message, put_timeout_ms);
    if(put == RovaStatusErrorTimeout) {
        if(message.reply) {
            message.reply->holders = 1;
            release(message.reply);
        }
        return VexaStatusTimeout;
    }
    if(put != RovaStatusOk) rova_crash("Unexpected RovaStatus value");
    if(!blocking) return VexaStatusOk;

    VexaApiReply* reply = message.reply;
    const uint32_t flags = rova_event_flag_wait(reply->flag, answered_bit, RovaFlagWaitAny, answer_timeout_ms);
    VexaStatus status = reply->status;
    if(flags & RovaFlagError) {
        ROVA_LOG_W(TAG, "No answer to message %u", unsigned(type));
        status = VexaStatusTimeout;
    }
    release(reply);
    return status;
}

void vexa_api_answer(const VexaApiMessage* message, VexaStatus status) {
    rova_check(message);
    if(!message->reply) return;
    *message->status = status;
    message->reply->answered.store(true);
    rova_event_flag_set(message->lock, answered_bit);
    release(message->reply);
}

VexaStatus vexa_api_post(RovaMessageQueue* queue, VexaApiMessageType type, const VexaAppConfig* config,
                         VexaApiReply** ticket) {
    rova_check(queue);
    VexaApiMessage message{type, nullptr, nullptr, nullptr, nullptr};
    // The answer (and the config's copy) lives in a reply held by the
    // answering thread and, with a ticket, by the caller.
    if(config || ticket) {
        message.reply = new VexaApiReply{rova_event_flag_alloc(), VexaStatusOk, {}, {uint8_t(ticket ? 2 : 1)}, {false}};
        if(config) message.reply->config = *config;
        message.data = &message.reply->config;
        message.status = &message.reply->status;
        message.lock = message.reply->flag;
    }
    const RovaStatus put = rova_message_queue_put(queue, &message, 0);
    // Without a wait a full queue says Resource rather than Timeout.
    if(put == RovaStatusErrorTimeout || put == RovaStatusErrorResource) {
        if(message.reply) {
            message.reply->holders = 1;
            release(message.reply);
        }
        return VexaStatusTimeout;
    }
    if(put != RovaStatusOk) rova_crash("Unexpected RovaStatus value");
    if(ticket) *ticket = message.reply;
    return VexaStatusOk;
}

bool vexa_api_ticket_is_answered(const VexaApiReply* ticket, VexaStatus* status) {
    rova_check(ticket && status);
    if(!ticket->answered.load()) return false;
    *status = ticket->status;
    return true;
}

void vexa_api_ticket_release(VexaApiReply* ticket) {
    rova_check(ticket);
    release(ticket);
}

void vexa_api_abort_pending_messages(RovaMessageQueue* queue) {
    rova_check(queue);
    VexaApiMessage message;
    while(rova_message_queue_get(queue, &message, 0) == RovaStatusOk)
        vexa_api_answer(&message, VexaStatusAborted);
    const VexaApiMessage filler{VexaApiMessageTypeRequestExit, nullptr, nullptr, nullptr, nullptr};
    while(rova_message_queue_put(queue, &filler, 0) == RovaStatusOk) {
    }
}
