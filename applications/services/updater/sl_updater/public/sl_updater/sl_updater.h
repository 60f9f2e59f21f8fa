/*
 * The co-processor flasher: resets the co-processor into its ROM bootloader,
 * speaks its menu over USART2, raises the line speed, selects image type and
 * slot, sends an RPS image with Kermit and waits for the verdict.
 *
 * A run blocks the calling thread (a command thread) for its whole length,
 * at most a few seconds of silence plus the install timeout; it owns the
 * co-processor meanwhile, so the intercom's link supervision is held off.
 * NULL arguments and a run over another stop the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SlUpdater SlUpdater;

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatusValue;
typedef uint8_t SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhaseValue;
typedef uint8_t SlUpdaterProgressPhase;

/* Called on the running thread. */
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

/* The rows of the bootloader's baud menu, fastest first. */
#define SL_UPDATER_BAUD_THROTTLE_MAX 6u

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

/* Flashes the M4 application image, or the network-processor image with
 * `is_stack_image`. FileNotFound before the co-processor is touched. */
SlUpdaterStatus sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);

/* Reads the bootloader's version text into `version`. */
SlUpdaterStatus sl_update_probe(SlUpdater* instance, uint8_t baud_throttle, RovaString* version);

#ifdef __cplusplus
}
#endif
