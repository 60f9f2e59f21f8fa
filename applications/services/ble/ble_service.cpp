// The GATT mirror's service base: each characteristic's value with its
// request/acknowledge exchange and sequence number, and the Service frames
// that carry them on channel Ble. Processing runs on "BleSrv"; writers on
// any thread take only the service lock and the characteristic's own.
#include "ble_internal.h"

#include "rova/core/lock.h"

#include <cinttypes>
#include <cstring>

namespace {

constexpr const char* TagChar = "BleChar";
constexpr const char* TagBase = "BleServiceBase";
constexpr const char* TagU5 = "BleServiceU5";

// The first, second and fifth waits can all happen under the service lock: 250 ms for a
// characteristic, 500 ms for the output frame and 1000 ms for the send, 1.75 s if each runs out
// once. ServiceLockMs has to stay well above that sum.
constexpr uint32_t CharacteristicLockMs = 250;
constexpr uint32_t FrameLockMs = 500;
constexpr uint32_t ServiceLockMs = 5000;
constexpr uint32_t QueuePutMs = 100;
constexpr uint32_t SendTimeoutMs = 1000;

// A service lock not had in 5 s: the callers that must not go on without it
// give up, the others go on.
void log_lock_failed(const BleServiceObject* service) {
    ROVA_LOG_W(TagBase, "%s - service lock failed", service->descriptor->name);
}

// For the input frame the lock is taken by the thread that fills it and given back by the one that
// processes it. A semaphore allows this hand-over between threads; a mutex with an owner would
// not.
bool frame_lock(BleServiceFrame& frame) {
    return rova_semaphore_acquire(frame.lock, FrameLockMs) == RovaStatusOk;
}

// Empties the frame and gives its lock back.
void frame_unlock(BleServiceFrame& frame) {
    // clear() only resets the size, so the old bytes are zeroed first.
    std::fill(frame.buffer.begin(), frame.buffer.end(), 0);
    frame.buffer.clear();
    // Cleared before the lock is given back. The other way round, the next holder could fill the
    // frame and set pending, and this store would then wipe out its mark.
    frame.pending.store(false, std::memory_order_release);
    rova_semaphore_release(frame.lock);
}

// The caller must hold the frame's lock. The bytes are copied, so the source buffer may be reused
// on return; more than BLE_INTERCOM_MESSAGE_MAX bytes stops the program.
void frame_fill(BleServiceFrame& frame, std::span<const uint8_t> bytes) {
    rova_check(bytes.size() <= BLE_INTERCOM_MESSAGE_MAX);
    frame.buffer.assign(bytes.begin(), bytes.end());
    // Set last and with release order, so that a reader that sees pending with acquire order also
    // sees the complete buffer.
    frame.pending.store(true, std::memory_order_release);
}

const char* char_name(const BleCharacteristicObject* characteristic) {
    return characteristic->descriptor->name;
}

// The semaphore is binary: giving it when it is already given only fails.
void release_modification(BleCharacteristicObject* characteristic) {
    rova_semaphore_release(characteristic->modification_lock);
}

// Needs the modification lock held. The value takes the size of each write, so it may shrink and
// grow again up to max_data_size; on a refused size the old value stays.
bool store_value(BleCharacteristicObject* characteristic, const uint8_t* data, size_t size) {
    // A limit of 0 means not yet known, and the first write fixes it. A characteristic declared
    // with size 0 and first written with 21 bytes takes at most 21 from then on.
    if(characteristic->max_data_size == 0) characteristic->max_data_size = size;
    if(size > characteristic->max_data_size || size > BLE_CHARACTERISTIC_MAX_SIZE) {
        ROVA_LOG_W(TagChar, "%s - Unable to set data, wrong size!", char_name(characteristic));
        return false;
    }
    characteristic->data.assign(data, data + size);
    return true;
}

// On success this returns with the modification lock still held. encode_entry gives it back once
// the acknowledgement is encoded, so no local write can replace the value in between.
bool remote_set_data(BleCharacteristicObject* characteristic, const uint8_t* data, size_t size) {
    if(rova_semaphore_acquire(characteristic->modification_lock, CharacteristicLockMs) != RovaStatusOk) {
        ROVA_LOG_W(TagChar, "%s - Lock failed!", char_name(characteristic));
        ROVA_LOG_W(TagChar, "%s - remote set data failed!", char_name(characteristic));
        return false;
    }
    if(!store_value(characteristic, data, size)) {
        release_modification(characteristic);
        ROVA_LOG_W(TagChar, "%s - remote set data failed!", char_name(characteristic));
        return false;
    }
    characteristic->state = BleCharacteristicStateModifiedRemote;
    // The callback runs with the service lock and this characteristic's lock held, so it must be
    // short and must not write to the same characteristic. The data pointer refers to the live
    // value; copy what is needed later.
    if(characteristic->update_callback)
        characteristic->update_callback(characteristic->data.size(), characteristic->data.data(),
                                        characteristic->update_context);
    return true;
}

// With modified_only false, characteristics in every state are taken, also those in Init.
// encode_entry crashes on Idle and WaitResponse, so a full encode belongs only after a reset such
// as ble_service_deinit.
bool is_included(const BleCharacteristicObject& characteristic, bool modified_only) {
    if(!modified_only) return true;
    return characteristic.state == BleCharacteristicStateModifiedLocal ||
           characteristic.state == BleCharacteristicStateModifiedRemote;
}

// Does not grow the vector: encode_payload must have sized it for everything that is put.
void put(std::vector<uint8_t>& out, size_t& at, const void* bytes, size_t size) {
    memcpy(out.data() + at, bytes, size);
    at += size;
}

// Writes one entry and moves the characteristic to its next state. A remote change is finished
// here, while a local one goes to WaitResponse and keeps its lock until decode_entries sees the
// answer or the wait expires.
void encode_entry(BleCharacteristicObject* characteristic, std::vector<uint8_t>& out, size_t& at) {
    BleCharacteristicData entry{};
    entry.index = characteristic->descriptor->intercom_index;
    entry.seq_num = characteristic->sequence_num;
    switch(characteristic->state) {
    case BleCharacteristicStateModifiedRemote:
        entry.frame_type = BleIntercomFrameTypeResponse;
        put(out, at, &entry, sizeof(entry));
        // data_size stays 0 from the initializer, so no value follows the entry. The sequence
        // number moves after it was copied into the entry, so the acknowledgement carries the
        // number before the step.
        characteristic->state = BleCharacteristicStateIdle;
        characteristic->sequence_num++;
        release_modification(characteristic);
        return;
    case BleCharacteristicStateInit:
        // Held while it waits, as a local change is, so no writer slips in
        // between the first exchange and its acknowledgement.
        rova_semaphore_acquire(characteristic->modification_lock, 0);
        [[fallthrough]];
    case BleCharacteristicStateModifiedLocal:
        entry.frame_type = BleIntercomFrameTypeRequest;
        entry.data_size = uint16_t(characteristic->data.size());
        put(out, at, &entry, sizeof(entry));
        put(out, at, characteristic->data.data(), characteristic->data.size());
        characteristic->state = BleCharacteristicStateWaitResponse;
        // Start of the wait that ble_service_expire_acknowledgements measures.
        characteristic->sent_at = rova_get_tick();
        return;
    default:
        rova_crash("Wrong encode state");
    }
}

// The payload of the included characteristics, in intercom-index order. Its
// size counts each value, also for acknowledgements, which carry none: the
// co-processor reads it so, and the rest is zeros.
std::vector<uint8_t> encode_payload(BleServiceObject* service, bool modified_only) {
    uint32_t count = 0;
    size_t size = sizeof(uint32_t);
    for(const BleCharacteristicObject& characteristic : service->characteristics) {
        if(!is_included(characteristic, modified_only)) continue;
        count++;
        size += sizeof(BleCharacteristicData) + characteristic.data.size();
    }
    if(count == 0) return {};
    // The size is an upper bound. For two acknowledged values of 4 bytes it is 4 + 2 *
    // (sizeof(BleCharacteristicData) + 4), but only the count and two entries are written. The 8
    // spare zeros all lie at the end, not between the entries.
    std::vector<uint8_t> out(size, 0);
    size_t at = 0;
    put(out, at, &count, sizeof(count));
    for(BleCharacteristicObject& characteristic : service->characteristics)
        if(is_included(characteristic, modified_only)) encode_entry(&characteristic, out, at);
    return out;
}

// Builds header and payload into the output frame and sends them as one message. Returns false
// when nothing was included, the frame lock was not had, there is no channel or the send fell
// short.
bool send_data(BleServiceObject* service, BleServiceCommandEnum command, BleIntercomFrameType type,
               bool modified_only) {
    // Encoding already changes the states. A request that then fails to go out is left in
    // WaitResponse, and the expiry frees it later.
    std::vector<uint8_t> payload = encode_payload(service, modified_only);
    if(payload.empty()) return false;
    if(!frame_lock(service->output)) {
        ROVA_LOG_W(TagU5, "Send intercom frame failed");
        return false;
    }
    BleIntercomFrameHeader header{};
    header.result = 1;
    header.command = command;
    header.service_index = service->descriptor->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = type;
    header.data_size = uint32_t(payload.size());
    std::vector<uint8_t>& frame = service->output.buffer;
    const auto* head = reinterpret_cast<const uint8_t*>(&header);
    frame.assign(head, head + sizeof(header));
    frame.insert(frame.end(), payload.begin(), payload.end());
    rova_check(frame.size() <= BLE_INTERCOM_MESSAGE_MAX);
    IntercomChannel* channel = service->channel.load();
    // A null channel counts as not sent. Only a complete transfer is a success, as intercom_tx may
    // report fewer bytes.
    bool sent = channel && intercom_tx(channel, frame.data(), frame.size(), SendTimeoutMs) == frame.size();
    if(sent) {
        // Counts only frames that went out, so a failed one leaves its number to the next.
        service->sequence_num++;
    } else {
        service->error = "Unable to send data via intercom";
    }
    frame_unlock(service->output);
    return sent;
}

// Applies the entries of a received payload; false when they break the
// exchange (the rest of that frame is then ignored).
bool decode_entries(BleServiceObject* service, const uint8_t* data, size_t size) {
    uint32_t count = 0;
    if(size < sizeof(count)) {
        ROVA_LOG_W(TagU5, "%s - DECODE_ERROR!", service->descriptor->name);
        return false;
    }
    memcpy(&count, data, sizeof(count));
    size_t at = sizeof(count);
    for(uint32_t i = 0; i < count; i++) {
        BleCharacteristicData entry;
        // at never passes size in this loop, so the unsigned subtraction cannot wrap. The count
        // itself is not trusted for the length: each entry is checked against what is left.
        if(size - at < sizeof(entry)) {
            ROVA_LOG_W(TagU5, "%s - entry past the frame", service->descriptor->name);
            return false;
        }
        memcpy(&entry, data + at, sizeof(entry));
        at += sizeof(entry);
        if(entry.index >= service->characteristics.size()) {
            ROVA_LOG_W(TagU5, "%s - no characteristic %u", service->descriptor->name, unsigned(entry.index));
            return false;
        }
        BleCharacteristicObject* characteristic = &service->characteristics[entry.index];
        bool response = entry.frame_type == BleIntercomFrameTypeResponse;
        bool request = entry.frame_type == BleIntercomFrameTypeRequest;
        // An answer is accepted only while one is awaited, and a new value only when no exchange
        // is open. A request during Init or during a local change therefore ends the decoding;
        // entries before it stay applied.
        if(!(response && characteristic->state == BleCharacteristicStateWaitResponse) &&
           !(request && characteristic->state == BleCharacteristicStateIdle)) {
            ROVA_LOG_W(TagChar, "%s - DECODE_ERROR!", char_name(characteristic));
            return false;
        }
        if(response) {
            characteristic->state = BleCharacteristicStateIdle;
            characteristic->sequence_num++;
            // Called before the lock is given back, so a new write to this characteristic from
            // inside the callback cannot get the lock.
            if(characteristic->tx_done_callback) characteristic->tx_done_callback(characteristic->tx_done_context);
            release_modification(characteristic);
            // An answer carries no value, so the next entry starts directly behind this one.
            continue;
        }
        if(size - at < entry.data_size) {
            ROVA_LOG_W(TagU5, "%s - entry past the frame", service->descriptor->name);
            return false;
        }
        // A mismatch is only logged and the value is still taken; the local number is not changed
        // to match.
        if(entry.seq_num != characteristic->sequence_num)
            ROVA_LOG_W(TagChar, "%s - sequence mismatch %ld != %ld", char_name(characteristic), long(entry.seq_num),
                       long(characteristic->sequence_num));
        remote_set_data(characteristic, data + at, entry.data_size);
        at += entry.data_size;
    }
    return true;
}

// Runs one command with the service lock held by ble_service_process. Only the Init steps can
// return true: the request once its frame is sent, the response once the service is ready. Run and
// Update always return false, also when they succeed.
bool execute(BleServiceObject* service, BleIntercomFrameType type, uint8_t command, const uint8_t* data, size_t size) {
    const BleServiceDescriptor* descriptor = service->descriptor;
    switch(command) {
    case BleServiceCommandInit:
        // The request is the device's own, queued by ble_service_enqueue_init. The init hook fills
        // in the values, then all characteristics are sent, changed or not. The co-processor's
        // answer comes back as Init of type Response.
        if(type == BleIntercomFrameTypeRequest) {
            if(descriptor->init && !descriptor->init(service)) return false;
            return send_data(service, BleServiceCommandInit, BleIntercomFrameTypeRequest, false);
        }
        if(!decode_entries(service, data, size)) ROVA_LOG_W(TagU5, "Update command error");
        service->ready.store(true);
        return true;
    case BleServiceCommandDeinit:
        return false;
    case BleServiceCommandRun:
        if(descriptor->run && !descriptor->run(service)) {
            ROVA_LOG_W(TagU5, "%s - run error", descriptor->name);
            return false;
        }
        // When no characteristic is modified the payload is empty and nothing is sent, so an extra
        // Run costs no traffic.
        send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true);
        return false;
    case BleServiceCommandUpdate:
        if(decode_entries(service, data, size)) {
            // Acknowledges the values just taken. Each entry has its own type, so a local change
            // waiting at this moment goes out in the same frame as a Request entry. After a frame
            // of mere answers there is usually nothing to send.
            send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, true);
        } else {
            ROVA_LOG_W(TagU5, "%s - update decode error", descriptor->name);
        }
        return false;
    default:
        rova_crash("Unknown command");
    }
}

