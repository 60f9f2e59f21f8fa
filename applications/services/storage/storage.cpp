// The storage service: owns both partitions and runs every file-system
// request of the system, one after the other, on its own thread.
#include "storage_ext_internal.h"
#include "storage_internal.h"

#include "power_api/power_api.h"
#include "rova_hal/rova_hal_rtc.h"

#include <cinttypes>

namespace {

// Builds the service object, brings up the card and tries to mount both partitions, then takes
// requests from one queue for good. The order matters: the record is published after the mounts
// have been tried, so a client that gets the object through the record finds its queue and
// partitions set up. Failed mounts are logged and do not stop the service. A power shutdown event
// reaches the same object through the subscription's context, and an event flag decides whether
// the loop may take another message.
constexpr const char* Tag = "Storage";
constexpr uint32_t QueueLength = 8;
constexpr size_t ScratchReserve = 256;
// A backup partition above this is one of an old partition table.
constexpr uint64_t BackupSizeLimit = 0x200FFFFF;
constexpr const char* RecordPower = "power";

// The power service's events; its record stays open for the whole run.
RovaPubSub* power_event_pubsub() {
    return power_get_pubsub(static_cast<Power*>(rova_record_open(RecordPower)));
}

void storage_power_callback(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventShutdown) storage_common_shutdown(static_cast<Storage*>(context));
}

void storage_data_init(StorageData* storage, uint8_t logical_unit) {
    storage->status = StorageStatusNotReady;
    storage->timestamp = rova_hal_rtc_get_timestamp();
    storage_ext_init(storage, logical_unit);
    storage->read_only = false;
}

// The steps build on one another: when the card or the backup partition fails, the function
// returns before the external partition is tried, which then stays not ready. A failed external
// mount leaves the backup partition mounted.
void storage_mount_partitions(Storage* app) {
    const int bsp = storage_ext_init_bsp();
    if(bsp != 0) {
        ROVA_LOG_E(Tag, "Storage bsp init failed: %d", bsp);
        return;
    }

    StorageData& backup = app->storage[ST_BKP];
    if(backup.fs_api->storage.mount(&backup) != FSE_OK) {
        ROVA_LOG_E(Tag, "Backup mount failed: %s", storage_data_status_text(backup.status));
        return;
    }

    uint64_t total = 0;
    uint64_t free = 0;
    if(backup.fs_api->common.fs_info(&backup, STORAGE_BKP_PATH_PREFIX, &total, &free) != FSE_OK) {
        ROVA_LOG_E(Tag, "Backup check failed: %s", storage_data_status_text(backup.status));
        backup.fs_api->storage.unmount(&backup);
        return;
    }
    // The limit is one byte short of 513 MiB, so 512 MiB still passes, while 0x20100000 bytes is
    // refused and logged as 513MiB after the shift by 20.
    if(total > BackupSizeLimit) {
        ROVA_LOG_E(Tag, "Backup partition is too big, probably old partition table, size: %" PRIu64 "MiB", total >> 20);
        backup.fs_api->storage.unmount(&backup);
        return;
    }
    // Set after the checks, so a backup partition that was turned down keeps the false from
    // storage_data_init.
    backup.read_only = true;

    StorageData& external = app->storage[ST_EXT];
    if(external.fs_api->storage.mount(&external) != FSE_OK)
        ROVA_LOG_E(Tag, "External mount failed: %s", storage_data_status_text(external.status));
}

} // namespace

const char* storage_data_status_text(StorageStatus status) {
    switch(status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    // Reached for a value outside the enumeration; without a default in the switch, a compiler can
    // warn about a status that has no text.
    return "unknown";
}

Storage* storage_app_alloc(void) {
    // The service never ends, so neither does its object.
    auto* app = new Storage{};
    app->endpoint.message_queue = rova_message_queue_alloc(QueueLength, sizeof(StorageMessage));
    app->shutdown_gate = rova_event_flag_alloc();
    // The gate must start open, or storage_srv would block at its first wait and serve nothing.
    rova_event_flag_set(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    app->endpoint.pubsub = rova_pubsub_alloc();
    app->path_aliased = rova_string_alloc();
    rova_string_reserve(app->path_aliased, ScratchReserve);
    app->path_storage = rova_string_alloc();
    rova_string_reserve(app->path_storage, ScratchReserve);
    app->next_file_id = 1;
    rova_pubsub_subscribe(power_event_pubsub(), storage_power_callback, app);

    storage_data_init(&app->storage[ST_BKP], 0);
    storage_data_init(&app->storage[ST_EXT], 1);
    storage_mount_partitions(app);
    return app;
}

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    rova_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for(;;) {
        // After the shutdown the gate stays closed and requests stay queued.
        rova_event_flag_wait(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN, RovaFlagWaitAll | RovaFlagNoClear,
                             RovaWaitForever);
        if(rova_message_queue_get(app->endpoint.message_queue, &message, RovaWaitForever) == RovaStatusOk)
            storage_process_message(app, &message);
    }
    return 0;
}
