// The BLE service's object, its command engine and its GATT mirror, for the
// service's own files and tests.
#pragma once

#include "ble/ble.h"
#include "ble/ble_followers.h"
#include "intercom_protocol/ble_frame.h"

#include "intercom/intercom.h"
#include "rova/rova.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct Ble;
struct BleServiceObject;

// One System frame: what one intercom frame carries.
constexpr size_t BleMailboxSize = 1019;
// A local change whose acknowledgement has not come by then is given up on.
constexpr uint32_t BleAcknowledgementTimeoutMs = 1000;

// ---- The GATT mirror

typedef uint8_t BleCharacteristicState;
enum : uint8_t {
    BleCharacteristicStateInit = 0,           // never exchanged
    BleCharacteristicStateIdle = 1,           // in step
    BleCharacteristicStateModifiedLocal = 2,  // changed here, to be sent
    BleCharacteristicStateModifiedRemote = 3, // changed there, to be acknowledged
    BleCharacteristicStateWaitResponse = 4,   // sent, waiting for the acknowledgement
};

struct BleCharacteristicDescriptor {
    uint16_t intercom_index;
    uint16_t initial_size; // 0: no buffer until the first change
    const char* name;
};

struct BleServiceDescriptor {
    BleServiceIndex index;
    std::span<const BleCharacteristicDescriptor> characteristics;
    const char* name;
    bool (*init)(BleServiceObject* service);
    bool (*run)(BleServiceObject* service);
};

struct BleCharacteristicObject {
    RovaSemaphore* modification_lock = nullptr; // held from a change until its exchange completes
    BleCharacteristicState state = BleCharacteristicStateInit;
    uint32_t sequence_num = 0;
    size_t max_data_size = 0;
    std::vector<uint8_t> data; // its size is data_size
    BleUpdateCallback update_callback = nullptr;
    void* update_context = nullptr;
    BleTransmissionDoneCallback tx_done_callback = nullptr;
    void* tx_done_context = nullptr;
    // When it was sent; an acknowledgement that never comes is given up on.
    uint32_t sent_at = 0;
    const BleCharacteristicDescriptor* descriptor = nullptr;
    BleServiceObject* service = nullptr;
};

struct BleServiceFrame {
    RovaSemaphore* lock = nullptr;
    // Set by the filler (intercom's receive thread) once the buffer is
    // whole, read by the service thread without the lock: whoever sees it
    // set sees the whole buffer.
    std::atomic<bool> pending{false};
    std::vector<uint8_t> buffer;
};

struct BleServiceObject {
    std::atomic<bool> ready{false};
    const BleServiceDescriptor* descriptor = nullptr;
    std::vector<BleCharacteristicObject> characteristics;
    RovaMessageQueue* queue = nullptr; // the BLE service's, shared
    RovaMutex* lock = nullptr;
    std::atomic<IntercomChannel*> channel{nullptr};
    BleServiceFrame input;
    BleServiceFrame output;
    std::string error;
    void* context = nullptr;
    uint32_t sequence_num = 0;
};

extern const std::array<BleServiceDescriptor, BleServiceIndexCount> ble_service_descriptors;

std::unique_ptr<BleServiceObject> ble_service_alloc(const BleServiceDescriptor* descriptor, RovaMessageQueue* queue);
void ble_service_set_channel(BleServiceObject* service, IntercomChannel* channel);
void ble_service_deinit(BleServiceObject* service);
void ble_service_enqueue_init(BleServiceObject* service);
// "IntercomRxSrv": copies one whole message into the input frame.
void ble_service_process_mailbox(BleServiceObject* service, std::span<const uint8_t> message);
// Any thread: a local change, then a Run is queued. False when it could not
// be made (lock not had within 250 ms, value too long).
bool ble_service_write_data(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size);
void ble_service_register_update_callback(BleServiceObject* service, uint16_t index, BleUpdateCallback callback,
                                          void* context);
void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleTransmissionDoneCallback callback, void* context);
// "BleSrv": one pass over the input frame (or a Run).
bool ble_service_process(BleServiceObject* service);
bool ble_service_is_ready(BleServiceObject* service);
const char* ble_service_get_name(BleServiceObject* service);
const char* ble_service_get_error(BleServiceObject* service);
// "BleSrv": releases characteristics whose acknowledgement is older than
// `timeout_ms`; true while any still waits.
bool ble_service_expire_acknowledgements(BleServiceObject* service, uint32_t timeout_ms);
// For the descriptors' operations: a local change without queueing a Run
// (the operation runs inside the processing that sends it).
bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, const uint8_t* data, size_t size);

// ---- The command engine