// The message is just the service pointer. Whether it means a received frame or a Run is decided
// in ble_service_process, by input.pending at that time.
void enqueue(BleServiceObject* service) {
    if(rova_message_queue_put(service->queue, &service, QueuePutMs) != RovaStatusOk)
        ROVA_LOG_W(TagBase, "%s - unable to enqueue for processing", service->descriptor->name);
}

} // namespace

std::unique_ptr<BleServiceObject> ble_service_alloc(const BleServiceDescriptor* descriptor, RovaMessageQueue* queue) {
    rova_check(descriptor);
    rova_check(queue);
    auto service = std::make_unique<BleServiceObject>();
    service->descriptor = descriptor;
    service->queue = queue;
    service->lock = rova_mutex_alloc(RovaMutexTypeNormal);
    service->input.lock = rova_semaphore_alloc(1, 1);
    service->output.lock = rova_semaphore_alloc(1, 1);
    // Sized once and never again: callers keep pointers to the elements, and each element points
    // back to its service.
    service->characteristics.resize(descriptor->characteristics.size());
    for(size_t i = 0; i < descriptor->characteristics.size(); i++) {
        BleCharacteristicObject& characteristic = service->characteristics[i];
        characteristic.descriptor = &descriptor->characteristics[i];
        characteristic.service = service.get();
        characteristic.modification_lock = rova_semaphore_alloc(1, 1);
        // An initial size of 0 leaves the limit open until the first write, see store_value;
        // otherwise the value starts as that many zeros.
        characteristic.max_data_size = characteristic.descriptor->initial_size;
        characteristic.data.assign(characteristic.descriptor->initial_size, 0);
    }
    return service;
}

