/* The core runtime: start-up and the umbrella of its modules. */
#pragma once

#include "rova/core/api_lock.h"
#include "rova/core/base.h"
#include "rova/core/check.h"
#include "rova/core/event_flag.h"
#include "rova/core/event_loop.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/memmgr.h"
#include "rova/core/message_queue.h"
#include "rova/core/mutex.h"
#include "rova/core/pipe.h"
#include "rova/core/pubsub.h"
#include "rova/core/record.h"
#include "rova/core/semaphore.h"
#include "rova/core/state.h"
#include "rova/core/stream_buffer.h"
#include "rova/core/string.h"
#include "rova/core/thread.h"
#include "rova/core/thread_list.h"
#include "rova/core/timer.h"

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
