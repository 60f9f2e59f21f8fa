/*
 * Which host cores the simulated core's threads run on. The device has one
 * core, and its work comes in chains: a timer wakes a task, the task asks a
 * service, the service answers; a frame from a door passes the USB or
 * Wi-Fi thread, the network's worker and the server. Spread over the
 * host's cores, each link of a chain wakes a core of its own from idle,
 * which on a virtual machine costs several times what the link does. On one
 * core the next link finds the core awake: a request through a door takes
 * about half the time, busy or not. So the process packs all its threads
 * onto the host core one of them runs on, once it has been quiet for a
 * while or spread for a while, and stays there until other programs crowd
 * that core while it has work; then it spreads over the cores it was
 * started with, and tries again later, each time a crowded try waits
 * longer. Used by the CPU lock's waits (cmsis_host.cpp) and tests.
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
    uint32_t quiet_windows;   /* spread: quiet windows in a row */
    uint32_t spread_windows;  /* spread: windows since the process spread */
    uint32_t crowded_windows; /* packed: crowded windows in a row */
    uint32_t calm_windows;    /* packed: uncrowded windows in a row */
    uint32_t crowded_outs;    /* tries that were crowded out since one held */
} CmsisHostPlacementState;

/* How long a window lasts; spread, the share of one core (in per mille)
 * below which a window is quiet, how many quiet windows in a row pack the
 * threads, and after how many spread windows the process tries packing
 * anyway (doubled for each try crowded out, up to the most); packed, the
 * share of the core that other programs take in a window that is crowded
 * (when the process itself is not quiet), how many crowded windows in a
 * row spread the threads, and how many uncrowded ones make a try one that
 * held. */
#define CMSIS_HOST_PLACEMENT_WINDOW_NS 250000000ull
#define CMSIS_HOST_PLACEMENT_QUIET_PER_MILLE 100u
#define CMSIS_HOST_PLACEMENT_QUIET_WINDOWS 4u
#define CMSIS_HOST_PLACEMENT_RETRY_WINDOWS 8u
#define CMSIS_HOST_PLACEMENT_RETRY_WINDOWS_MOST 64u
#define CMSIS_HOST_PLACEMENT_CROWDED_PER_MILLE 250u
#define CMSIS_HOST_PLACEMENT_CROWDED_WINDOWS 2u
#define CMSIS_HOST_PLACEMENT_HELD_WINDOWS 64u

/* The policy alone: the placement after a window of `wall_ns` in which the
 * process's threads ran for `cpu_ns` in all and, when packed, the core they
 * are packed on was busy for `core_busy_ns` (every program's work on it;
 * ignored when spread). */
CmsisHostPlacement cmsis_host_placement_next(CmsisHostPlacementState* state, uint64_t wall_ns, uint64_t cpu_ns,
                                             uint64_t core_busy_ns);

/* How long programs have run on host core `core` since the host started
 * (user and system time, in nanoseconds at the kernel's tick), from
 * /proc/stat with plain system calls; -1 when it cannot be read. */
int64_t cmsis_host_placement_core_busy_ns(int core);

/* Moves every thread of the process: packed, onto the core the calling
 * thread runs on, which `*core` receives (when not NULL); spread, over the
 * cores the process was allowed at start. Plain system calls only (no
 * allocation). Returns how many threads it moved; none when the process
 * started with a single core. */
int cmsis_host_placement_apply(CmsisHostPlacement placement, int* core);

/* A thread about to wait calls this with the monotonic time. At most once a
 * window one caller weighs the window just ended (the process's CPU time
 * and, when packed, its core's line of /proc/stat) and,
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
