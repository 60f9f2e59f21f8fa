/* The core runtime: start-up and the umbrella of its modules. */
#pragma once

#include "core/api_lock.h"
#include "core/base.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/pipe.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/state.h"
#include "core/stream_buffer.h"
#include "core/string.h"
#include "core/thread.h"
#include "core/thread_list.h"
#include "core/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, first thing in main: before the scheduler, outside interrupts. */
void rova_init(void);

/* Once, after "Init" was started: runs the scheduler; returns only if the
 * scheduler ever stops. */
void rova_run(void);

/* The last step of "Init" (at priority Highest): deletes finished threads
 * for ever. */
[[noreturn]] void rova_background(void);

#ifdef __cplusplus
}
#endif
