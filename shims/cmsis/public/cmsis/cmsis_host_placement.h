/*
 * Which host cores the simulated core's threads run on. The device has one
 * core, and a resting device's wake-ups come in chains: a timer wakes a
 * task, the task asks a service, the service answers. Spread over the
 * host's cores, each link of a chain wakes a core of its own from idle,
 * which on a virtual machine costs several times what the link does. So a
 * quiet process packs all its threads onto the host core one of them runs
 * on, and spreads them over the cores it was started with again as soon as
 * it gets busy. Used by the CPU lock's waits (cmsis_host.cpp) and tests.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CmsisHostPlacementSpread, /* over every core the process started with */
    CmsisHostPlacementPacked, /* on one core */
} CmsisHostPlacement;

/* The policy's memory between windows. */
typedef struct {
    CmsisHostPlacement placement;
    uint32_t quiet_windows; /* quiet windows in a row */
} CmsisHostPlacementState;

/* How long a window lasts, the share of one core (in per mille) below which
 * a window is quiet, how many quiet windows in a row pack the threads, and
 * the share above which one window spreads them. */
#define CMSIS_HOST_PLACEMENT_WINDOW_NS 250000000ull
#define CMSIS_HOST_PLACEMENT_QUIET_PER_MILLE 100u
#define CMSIS_HOST_PLACEMENT_QUIET_WINDOWS 4u
#define CMSIS_HOST_PLACEMENT_BUSY_PER_MILLE 250u

/* The policy alone: the placement after a window of `wall_ns` in which the
 * process's threads ran for `cpu_ns` in all. */
CmsisHostPlacement cmsis_host_placement_next(CmsisHostPlacementState* state, uint64_t wall_ns, uint64_t cpu_ns);

/* Moves every thread of the process: packed, onto the core the calling
 * thread runs on; spread, over the cores the process was allowed at start.
 * Plain system calls only (no allocation). Returns how many threads it
 * moved; none when the process started with a single core. */
int cmsis_host_placement_apply(CmsisHostPlacement placement);

/* A thread about to wait calls this with the monotonic time. At most once a
 * window one caller weighs the window just ended (two system calls) and,
 * when the placement changes, moves the threads; every other call returns
 * at once. The caller holds no lock of the simulated core. */
void cmsis_host_placement_review(uint64_t now_ns);

/* Gives the calling thread the cores the process was started with. A new
 * program keeps the affinity of the thread that executes it, and would
 * take a packed core for the cores it was given: every exec of the process
 * (a reset, the update stage) calls this first. */
void cmsis_host_placement_before_exec(void);

/* True when a review is due at `now_ns`: one relaxed load, for the wait
 * path to ask before it lets go of its lock. */
bool cmsis_host_placement_review_due(uint64_t now_ns);

#ifdef __cplusplus
}
#endif