// send_data loads the pointer once for each frame, so a send already under way may still use the
// former channel after this returns. With null, sends fail and set the error text.
void ble_service_set_channel(BleServiceObject* service, IntercomChannel* channel) {
    rova_check(service);
    service->channel.store(channel);
}

// Puts the service back to the state before its first exchange. Values, size limits and callbacks
// are kept, so the next Init sends the last values again.
void ble_service_deinit(BleServiceObject* service) {
    rova_check(service);
    RovaMutexTryLock lock(service->lock);
    if(!lock.acquire(ServiceLockMs)) log_lock_failed(service);
    // A frame that was queued but not processed still holds the input lock; dropping it here lets
    // the next ble_service_enqueue_init get the frame.
    if(service->input.pending.load(std::memory_order_acquire)) frame_unlock(service->input);
    service->output.buffer.clear();
    for(BleCharacteristicObject& characteristic : service->characteristics) {
        // Whatever was in flight will never be answered now.
        if(characteristic.state != BleCharacteristicStateIdle && characteristic.state != BleCharacteristicStateInit)
            release_modification(&characteristic);
        characteristic.state = BleCharacteristicStateInit;
        characteristic.sequence_num = 0;
    }
    service->sequence_num = 0;
    service->ready.store(false);
}

// Places a header without payload in the input frame, as if it had been received, so that Init
// takes the same path on "BleSrv" as a message from the co-processor.
void ble_service_enqueue_init(BleServiceObject* service) {
    rova_check(service);
    {
        RovaMutexTryLock lock(service->lock);
        if(!lock.acquire(ServiceLockMs)) log_lock_failed(service);
        if(!frame_lock(service->input)) {
            ROVA_LOG_W(TagBase, "Init process failed");
            return;
        }
        BleIntercomFrameHeader header{};
        header.result = 1;
        header.command = BleServiceCommandInit;
        header.service_index = service->descriptor->index;
        header.num = service->sequence_num;
        header.source = BleIntercomFrameSourceService;
        header.frame_type = BleIntercomFrameTypeRequest;
        frame_fill(service->input, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
    }
    // Outside the block, so the service lock is free when "BleSrv" picks the message up.
    enqueue(service);
}

// Does not take the service lock. The input holds one frame: a second message waits up to 500 ms
// for ble_service_process to finish the first, and is dropped if that takes longer.
void ble_service_process_mailbox(BleServiceObject* service, std::span<const uint8_t> message) {
    rova_check(service);
    if(!frame_lock(service->input)) {
        ROVA_LOG_W(TagBase, "Mailbox process failed");
        return;
    }
    frame_fill(service->input, message);
    enqueue(service);
}

// Stores a local value without sending it; a Run or Init must follow. The caller holds the service
// lock, which guards the state. On success the modification lock stays taken until the
// acknowledgement, so a second write at once waits up to 250 ms and then fails.
bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, const uint8_t* data, size_t size) {
    rova_check(characteristic);
    if(rova_semaphore_acquire(characteristic->modification_lock, CharacteristicLockMs) != RovaStatusOk) {
        ROVA_LOG_W(TagChar, "%s - Lock failed!", char_name(characteristic));
        ROVA_LOG_W(TagChar, "%s - local set data failed!", char_name(characteristic));
        return false;
    }
    if(!store_value(characteristic, data, size)) {
        release_modification(characteristic);
        ROVA_LOG_W(TagChar, "%s - local set data failed!", char_name(characteristic));
        return false;
    }
    characteristic->state = BleCharacteristicStateModifiedLocal;
    return true;
}

