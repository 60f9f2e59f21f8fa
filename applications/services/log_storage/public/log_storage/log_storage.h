/*
 * Log storage: the most recent log output of both chips kept in RAM (the
 * MCU's own log and the co-processor's debug output on USART2), written on
 * request into one text file with a device-information header.
 *
 * The service "LogStorageSrv" publishes the record "log_storage". Every
 * request below may come from any thread (never an interrupt) and waits
 * without limit until the service thread has handled it; a dump also waits
 * for the storage service.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOG_STORAGE "log_storage"
#define LOG_STORAGE_DEFAULT_DUMP_PATH "/ext/log.txt"

typedef struct LogStorage LogStorage;

/* The service's thread body (the service table's entry). */
int32_t log_storage_srv(void* context);

/* Writes the dump to `path` (NULL: "/ext/log.txt"), replacing the file; true
 * when the whole file was written. The rings are read, not consumed. */
bool log_storage_dump(LogStorage* log_storage, const char* path);

/* Stops capturing USART2 and releases the port (for the co-processor
 * flasher), and takes it and captures again. Each is a no-op when already
 * in that state. */
void log_storage_suspend_remote(LogStorage* log_storage);
void log_storage_resume_remote(LogStorage* log_storage);

/* The "log_dump" command (a row of the generated command table). */
void log_storage_cli_command_entry(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
