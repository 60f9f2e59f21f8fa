// Serial control: port arbitration and the log console, on one thread.
#include "rova_hal/rova_hal_serial_control.h"

#include "rova/core/api_lock.h"
#include "rova/core/check.h"
#include "rova/core/log.h"
#include "rova/core/message_queue.h"
#include "rova/core/thread.h"

#include <array>
#include <memory>

namespace {

// Lends the serial ports to one user at a time and runs the log console on a configured port while
// nobody has acquired it. The public functions pack their arguments into a message, queue it and
// block until the control thread has handled it, so ownership and log placement change on that
// thread alone. Acquiring the log's port moves the log off it, and releasing the port brings the
// log back. rova_hal_serial_control_init must run first, and once.
constexpr uint32_t LogBaudDefault = 230400;
constexpr uint32_t LogBaudMin = 9600;
constexpr uint32_t LogBaudMax = 4000000;
constexpr uint32_t QueueLength = 8;
constexpr uint32_t ThreadStackSize = 768;

// The control thread checks the type against Logging, the highest value, so a type added after it
// needs that check moved.
enum RovaHalSerialControlMessageType : uint32_t {
    RovaHalSerialControlMessageTypeStop = 0,
    RovaHalSerialControlMessageTypeAcquire = 1,
    RovaHalSerialControlMessageTypeRelease = 2,
    RovaHalSerialControlMessageTypeIsInUse = 3,
    RovaHalSerialControlMessageTypeLogging = 4,
};

struct LoggingConfig {
    RovaHalSerialId id;
    uint32_t baud_rate;
};

// 16 bytes on the device; the pointers make it 32 here.
struct RovaHalSerialControlMessage {
    // Decides what input and output point to. Both refer to the sender's variables, which stay
    // alive because the sender waits.
    RovaHalSerialControlMessageType type;
    RovaApiLock api_lock;
    void* input;
    void* output;
};

struct RovaHalSerialControl {
    std::array<RovaHalSerialHandle, RovaHalSerialIdMax> handles;
    RovaMessageQueue* queue;
    RovaThread* thread;
    // RovaHalSerialIdMax means no port is chosen for the log.
    RovaHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    RovaLogHandler log_handler;
    // Port the log is writing to, or null while it has none, for example while a user holds the
    // configured port.
    RovaHalSerialHandle* log_serial;
};

// Allocated at start, never freed.
std::unique_ptr<RovaHalSerialControl> serial_control;

// Runs on whichever thread logs, under the log's lock.
void log_sink(const uint8_t* data, size_t size, void* context) {
    auto* control = static_cast<RovaHalSerialControl*>(context);
    // An empty write is skipped because rova_hal_serial_tx fails its check on size 0.
    if(size) rova_hal_serial_tx(control->log_serial, data, size, RovaWaitForever);
}

// Detaches the log from its present port, then attaches it to the given one; null only detaches.
// The handler is removed before the port is closed and added after the new one is open, so
// log_sink never meets a closed port.
void log_output_move(RovaHalSerialControl* control, RovaHalSerialHandle* handle) {
    if(control->log_serial) {
        rova_log_remove_handler(control->log_handler);
        rova_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle) {
        rova_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_serial = handle;
        rova_log_add_handler(control->log_handler);
    }
}

// Settings are stored first because log_output_move reads the baud rate from them. If the port is
// in use the log falls silent, and handle_release starts it later with these settings.
bool handle_logging(RovaHalSerialControl* control, const LoggingConfig* config) {
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    RovaHalSerialHandle* handle = nullptr;
    if(config->id < RovaHalSerialIdMax && !control->handles[config->id].in_use) handle = &control->handles[config->id];
    log_output_move(control, handle);
    return true;
}

// A port in use yields a null handle at once instead of waiting for it. A granted port is not
// initialised: the log has closed it if it was there, and the new owner calls
// rova_hal_serial_init.
bool handle_acquire(RovaHalSerialControl* control, RovaHalSerialId id, RovaHalSerialHandle** output) {
    RovaHalSerialHandle& handle = control->handles[id];
    if(handle.in_use) {
        *output = nullptr;
        return true;
    }
    if(id == control->log_config_serial_id) log_output_move(control, nullptr);
    handle.in_use = true;
    *output = &handle;
    return true;
}

// Closes the port itself, so the owner must have initialised it and must not have called deinit. A
// second release fails the in_use check.
bool handle_release(RovaHalSerialControl* control, RovaHalSerialHandle* handle) {
    rova_check(handle->in_use);
    rova_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) log_output_move(control, handle);
    return true;
}