bool ble_service_write_data(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size) {
    rova_check(service);
    rova_check(index < service->characteristics.size());
    rova_check(data && size > 0);
    bool changed;
    {
        // Taken before the characteristic's own lock, which may wait 250 ms
        // for the previous change's acknowledgement.
        RovaMutexTryLock lock(service->lock);
        if(!lock.acquire(ServiceLockMs)) {
            log_lock_failed(service);
            return false;
        }
        changed = ble_characteristic_set_data(&service->characteristics[index], data, size);
    }
    // Queued after the service lock is released, as processing needs it. True means stored, not
    // delivered; the transmission-done callback reports the acknowledgement.
    if(changed) enqueue(service);
    return changed;
}

void ble_service_register_update_callback(BleServiceObject* service, uint16_t index, BleUpdateCallback callback,
                                          void* context) {
    rova_check(service);
    rova_check(index < service->characteristics.size());
    RovaMutexTryLock lock(service->lock);
    if(!lock.acquire(ServiceLockMs)) log_lock_failed(service);
    BleCharacteristicObject& characteristic = service->characteristics[index];
    // The first callback stays: a second one is ignored without notice. To replace it, register
    // null first, which also clears the context.
    if(callback && characteristic.update_callback) return;
    characteristic.update_callback = callback;
    characteristic.update_context = context;
}

