// The TLS crypto service: one request at a time to the co-processor, which
// holds the device key.
#include "tls_crypto_internal.h"

#include "intercom_protocol/tls_crypto_frame.h"

#include <cstdlib>
#include <cstring>

// Lets callers on other threads use the co-processor's keys through blocking calls. A public call
// checks its arguments, puts a message with pointers to its own output on the one-slot API queue
// and sleeps on an event flag. The service thread takes the message, sends a numbered request and
// waits on a second one-slot queue, which the channel's receive callback fills. The matching
// response is copied to the caller's output, the status is written, and the flag is set last.
#define TAG "TlsCrypto"

namespace {

// Limits only the wait for a free slot; once its message is queued, a caller waits until the
// service is done with it.
constexpr uint32_t ApiPutTimeoutMs = 1000;
constexpr uint32_t TxTimeoutMs = 1000;
// Applies to each response waited for, not to the whole exchange: every non-matching response
// starts it again.
constexpr uint32_t ResponseTimeoutMs = 1000;
constexpr uint32_t ResponseQueueTimeoutMs = 100;
constexpr uint32_t DoneFlag = 1;

const char* request_type_name(TlsCryptoRequestType type) {
    return type == TlsCryptoRequestTypeGetCertificate ? "GetCertificate" : "SignMessage";
}

// The caller's status starts as Timeout and stays so unless the service
// answers; after a failed put nothing else refers to the message.
TlsCryptoStatus tls_crypto_call(TlsCrypto* tls_crypto, TlsCryptoApiMessage& message) {
    TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
    message.status = &status;
    message.lock = rova_event_flag_alloc();
    // After a successful put the wait must have no limit: the service writes through pointers into
    // this stack frame, so returning early would leave them dangling. It does end, because
    // tls_crypto_serve_one sets the flag whether or not an answer came.
    if(rova_message_queue_put(tls_crypto->api_queue, &message, rova_ms_to_ticks(ApiPutTimeoutMs)) == RovaStatusOk)
        rova_event_flag_wait(message.lock, DoneFlag, RovaFlagWaitAny, RovaWaitForever);
    rova_event_flag_free(message.lock);
    return status;
}

} // namespace

// The response's length comes from the co-processor: one longer than its
// field would make callers read past the bytes, so it is refused.
TlsCryptoStatus tls_crypto_take_result(const TlsCryptoApiMessage& message, const TlsCryptoResponse& response) {
    if(message.type == TlsCryptoApiMessageTypeGetCertificate) {
        const TlsCryptoCertificate& certificate = response.get_certificate.certificate;
        // Checked before the copy, so a refusal leaves the caller's output untouched: 800 passes,
        // 801 does not.
        if(certificate.length > sizeof(certificate.bytes)) {
            ROVA_LOG_E(TAG, "Certificate of %lu bytes refused", (unsigned long)certificate.length);
            return TlsCryptoStatusErrorInternal;
        }
        // Copies the whole fixed-size structure, whatever status the response carries, so the
        // output is meaningful only when the call returns Ok.
        memcpy(message.get_certificate.certificate, &certificate, sizeof(certificate));
    } else {
        const TlsCryptoSignature& signature = response.sign_message.signature;
        if(signature.length > sizeof(signature.bytes)) {
            ROVA_LOG_E(TAG, "Signature of %lu bytes refused", (unsigned long)signature.length);
            return TlsCryptoStatusErrorInternal;
        }
        memcpy(message.sign_message.signature, &signature, sizeof(signature));
    }
    return response.status;
}

void tls_crypto_receive(const uint8_t* data, size_t size, void* context) {
    auto* tls_crypto = static_cast<TlsCrypto*>(context);
    rova_check(tls_crypto);
    // The co-processor is outside input: a frame of another size is no
    // response and is dropped rather than stopping the system.
    if(size != TLS_CRYPTO_RESPONSE_SIZE) {
        ROVA_LOG_W(TAG, "Dropping a frame of %u bytes", unsigned(size));
        return;
    }
    // The size check has to come first, since the queue reads a full TlsCryptoResponse from data.
    // The short wait gives the service time to empty the slot when answers arrive close together,
    // without holding up the channel for long.
    if(rova_message_queue_put(tls_crypto->response_queue, data, rova_ms_to_ticks(ResponseQueueTimeoutMs)) !=
       RovaStatusOk)
        ROVA_LOG_W(TAG, "Dropping response");
}