bool handle_message(RovaHalSerialControl* control, RovaHalSerialControlMessage& message) {
    switch(message.type) {
    case RovaHalSerialControlMessageTypeStop:
        return false;
    case RovaHalSerialControlMessageTypeAcquire:
        return handle_acquire(control, *static_cast<RovaHalSerialId*>(message.input),
                              static_cast<RovaHalSerialHandle**>(message.output));
    case RovaHalSerialControlMessageTypeRelease:
        return handle_release(control, static_cast<RovaHalSerialHandle*>(message.input));
    case RovaHalSerialControlMessageTypeIsInUse: {
        RovaHalSerialId id = *static_cast<RovaHalSerialId*>(message.input);
        *static_cast<bool*>(message.output) = control->handles[id].in_use;
        return true;
    }
    case RovaHalSerialControlMessageTypeLogging:
        return handle_logging(control, static_cast<const LoggingConfig*>(message.input));
    }
    rova_crash();
}

int32_t serial_control_thread(void* context) {
    auto* control = static_cast<RovaHalSerialControl*>(context);
    bool running = true;
    // After a stop the messages still queued are handled too, so their senders are not left
    // blocked.
    while(running || rova_message_queue_get_count(control->queue) > 0) {
        RovaHalSerialControlMessage message;
        rova_check(rova_message_queue_get(control->queue, &message, RovaWaitForever) == RovaStatusOk);
        rova_check(message.type <= RovaHalSerialControlMessageTypeLogging);
        if(!handle_message(control, message)) running = false;
        // Only after the result is written, as the sender then reads it and frees the lock.
        if(message.api_lock) api_lock_unlock(message.api_lock);
    }
    return 0;
}

// Must not be called on the control thread, which would wait for a message only it can handle.
void send_and_wait(RovaHalSerialControlMessageType type, void* input, void* output) {
    rova_check(serial_control);
    RovaHalSerialControlMessage message = {type, api_lock_alloc_locked(), input, output};
    rova_check(rova_message_queue_put(serial_control->queue, &message, RovaWaitForever) == RovaStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

void rova_hal_serial_control_init(void) {
    rova_check(serial_control == nullptr);
    // Value-initialised, so log_serial starts null and the first log_output_move has nothing to
    // detach.
    serial_control = std::make_unique<RovaHalSerialControl>();
    RovaHalSerialControl* control = serial_control.get();
    for(uint8_t id = 0; id < RovaHalSerialIdMax; id++)
        control->handles[id] = RovaHalSerialHandle{RovaHalSerialId(id), false};
    control->queue = rova_message_queue_alloc(QueueLength, sizeof(RovaHalSerialControlMessage));
    control->thread = rova_thread_alloc_ex("SerialControlDriver", ThreadStackSize, serial_control_thread, control);
    rova_thread_set_priority(control->thread, RovaThreadPriorityHighest);
    control->log_config_serial_id = RovaHalSerialIdMax;
    control->log_handler = RovaLogHandler{log_sink, control};
    // Started once the queue, handles and log handler are in place; the call below already needs
    // the thread to answer.
    rova_thread_start(control->thread);
    rova_hal_serial_control_set_logging_config(RovaHalSerialIdUsart6, LogBaudDefault);
}

RovaHalSerialHandle* rova_hal_serial_control_acquire(RovaHalSerialId id) {
    rova_check(id < RovaHalSerialIdMax);
    RovaHalSerialHandle* handle = nullptr;
    send_and_wait(RovaHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void rova_hal_serial_control_release(RovaHalSerialHandle* handle) {
    rova_check(handle);
    rova_check(serial_control);
    // Accepts only pointers into the control's own handles, not a copy of one.
    rova_check(handle >= serial_control->handles.data() &&
               handle < serial_control->handles.data() + RovaHalSerialIdMax);
    send_and_wait(RovaHalSerialControlMessageTypeRelease, handle, nullptr);
}

// An id of RovaHalSerialIdMax switches the log off; the baud rate must be in range even then.
void rova_hal_serial_control_set_logging_config(RovaHalSerialId id, uint32_t baud_rate) {
    rova_check(id <= RovaHalSerialIdMax);
    rova_check(baud_rate >= LogBaudMin && baud_rate <= LogBaudMax);
    LoggingConfig config = {id, baud_rate};
    send_and_wait(RovaHalSerialControlMessageTypeLogging, &config, nullptr);
}