// Unlike the update callback, a new one here replaces the old. It runs on each acknowledgement,
// but not when the wait for one expires.
void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleTransmissionDoneCallback callback, void* context) {
    rova_check(service);
    rova_check(index < service->characteristics.size());
    RovaMutexTryLock lock(service->lock);
    if(!lock.acquire(ServiceLockMs)) log_lock_failed(service);
    BleCharacteristicObject& characteristic = service->characteristics[index];
    characteristic.tx_done_callback = callback;
    characteristic.tx_done_context = context;
}

// Handles one queue message. If a write and a received frame are both queued, the first call takes
// the frame whichever came first, and the second call finds pending clear and does the Run, so
// neither is lost.
bool ble_service_process(BleServiceObject* service) {
    rova_check(service);
    RovaMutexTryLock lock(service->lock);
    if(!lock.acquire(ServiceLockMs)) {
        log_lock_failed(service);
        return false;
    }
    if(!service->input.pending.load(std::memory_order_acquire))
        return execute(service, BleIntercomFrameTypeRequest, BleServiceCommandRun, nullptr, 0);
    BleIntercomFrameHeader header;
    memcpy(&header, service->input.buffer.data(), sizeof(header));
    bool result = false;
    // A frame that reports failure is not executed; its type and command are kept as the error
    // text.
    if(!header.result) {
        char text[64];
        snprintf(text, sizeof(text), "Error, frame_type: %d, cmd: %d", int(header.frame_type), int(header.command));
        service->error = text;
    } else {
        result = execute(service, header.frame_type, header.command, service->input.buffer.data() + sizeof(header),
                         header.data_size);
    }
    // Only now may the next message fill the frame, since execute reads the payload directly from
    // this buffer.
    frame_unlock(service->input);
    return result;
}

