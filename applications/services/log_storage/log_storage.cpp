// The log storage service: two rings fed through stream buffers (the log
// handler and the USART2 interrupt only ever write into those, without
// waiting), drained and dumped on the service thread.
#include "log_storage/log_storage.h"

#include "log_storage_ring.h"
#include "device_info/device_info.h"
#include "rova_hal/rova_hal_info.h"
#include "rova_hal/rova_hal_serial.h"
#include "rova_hal/rova_hal_serial_control.h"
#include "storage_api/storage_api.h"

#include <array>
#include <atomic>
#include <string_view>

// Warnings and errors logged under this tag run through the same log that local_log_handler
// captures, so the service's own messages end up in the local ring too.
#define TAG "LogStorage"

namespace {

// Bytes per ring; the local and the remote ring each have their own, 32768 bytes together.
constexpr size_t kRingSize = 16384;
// Room for text that arrives between two drains, per source. Bytes beyond it are lost and raise
// did_overrun. It is also the size of the piece in drain, far below kRingSize, so capture never
// rejects a piece as too large.
constexpr size_t kStreamSize = 256;
constexpr size_t kStreamTriggerLevel = 1;
// Requests that find the queue full wait in send_and_wait, which puts without a time limit.
constexpr uint32_t kQueueLength = 4;
constexpr uint32_t kRemoteBaudRate = 230400;
constexpr char kDeviceInfoSeparator = '_';

constexpr std::string_view kDeviceInfoHeader = "[------ Device Info ------]\r\n";
// The leading line end leaves a blank line before the header, as the section above it already ends
// with one.
constexpr std::string_view kLocalHeader = "\r\n[------ STM32U5 ------]\r\n";
constexpr std::string_view kRemoteHeader = "\r\n[------ SiWG917 ------]\r\n";

// The values index log_storage_handlers, so both must keep the same order; the count sizes that
// table and bounds the check in on_message.
typedef enum {
    LogStorageMessageTypeDump = 0,
    LogStorageMessageTypeSuspend = 1,
    LogStorageMessageTypeResume = 2,
    LogStorageMessageTypesCount = 3,
} LogStorageMessageType;

// Copied through the queue by value, but the pointers in as_dump refer to variables of the
// requesting thread. They stay valid because that thread waits on api_lock until the handler is
// done. Suspend and resume leave the union zeroed.
typedef struct {
    RovaApiLock api_lock;
    LogStorageMessageType type;
    union {
        struct {
            const char* dump_path;
            bool* is_successful;
        } as_dump;
    } data;
} LogStorageMessage;

} // namespace

// The logging side touches rx_stream and did_overrun, the service thread alone touches base. The
// flag is atomic because it crosses between the two.
struct LogStorageLocal {
    LogStorageLocal() : base(kRingSize) {}
    LogStorageBase base;
    RovaStreamBuffer* rx_stream = nullptr;
    std::atomic<bool> did_overrun{false};
};

struct LogStorageRemote {
    LogStorageRemote() : base(kRingSize) {}
    LogStorageBase base;
    // Null while capture is off. Both remote_resume and remote_suspend test it first, which makes
    // a repeated request a no-op.
    RovaHalSerialHandle* serial = nullptr;
    RovaStreamBuffer* rx_stream = nullptr;
    std::atomic<bool> did_overrun{false};
};

// Shared by the event loop callbacks and the request functions. The service fills in the pointers
// before it publishes the record, so a client that opened the record finds them set.
struct LogStorage {
    LogStorageLocal local;
    LogStorageRemote remote;
    RovaEventLoop* event_loop = nullptr;
    RovaMessageQueue* message_queue = nullptr;
    Storage* storage = nullptr;
};