TlsCrypto* tls_crypto_alloc(Intercom* intercom) {
    // No constructor runs on this memory, so every field has to be set below; a new field needs
    // its own line here.
    auto* tls_crypto = static_cast<TlsCrypto*>(malloc(sizeof(TlsCrypto)));
    tls_crypto->api_queue = rova_message_queue_alloc(1, sizeof(TlsCryptoApiMessage));
    tls_crypto->response_queue = rova_message_queue_alloc(1, sizeof(TlsCryptoResponse));
    tls_crypto->current_request_id = 0;
    // Opened last, because the callback may run as soon as the channel is open and needs the
    // response queue by then.
    tls_crypto->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_receive, tls_crypto);
    return tls_crypto;
}

void tls_crypto_serve_one(TlsCrypto* tls_crypto) {
    TlsCryptoApiMessage message;
    rova_check(rova_message_queue_get(tls_crypto->api_queue, &message, RovaWaitForever) == RovaStatusOk);

    // Static keeps the 812 bytes off the thread's stack, and the response below likewise. It also
    // means that only one thread may run this function.
    static TlsCryptoRequest request;
    // Clears what the previous request left behind, so old message bytes and padding are not sent
    // along with a shorter one.
    memset(&request, 0, sizeof(request));
    if(message.type == TlsCryptoApiMessageTypeGetCertificate) {
        request.type = TlsCryptoRequestTypeGetCertificate;
        request.get_certificate.key_id = message.get_certificate.key_id;
    } else {
        request.type = TlsCryptoRequestTypeSignMessage;
        request.sign_message.key_id = message.sign_message.key_id;
        // Relies on tls_crypto_sign having limited the length to 800, the size of the field; there
        // is no second check here.
        memcpy(request.sign_message.message.bytes, message.sign_message.data, message.sign_message.data_len);
        request.sign_message.message.length = uint32_t(message.sign_message.data_len);
    }
    // The id is used up even if sending fails. It wraps from 65535 to 0, which is harmless as it
    // is only compared for equality.
    request.id = tls_crypto->current_request_id++;

    // A short or failed send skips the wait, and the caller's status keeps its initial Timeout.
    if(intercom_tx(tls_crypto->intercom_ch, &request, sizeof(request), TxTimeoutMs) == sizeof(request)) {
        static TlsCryptoResponse response;
        // Late answers to earlier requests carry other ids and are passed by.
        while(rova_message_queue_get(tls_crypto->response_queue, &response, rova_ms_to_ticks(ResponseTimeoutMs)) ==
              RovaStatusOk) {
            if(response.type != request.type || response.id != request.id) continue;
            TlsCryptoStatus status = tls_crypto_take_result(message, response);
            *message.status = status;
            if(status != TlsCryptoStatusOk)
                ROVA_LOG_E(TAG, "%s (%hu) failed with error: %d", request_type_name(request.type), request.id,
                           int(status));
            else
                ROVA_LOG_D(TAG, "%s OK", request_type_name(request.type));
            break;
        }
    }
    // Reached after success, time-out and failed send alike, since the caller waits for it without
    // limit.
    rova_event_flag_set(message.lock, DoneFlag);
}

int32_t tls_crypto_srv(void* context) {
    (void)context;
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    TlsCrypto* tls_crypto = tls_crypto_alloc(intercom);
    // Published only after the queues and the channel exist, so whoever opens the record gets an
    // object that can take requests.
    rova_record_create(RECORD_TLS_CRYPTO, tls_crypto);
    for(;;)
        tls_crypto_serve_one(tls_crypto);
    return 0;
}

TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id,
                                           TlsCryptoCertificate* certificate) {
    rova_check(tls_crypto);
    rova_check(key_id == TlsCryptoKeyIdIntermediate || key_id == TlsCryptoKeyIdDevice);
    rova_check(certificate);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoApiMessageTypeGetCertificate;
    message.get_certificate.key_id = key_id;
    message.get_certificate.certificate = certificate;
    return tls_crypto_call(tls_crypto, message);
}

TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const uint8_t* data, size_t data_len,
                                TlsCryptoSignature* signature) {
    rova_check(tls_crypto);
    rova_check(key_id == TlsCryptoKeyIdIntermediate || key_id == TlsCryptoKeyIdDevice);
    rova_check(data);
    // The upper bound protects the copy into the request's fixed field in tls_crypto_serve_one.
    rova_check(data_len >= 1 && data_len <= TLS_CRYPTO_MESSAGE_SIZE);
    rova_check(signature);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoApiMessageTypeSignMessage;
    message.sign_message.key_id = key_id;
    // Only the pointer is passed on; the service thread reads the caller's buffer, which stays
    // valid because the caller is blocked meanwhile.
    message.sign_message.data = data;
    message.sign_message.data_len = data_len;
    message.sign_message.signature = signature;
    return tls_crypto_call(tls_crypto, message);
}