struct BleCommand {
    BleSystemCommand command_code = BleCommandUnknown;
    RovaEventFlag* lock = nullptr; // the waiting caller's, or none
    std::vector<uint8_t> data;     // a copy of the caller's buffer
    bool result = false;
    bool internal = false; // nobody waits: the engine frees it
};

typedef bool (*BleCommandHandler)(Ble* ble, const BleIntercomFrameHeader* header, const uint8_t* data);

struct BleCommandItem {
    BleCommandHandler request;
    BleCommandHandler response;
};

struct BleCommandEngine {
    Ble* ble = nullptr;
    const BleCommandItem* commands = nullptr;
    size_t command_count = 0;
    RovaMessageQueue* queue = nullptr; // BleCommand*
    // "BleSrv" only: commands taken from the queue, waiting their turn.
    std::deque<BleCommand*> waiting;
    BleCommand* current = nullptr;
    std::vector<uint8_t> frame;
    RovaEventLoopTimer* answer_timer = nullptr;
    uint32_t answer_timeout_ms = BLE_COMMAND_TIMEOUT_MS;
};

void ble_command_engine_init(BleCommandEngine* engine, Ble* ble, RovaEventLoop* loop, const BleCommandItem* commands,
                             size_t count);
// Any thread but "BleSrv": queues and waits for the answer; the caller's
// buffer (or none) is sent and the answer's data copied back into it.
bool ble_command_engine_put_command(BleCommandEngine* engine, BleSystemCommand code, void* data, size_t size);
void ble_command_engine_put_command_no_wait(BleCommandEngine* engine, BleSystemCommand code, const void* data,
                                            size_t size);
// "BleSrv": the current command's answer.
void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data, size_t size, bool result);
// "BleSrv": runs the table on a System frame.
void ble_command_engine_run(BleCommandEngine* engine, const BleIntercomFrameHeader* header, const uint8_t* data);
// "BleSrv": starts the next queued command when none is in flight.
void ble_command_engine_pump(BleCommandEngine* engine);
// "BleSrv": sends the current command's frame (or any System frame).
bool ble_command_engine_send(BleCommandEngine* engine, BleIntercomFrameType type, BleSystemCommand code,
                             const void* data, size_t size, bool result);

extern const BleCommandItem ble_commands[BleCommandCount];

// ---- The service object

typedef void (*BlePostProcessCallback)(Ble* ble, BleServiceObject* service, bool result);

struct Ble {
    std::atomic<BleServiceStatus> status{BleServiceStatusReset};
    RovaMutex* ble_lock = nullptr;
    RovaSemaphore* mailbox_lock = nullptr;
    std::array<uint8_t, BleMailboxSize> mailbox{};
    size_t mailbox_size = 0;
    BleCommandEngine engine;
    RovaMessageQueue* service_queue = nullptr; // BleServiceObject*
    RovaEventLoop* event_loop = nullptr;
    Intercom* intercom = nullptr;
    std::atomic<IntercomChannel*> channel{nullptr};
    std::string error;
    std::array<std::unique_ptr<BleServiceObject>, BleServiceIndexCount> owned_services;
    std::array<BleServiceObject*, BleServiceIndexCount> services{};
    char remote_device_address[BLE_REMOTE_DEVICE_ADDRESS_SIZE] = {};
    RovaPubSub* on_status_change = nullptr;
    BlePostProcessCallback post_process = nullptr;
    RovaEventLoopTimer* ack_timer = nullptr;
    BleFollowers followers{};
    // The saved setting, read at start.
    bool enabled = false;
    RovaPubSubSubscription* power_subscription = nullptr;
};

// The loop's custom event bits.
enum BleEvent : uint32_t {
    BleEventSystemFrame = 1,
    BleEventSystemFrameLost = 2,
    BleEventLinkUp = 4,
    BleEventLinkError = 8,
};

// "IntercomRxSrv": one message on channel Ble.
void ble_receive(const uint8_t* data, size_t size, void* context);
// Checks a message's header and size; false (and a warning) for one to drop.
bool ble_message_is_valid(std::span<const uint8_t> message, BleIntercomFrameHeader* header);

void ble_set_status(Ble* ble, BleServiceStatus status);
void ble_publish_state(Ble* ble, const BleState& state);
// "BleSrv": arms the timer that gives up on lost acknowledgements.
void ble_watch_acknowledgements(Ble* ble);

// Tests: how long an unanswered command waits. Before the first command.
void ble_set_command_timeout(Ble* ble, uint32_t timeout_ms);

bool ble_settings_load(bool* enabled);
bool ble_settings_save(bool enabled);