// True means some characteristic is still waiting and the call has to be repeated; a service lock
// not had also counts as that.
bool ble_service_expire_acknowledgements(BleServiceObject* service, uint32_t timeout_ms) {
    rova_check(service);
    RovaMutexTryLock lock(service->lock);
    if(!lock.acquire(ServiceLockMs)) {
        log_lock_failed(service);
        return true;
    }
    bool waiting = false;
    uint32_t now = rova_get_tick();
    for(BleCharacteristicObject& characteristic : service->characteristics) {
        if(characteristic.state != BleCharacteristicStateWaitResponse) continue;
        // Unsigned subtraction survives the wrap of the tick counter: sent at 0xFFFFFFFB with now
        // at 5 gives 10 ticks.
        if(now - characteristic.sent_at < rova_ms_to_ticks(timeout_ms)) {
            waiting = true;
            continue;
        }
        // The protocol has no retransmission: without this the value could
        // never change again until the link is restarted.
        ROVA_LOG_W(TagChar, "%s - acknowledgement lost", char_name(&characteristic));
        // The sequence number does not move, so the next request repeats it. An answer that comes
        // after this finds the state Idle and is refused by decode_entries.
        characteristic.state = BleCharacteristicStateIdle;
        release_modification(&characteristic);
    }
    return waiting;
}

// Reads an atomic flag without the service lock, so it does not wait for processing.
bool ble_service_is_ready(BleServiceObject* service) {
    rova_check(service);
    return service->ready.load();
}

const char* ble_service_get_name(BleServiceObject* service) {
    rova_check(service);
    return service->descriptor->name;
}

// The pointer refers to the service's own string; copy the text if it has to outlast the next
// error.
const char* ble_service_get_error(BleServiceObject* service) {
    rova_check(service);
    return service->error.c_str();
}