namespace {

// Any logging thread, inside the log's lock, or an interrupt: never waits.
void local_log_handler(const uint8_t* data, size_t size, void* context) {
    auto* local = static_cast<LogStorageLocal*>(context);
    // A short send means that part of this piece is lost. Just the flag is set here, because a
    // warning would enter the log again from inside its own lock.
    if(rova_stream_buffer_send(local->rx_stream, data, size, 0) != size) local->did_overrun = true;
}

// The UART interrupt.
void remote_rx_callback(RovaHalSerialHandle* handle, RovaHalSerialRxEvent events, void* context) {
    auto* remote = static_cast<LogStorageRemote*>(context);
    if(!(events & RovaHalSerialRxEventData)) return;
    // Empties the receiver even when the stream is full: bytes without room are still read from
    // the port and then dropped.
    while(rova_hal_serial_rx_available(handle)) {
        uint8_t byte = rova_hal_serial_rx(handle);
        if(rova_stream_buffer_send(remote->rx_stream, &byte, 1, 0) != 1) remote->did_overrun = true;
    }
}

// The warning is logged after the stream was emptied: logged before, it
// would meet the full stream, be lost from the ring and raise the flag again.
void drain(LogStorageBase& base, RovaStreamBuffer* stream, std::atomic<bool>& did_overrun, const char* warning) {
    // The flag is cleared before the stream is read, so an overrun that happens during the loop
    // stays set and is reported by the next drain.
    bool overrun = did_overrun.exchange(false);
    std::array<uint8_t, kStreamSize> piece;
    size_t got;
    while((got = rova_stream_buffer_receive(stream, piece.data(), piece.size(), 0)) > 0) {
        base.capture(std::span<const uint8_t>(piece.data(), got));
    }
    // Both warnings go to the MCU's log, so even a remote overrun is recorded in the local ring,
    // once the local stream is drained again.
    if(overrun) ROVA_LOG_W(TAG, "%s", warning);
}

// Called by the event loop and by dump, both on the service thread, which is why the ring needs no
// lock.
void drain_local(LogStorage* log_storage) {
    LogStorageLocal& local = log_storage->local;
    drain(local.base, local.rx_stream, local.did_overrun, "Local log overrun occurred");
}

void drain_remote(LogStorage* log_storage) {
    LogStorageRemote& remote = log_storage->remote;
    drain(remote.base, remote.rx_stream, remote.did_overrun, "Remote log overrun occurred");
}

void on_local_data(RovaEventLoopObject, void* context) {
    drain_local(static_cast<LogStorage*>(context));
}

void on_remote_data(RovaEventLoopObject, void* context) {
    drain_remote(static_cast<LogStorage*>(context));
}

// The callback is set before reception starts, so no byte arrives without a receiver. A port that
// is taken is not an error for the caller: serial stays null and a later resume tries again.
void remote_resume(LogStorage* log_storage) {
    LogStorageRemote& remote = log_storage->remote;
    if(remote.serial) return;
    remote.serial = rova_hal_serial_control_acquire(RovaHalSerialIdUsart2);
    if(!remote.serial) {
        // Someone else holds the port; capture stays off until the next resume.
        ROVA_LOG_W(TAG, "USART2 is in use, remote capture stays off");
        return;
    }
    rova_hal_serial_init(remote.serial, kRemoteBaudRate);
    rova_hal_serial_set_rx_callback(remote.serial, remote_rx_callback, &remote);
    rova_hal_serial_async_rx_start(remote.serial, false);
}

// Undoes remote_resume in reverse: reception stops before the callback goes, and the port is
// released last. Stream and ring keep their contents, so text captured after a resume directly
// follows the text from before.
void remote_suspend(LogStorage* log_storage) {
    LogStorageRemote& remote = log_storage->remote;
    if(!remote.serial) return;
    rova_hal_serial_async_rx_stop(remote.serial);
    rova_hal_serial_set_rx_callback(remote.serial, nullptr, nullptr);
    rova_hal_serial_control_release(remote.serial);
    remote.serial = nullptr;
}

// Appends one property as a line to the string passed as context. The same callback serves the
// registry query and the direct HAL query, so both give the same format.
void collect_device_info(const char* key, const char* value, bool, void* context) {
    rova_string_cat_printf(static_cast<RovaString*>(context), "%s: %s\r\n", key, value);
}

// Owns the file object of one dump and frees it on every return path. Copying is disabled because
// two owners would free it twice.
class DumpFile {
  public:
    explicit DumpFile(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~DumpFile() {
        storage_file_free(file_);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    bool open(const char* path) {
        return storage_file_open(file_, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    }
    // False (logged) when not every byte was written.
    bool write(std::span<const uint8_t> data) {
        // Empty data succeeds without a storage call. This is how absent chunks, with length 0,
        // and a ring without a complete line pass through.
        if(data.empty() || storage_file_write(file_, data.data(), data.size()) == data.size()) return true;
        ROVA_LOG_E(TAG, "Failed to write log data to file");
        return false;
    }
    bool write(std::string_view text) {
        return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // The chunks point into the ring itself, so nothing may be captured between the snapshot and
    // the last write. That holds because capture runs on this same thread; lines logged meanwhile
    // wait in the stream.
    bool write(const LogStorageBase& base) {
        LogStorageSnapshot snapshot = base.snapshot();
        for(const LogStorageChunk& chunk : snapshot.chunks) {
            if(!write(base.chunk(chunk))) return false;
        }
        return true;
    }

  private:
    File* file_;
};

// Gathers all properties in one string first, so the section reaches the file in a single write.
bool write_device_info(DumpFile& file) {
    RovaString* lines = rova_string_alloc();
    // Every segment of the registry: the co-processor's facts among them,
    // which a dump after a link failure exists to keep. Before its start-up
    // hook has run there is no registry yet, and the MCU's own properties,
    // its first segment, are all there is to tell.
    auto* info = static_cast<DeviceInfo*>(rova_record_open_ex(RECORD_DEVICE_INFO, 0));
    // The open does not wait, so a missing registry cannot block the dump. The record is closed
    // only on the branch that opened it.
    if(info != nullptr) {
        device_info_query(info, collect_device_info, kDeviceInfoSeparator, lines);
        rova_record_close(RECORD_DEVICE_INFO);
    } else {
        rova_hal_info_get(collect_device_info, kDeviceInfoSeparator, lines);
    }
    bool written = file.write(std::string_view(rova_string_get_cstr(lines), rova_string_size(lines)));
    rova_string_free(lines);
    return written;
}

// Opens the file before it drains anything, and stops at the first failed write. Each ring is
// drained right before it is written, so text that arrived during the earlier writes is still
// included.
bool dump(LogStorage* log_storage, const char* path) {
    DumpFile file(log_storage->storage);
    if(!file.open(path)) {
        ROVA_LOG_E(TAG, "Failed to open file %s", path);
        return false;
    }
    bool written = file.write(kDeviceInfoHeader) && write_device_info(file) && file.write(kLocalHeader);
    if(written) {
        drain_local(log_storage);
        written = file.write(log_storage->local.base) && file.write(kRemoteHeader);
    }
    if(written) {
        drain_remote(log_storage);
        written = file.write(log_storage->remote.base);
    }
    // Logged after the local ring was written, so this line shows up in the next dump and not in
    // this one.
    if(written) ROVA_LOG_I(TAG, "Log dump saved to %s", path);
    return written;
}

void handle_dump(LogStorage* log_storage, LogStorageMessage* message) {
    *message->data.as_dump.is_successful = dump(log_storage, message->data.as_dump.dump_path);
}

void handle_suspend(LogStorage* log_storage, LogStorageMessage*) {
    remote_suspend(log_storage);
}

void handle_resume(LogStorage* log_storage, LogStorageMessage*) {
    remote_resume(log_storage);
}

using LogStorageHandler = void (*)(LogStorage* log_storage, LogStorageMessage* message);

// Indexed by LogStorageMessageType, so the order must follow the enum.
constexpr LogStorageHandler log_storage_handlers[LogStorageMessageTypesCount] = {
    handle_dump,
    handle_suspend,
    handle_resume,
};

// Runs on the service thread for a queue event and handles one message. The get does not wait: the
// event says that a message is there, and an empty queue counts as a fatal error.
void on_message(RovaEventLoopObject, void* context) {
    auto* log_storage = static_cast<LogStorage*>(context);
    LogStorageMessage message;
    rova_check(rova_message_queue_get(log_storage->message_queue, &message, 0) == RovaStatusOk);
    rova_check(message.type < LogStorageMessageTypesCount);
    log_storage_handlers[message.type](log_storage, &message);
    // Must come last. Once unlocked, the requester may return, and the variables that as_dump
    // points to are gone.
    api_lock_unlock(message.api_lock);
}

// Blocks until on_message has unlocked the request. Calling it on the service thread would hang,
// as that thread is the one that unlocks. The lock goes into the message before the put, because
// the queue takes a copy.
void send_and_wait(LogStorage* log_storage, LogStorageMessage* message) {
    rova_check(log_storage);
    message->api_lock = api_lock_alloc_locked();
    rova_check(rova_message_queue_put(log_storage->message_queue, message, RovaWaitForever) == RovaStatusOk);
    api_lock_wait_unlock_and_free(message->api_lock);
}

void local_setup(LogStorage* log_storage) {
    LogStorageLocal& local = log_storage->local;
    local.rx_stream = rova_stream_buffer_alloc(kStreamSize, kStreamTriggerLevel);
    rova_event_loop_subscribe_stream_buffer(log_storage->event_loop, local.rx_stream, RovaEventLoopEventIn,
                                            on_local_data, log_storage);
    // Added last: from here on any thread that logs may write into rx_stream, so the stream must
    // exist already.
    rova_check(rova_log_add_handler(RovaLogHandler{local_log_handler, &local}));
}

// Stream and subscription come before remote_resume, which starts the interrupt that writes into
// the stream. If the port is taken, the service still starts, without remote capture.
void remote_setup(LogStorage* log_storage) {
    LogStorageRemote& remote = log_storage->remote;
    remote.rx_stream = rova_stream_buffer_alloc(kStreamSize, kStreamTriggerLevel);
    rova_event_loop_subscribe_stream_buffer(log_storage->event_loop, remote.rx_stream, RovaEventLoopEventIn,
                                            on_remote_data, log_storage);
    remote_resume(log_storage);
}

} // namespace

int32_t log_storage_srv(void*) {
    auto* log_storage = new LogStorage();
    log_storage->event_loop = rova_event_loop_alloc();
    log_storage->message_queue = rova_message_queue_alloc(kQueueLength, sizeof(LogStorageMessage));
    rova_event_loop_subscribe_message_queue(log_storage->event_loop, log_storage->message_queue, RovaEventLoopEventIn,
                                            on_message, log_storage);
    // Capture starts once the partitions are mounted.
    log_storage->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    local_setup(log_storage);
    remote_setup(log_storage);
    // Published after all setup, so no request can reach a half-built service.
    rova_record_create(RECORD_LOG_STORAGE, log_storage);
    rova_event_loop_run(log_storage->event_loop);
    return 0;
}

bool log_storage_dump(LogStorage* log_storage, const char* path) {
    bool is_successful = false;
    LogStorageMessage message{};
    message.type = LogStorageMessageTypeDump;
    // The path is not copied; it has to stay valid until the call returns, which send_and_wait
    // ensures for the caller.
    message.data.as_dump.dump_path = path ? path : LOG_STORAGE_DEFAULT_DUMP_PATH;
    message.data.as_dump.is_successful = &is_successful;
    send_and_wait(log_storage, &message);
    return is_successful;
}

// On return the port has been released, so the caller can acquire it at once.
void log_storage_suspend_remote(LogStorage* log_storage) {
    LogStorageMessage message{};
    message.type = LogStorageMessageTypeSuspend;
    send_and_wait(log_storage, &message);
}

// Returning does not prove that capture runs: when someone else holds the port, the service just
// logs a warning.
void log_storage_resume_remote(LogStorage* log_storage) {
    LogStorageMessage message{};
    message.type = LogStorageMessageTypeResume;
    send_and_wait(log_storage, &message);
}
