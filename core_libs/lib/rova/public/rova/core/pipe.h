/*
 * A two-way byte channel between two parties, each holding one side. A side
 * can be read and written with blocking calls, driven from an event loop
 * through its callbacks, or installed as a thread's standard streams. Either
 * side may break the pipe; each side is freed by its holder.
 */
#pragma once

#include "rova/core/base.h"
#include "rova/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

/* Alice receives with `alice`'s settings, Bob with `bob`'s. Any thread. */
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);
/* Breaks the pipe for both sides; frees nothing. */
void pipe_close(PipeSide* pipe);
/* Breaks the pipe and frees this side (detached from any loop); the second
 * side freed releases what both shared. */
void pipe_free(PipeSide* pipe);

/* Blocking: returns once all bytes moved, or early (with what moved) when
 * the pipe is broken and nothing more moves. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

/* The calling thread's standard output and input go through the pipe. */
void pipe_install_as_stdio(PipeSide* pipe);

/* Event-loop use, on the loop's thread. */
void pipe_attach_to_event_loop(PipeSide* pipe, RovaEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
/* `flags` may hold only RovaEventLoopEventFlagEdge and ...FlagOnce. A NULL
 * callback removes the subscription. */
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, RovaEventLoopEvent flags);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, RovaEventLoopEvent flags);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, RovaEventLoopEvent flags);

#ifdef __cplusplus
}
#endif
